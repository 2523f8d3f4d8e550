#pragma once

// Functions built with the builder for the pass tests, and a compact text of a control-flow
// tree so a table can state the expected shape after a pass.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "symbolic/symbolic.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::test_support {

namespace scf = structured_control_flow;
namespace df = data_flow;

inline symbolic::Symbol sym(const std::string& name) { return symbolic::symbol(name); }
inline symbolic::Expression num(std::int64_t value) { return symbolic::integer(value); }
inline symbolic::Expression ex(const std::string& text) { return symbolic::parse(text); }
inline symbolic::Condition cond(const std::string& text) {
    return symcore::rcp_dynamic_cast<const symcore::Boolean>(symbolic::parse(text));
}

inline types::Scalar scalar(types::PrimitiveType kind) { return types::Scalar(kind); }
inline types::Scalar i32() { return scalar(types::PrimitiveType::Int32); }
inline types::Scalar i64() { return scalar(types::PrimitiveType::Int64); }
inline types::Scalar u32() { return scalar(types::PrimitiveType::UInt32); }
inline types::Scalar f64() { return scalar(types::PrimitiveType::Double); }
inline types::Scalar boolean() { return scalar(types::PrimitiveType::Bool); }
inline types::Pointer ptr(const types::IType& pointee) { return types::Pointer(pointee); }

// A function under construction. Operands of compute() are written as text: a container
// ("x"), an element of a pointer container ("A[i + 1]", the index parsed as an expression)
// or a literal ("5", "-1", "true"), which takes the type of the written element.
struct PassFixture {
    builder::StructuredVELKBuilder b;
    StructuredVELK& f;
    scf::Sequence& root;

    explicit PassFixture(const std::string& name = "f")
        : b(name, FunctionType_CPU), f(b.subject()), root(f.root()) {}
    PassFixture(const std::string& name, const types::IType& return_type)
        : b(name, FunctionType_CPU, return_type), f(b.subject()), root(f.root()) {}

    void arg(const std::string& name, const types::IType& type) {
        b.add_container(name, type, true);
    }
    void local(const std::string& name, const types::IType& type) { b.add_container(name, type); }

    // A block of its own holding out = code(ins).
    scf::Block& compute(scf::Sequence& parent, const std::string& out, df::TaskletCode code,
                        const std::vector<std::string>& ins,
                        const scf::Assignments& assignments = {}) {
        scf::Block& block = b.add_block(parent, assignments);
        compute_in(block, out, code, ins);
        return block;
    }
    scf::Block& assign(scf::Sequence& parent, const std::string& out, const std::string& in,
                       const scf::Assignments& assignments = {}) {
        return compute(parent, out, df::assign, {in}, assignments);
    }

    // Adds out = code(ins) to a block; the tasklet's connectors are _out and _in0, _in1, ...
    df::Tasklet& compute_in(scf::Block& block, const std::string& out, df::TaskletCode code,
                            const std::vector<std::string>& ins);

    // The element type that an operand text names (the pointee of an indexed pointer).
    const types::IType& element_type(const std::string& operand) const;

    std::unique_ptr<StructuredVELK> take() { return b.move(); }
};

// The tree as text: a sequence is "[child, child {s = e}, ...]" with each non-empty transition
// after its child; a block with data flow is "B" followed by the containers it writes
// ("Bx", "BA"), an empty one "b"; "If(cond: [...], cond: [...])", "For i[...]", "Map i[...]",
// "While[...]", "Return", "Break", "Continue".
std::string shape(const scf::ControlFlowNode& node);

}  // namespace velk::test_support
