/*
 * Builds small functions for the Highway tests from short strings. A test declares arrays and
 * scalars, adds a map over them, and fills its body with tasklets or C math calls whose operands
 * are written like "A[i + 1]". Those strings are parsed into a container name and a subset, which
 * then become access nodes and edges in a new block for each statement. Containers have to be
 * declared before a statement uses them.
 */
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "ir/data_flow/tasklet_code.h"
#include "ir/structured_control_flow/map.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "symbolic/symbolic.h"
#include "transformations/transformation.h"
#include "types/pointer.h"
#include "types/scalar.h"

// Functions of one map over arrays of chosen element types, for the Highway tests.
namespace velk::test_support {

namespace scf = structured_control_flow;
using types::PrimitiveType;

// Records every report as one line, "impossible NAME: reason" or "applied NAME".
struct RecordedReports : PassReportConsumer {
    using PassReportConsumer::transform_applied;
    using PassReportConsumer::transform_impossible;
    using PassReportConsumer::transform_possible;

    // The three kinds of report share one list, so their relative order can be checked too.
    void transform_impossible(const std::string& name, const std::string& reason) override {
        events.push_back("impossible " + name + ": " + reason);
    }
    void transform_possible(const std::string& name) override {
        events.push_back("possible " + name);
    }
    void transform_applied(const std::string& name, const nlohmann::json&) override {
        events.push_back("applied " + name);
    }
    std::vector<std::string> events;
};

struct HighwayFixture {
    builder::StructuredVELKBuilder builder{"hw", FunctionType_CPU};
    // Both references are initialised from builder, and members are set up in declaration order,
    // so builder has to stay first.
    StructuredVELK& function = builder.subject();
    scf::Sequence& root = function.root();

    HighwayFixture() {
        // The bound n comes from the caller, while the index i is a local of the function. A map
        // over another index needs that container added first.
        builder.add_container("n", types::Scalar(PrimitiveType::Int64), true);
        builder.add_container("i", types::Scalar(PrimitiveType::Int64));
    }

    void array(const std::string& name, PrimitiveType type = PrimitiveType::Double) {
        builder.add_container(name, types::Pointer(types::Scalar(type)), true);
    }
    // Passing false for argument makes the scalar a local of the function.
    void scalar(const std::string& name, PrimitiveType type = PrimitiveType::Double,
                bool argument = true) {
        builder.add_container(name, types::Scalar(type), argument);
    }

    // A sequential map over indvar from 0 while condition, stepping as update says.
    scf::Map& map(const std::string& condition = "i < n", const std::string& update = "i + 1",
                  const std::string& indvar = "i") {
        return builder.add_map(root, symbolic::symbol(indvar), condition_of(condition),
                               symbolic::integer(0), symbolic::parse(update),
                               scf::ScheduleType_Sequential::create());
    }
    static symbolic::Condition condition_of(const std::string& text) {
        // The operators are searched with a space on each side, so " < " does not match inside "i
        // <= n". "i < n" splits at position 1 into "i" and "n", while "i<n" finds no relation and
        // throws.
        for (const auto& [op, make] :
             std::vector<std::pair<std::string, symbolic::Condition (*)(const symbolic::Expression&,
                                                                        const symbolic::Expression&)>>{
                 {" <= ", &symbolic::Le}, {" >= ", &symbolic::Ge}, {" != ", &symbolic::Ne},
                 {" < ", &symbolic::Lt}, {" > ", &symbolic::Gt}}) {
            const auto at = text.find(op);
            if (at != std::string::npos) {
                return make(symbolic::parse(text.substr(0, at)),
                            symbolic::parse(text.substr(at + op.size())));
            }
        }
        throw std::invalid_argument("no relation in " + text);
    }

    // An operand: "A[i + 1]" an element, "B[1][i]" one of an array of arrays, "c" a container,
    // "#2.5" a constant of the given type.
    struct Operand {
        // Holds the container's name, or the literal's text when constant is set. An empty subset
        // means the container as a whole.
        std::string name;
        symbolic::Subset subset;
        bool constant = false;
    };
    static Operand operand(const std::string& text) {
        if (text.starts_with("#")) return {text.substr(1), {}, true};
        const auto bracket = text.find('[');
        if (bracket == std::string::npos) return {text, {}};
        symbolic::Subset subset;
        // Each round takes one bracket pair. For "B[1][i]" the first runs from 1 to 3 and yields
        // "1", the second from 4 to 6 and yields "i", and then at equals the size, 7. An index
        // cannot contain brackets, since the first closing one ends it.
        for (std::size_t at = bracket; at < text.size();) {
            const auto close = text.find(']', at);
            subset.push_back(symbolic::parse(text.substr(at + 1, close - at - 1)));
            at = close + 1;
        }
        return {text.substr(0, bracket), subset};
    }
    // The type matters for constants only; an access takes its type from the container.
    data_flow::AccessNode& source(scf::Block& block, const Operand& op, PrimitiveType type) {
        if (op.constant) return builder.add_constant(block, op.name, types::Scalar(type));
        return builder.add_access(block, op.name);
    }

    // dst = code(inputs) in a block of its own; constants get `constant_type`.
    data_flow::Tasklet& tasklet(scf::Sequence& parent, data_flow::TaskletCode code,
                                const std::string& dst, const std::vector<std::string>& inputs,
                                PrimitiveType constant_type = PrimitiveType::Double) {
        scf::Block& block = builder.add_block(parent);
        std::vector<std::string> connectors;
        // Connectors are numbered from 1 in the order of the inputs, so the order of the strings
        // decides which operand is which.
        for (std::size_t k = 0; k < inputs.size(); ++k) connectors.push_back("_in" + std::to_string(k + 1));
        auto& node = builder.add_tasklet(block, code, "_out", connectors);
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const Operand op = operand(inputs[k]);
            // Every input gets an access node of its own, even when the same container appears
            // twice.
            builder.add_computational_memlet(block, source(block, op, constant_type), node,
                                             connectors[k], op.subset);
        }
        const Operand out = operand(dst);
        builder.add_computational_memlet(block, node, "_out", builder.add_access(block, out.name),
                                         out.subset);
        return node;
    }

    // dst = function(inputs) through a C math node of the given type.
    math::cmath::CMathNode& cmath(scf::Sequence& parent, math::cmath::CMathFunction cmath_function,
                                  const std::string& dst, const std::vector<std::string>& inputs,
                                  PrimitiveType type = PrimitiveType::Double) {
        scf::Block& block = builder.add_block(parent);
        auto& node = static_cast<math::cmath::CMathNode&>(
            builder.add_library_node<math::cmath::CMathNode>(block, DebugInfo(), cmath_function,
                                                             type));
        const types::Scalar scalar_type(type);
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const Operand op = operand(inputs[k]);
            // The edge needs a base type: a container supplies its own, but a constant has none to
            // look up and uses the scalar type of the call.
            const types::IType& base = op.constant ? scalar_type : function.type(op.name);
            builder.add_computational_memlet(block, source(block, op, type), node,
                                             "_in" + std::to_string(k + 1), op.subset, base);
        }
        const Operand out = operand(dst);
        builder.add_computational_memlet(block, node, "_out", builder.add_access(block, out.name),
                                         out.subset, function.type(out.name));
        return node;
    }
};

}  // namespace velk::test_support
