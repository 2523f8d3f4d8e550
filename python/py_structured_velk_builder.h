#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/tasklet_code.h"
#include "ir/debug_info.h"
#include "library_nodes/math/cmath/cmath_function.h"
#include "python/function_snapshot.h"
#include "python/py_structured_velk.h"
#include "serializer/json_serializer.h"
#include "symbolic/symbolic.h"
#include "types/primitive_type.h"
#include "types/type.h"

namespace velk::python {

// A container (name) or one element of it (name(index)), as assignments name them.
struct ContainerAccess {
    std::string name;
    std::optional<symbolic::Expression> index;
};

// One operand of an assignment: an access of a container, or else a literal.
struct AssignmentOperand {
    std::optional<ContainerAccess> access;
    std::string literal;
};

// One open region of the control-flow tree: where the next statement goes.
struct ScopeEntry {
    structured_control_flow::Sequence& body;
    // The if-else or loop whose region body is; null for the root.
    structured_control_flow::ControlFlowNode* owner;
    // -1 for the root; 0 for the first case of an if-else and for a loop body; 1 for the
    // else case.
    std::int32_t state;
};

// The object behind the Python class StructuredVELKBuilder. The front end calls it in
// program order; every statement goes to the sequence of the innermost open region.
//
// Blocks and data-flow nodes cross to Python as integer addresses. Only addresses this object
// handed out are taken back: any other number is refused before it is dereferenced.
class PyStructuredVELKBuilder {
public:
    // The deepest nesting of if, while and for regions. A function the builder makes must load
    // back from its own dump: a region lies at most region_document_levels below the one around
    // it (the branch of an if-else; a loop's body lies three below), and the root and the
    // innermost statements with their types keep the rest of the reader's depth.
    static constexpr std::size_t region_document_levels = 5;
    static constexpr std::size_t statement_document_levels = 64;
    static constexpr std::size_t max_region_nesting =
        (serializer::max_document_nesting - statement_document_levels) / region_document_levels;

    explicit PyStructuredVELKBuilder(const std::string& name);
    PyStructuredVELKBuilder(const std::string& name, const types::IType& return_type);

    // Hands the function over (after widening debug information bottom-up); the object is
    // spent afterwards and refuses every further call.
    PyStructuredVELK move();
    // Whether move() has handed the function over.
    bool moved() const { return moved_; }
    // Whether an if, else, while or for region is still open.
    bool has_open_region() const { return scope_stack_.size() > 1; }
    // The builder of the function, for an edit: counts a new revision. Every call that adds to
    // the function takes it, so none can change the function unseen. Refused once the
    // function was moved.
    builder::StructuredVELKBuilder& builder();
    const builder::StructuredVELKBuilder& builder() const;
    // The function being built, for reading and for analyses; refused once it was moved.
    StructuredVELK& subject();
    // Changes with every call of builder(); analyses computed at another revision are stale.
    std::uint64_t revision() const { return revision_; }
    // Forgets the addresses handed out for blocks and nodes the function no longer holds (an
    // edit made through builder() may remove them), so they are refused instead of followed.
    void forget_removed_elements();

    // The function, and the ids of the blocks and nodes whose addresses were handed out, before
    // an edit that may have to be undone.
    struct Snapshot {
        FunctionSnapshot function;
        std::unordered_map<std::uintptr_t, std::uint64_t> block_ids;
        std::unordered_map<std::uintptr_t, std::uint64_t> node_ids;
    };
    // Refused while a region is open: the scope stack would point into the function.
    Snapshot snapshot();
    // Puts the function back as the snapshot holds it. Its elements are new objects, so each
    // address handed out then now names the element of its id (the same block or node as far
    // as Python can tell).
    void restore(const Snapshot& snapshot);

    // ---- Containers and structures ----
    void add_container(const std::string& name, const types::IType& type, bool is_argument);
    bool exists(const std::string& name) const;
    void set_return_type(const types::IType& type);
    std::string get_sizeof(const types::IType& type) const;
    // A name that is already defined keeps its first definition.
    void add_structure(const std::string& name, const std::vector<const types::IType*>& members);

    // ---- Structured control flow ----
    std::uintptr_t add_block(const DebugInfo& debug_info);
    void add_transition(const std::string& lhs, const std::string& rhs,
                        const DebugInfo& debug_info);
    void add_return(const std::string& data, const DebugInfo& debug_info);
    void add_constant_return(const std::string& value, const types::IType& type,
                             const DebugInfo& debug_info);
    void begin_if(const std::string& condition, const DebugInfo& debug_info);
    void begin_else(const DebugInfo& debug_info);
    void end_if();
    void begin_while(const std::string& condition, const DebugInfo& debug_info);
    void end_while();
    void begin_for(const std::string& var, const std::string& start, const std::string& end,
                   const std::string& step, const DebugInfo& debug_info);
    void end_for();

    // ---- Data flow ----
    std::uintptr_t add_access(std::uintptr_t block_ptr, const std::string& name,
                              const DebugInfo& debug_info);
    std::uintptr_t add_constant(std::uintptr_t block_ptr, const std::string& value,
                                const types::IType& type, const DebugInfo& debug_info);
    std::uintptr_t add_tasklet(std::uintptr_t block_ptr, data_flow::TaskletCode code,
                               const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs,
                               const DebugInfo& debug_info);
    // A node of the function for Double values, whatever the containers it will connect.
    std::uintptr_t add_cmath(std::uintptr_t block_ptr, math::cmath::CMathFunction function,
                             const DebugInfo& debug_info);
    // Library nodes without memlets; the front end connects "_ret", "_ptr", "_dst" and "_src"
    // with add_memlet.
    std::uintptr_t add_malloc(std::uintptr_t block_ptr, const std::string& size,
                              const DebugInfo& debug_info);
    std::uintptr_t add_memset(std::uintptr_t block_ptr, const std::string& value,
                              const std::string& num, const DebugInfo& debug_info);
    std::uintptr_t add_memcpy(std::uintptr_t block_ptr, const std::string& count,
                              const DebugInfo& debug_info);
    // type: null when the caller gave None.
    void add_memlet(std::uintptr_t block_ptr, std::uintptr_t src_ptr, const std::string& src_conn,
                    std::uintptr_t dst_ptr, const std::string& dst_conn, const std::string& subset,
                    const types::IType* type, const DebugInfo& debug_info);
    void add_reference_memlet(std::uintptr_t block_ptr, std::uintptr_t src_ptr,
                              std::uintptr_t dst_ptr, const std::string& subset,
                              const types::IType* type, const DebugInfo& debug_info);

    // ---- Assignments ----
    void add_assignment(const std::string& target, const std::string& value,
                        const DebugInfo& debug_info);

    // ---- BLAS operations ----
    // Each appends a view block (reference memlets for operands given with a subset) and an
    // operation block with the node. Everything is checked before anything is added.
    void add_gemm(const std::string& A, const std::string& B, const std::string& C,
                  const std::string& alpha, const std::string& beta, const std::string& m,
                  const std::string& n, const std::string& k, bool trans_a, bool trans_b,
                  const std::vector<std::string>& a_subset,
                  const std::vector<std::string>& b_subset,
                  const std::vector<std::string>& c_subset, const std::string& lda,
                  const std::string& ldb, const std::string& ldc, const DebugInfo& debug_info);
    void add_dot(const std::string& X, const std::string& Y, const std::string& result,
                 const std::string& n, const std::string& incx, const std::string& incy,
                 const std::vector<std::string>& x_subset,
                 const std::vector<std::string>& y_subset, const DebugInfo& debug_info);

    // ---- Tensor operations ----
    // Each appends one block holding the node of op_type ("add", "sub", "mul", "div", "pow",
    // "min", "max"; "abs", "sqrt", "tanh", "exp") over whole containers; an input that names
    // no container is a literal of C's element type. The block stays when a call fails.
    void add_elementwise_op(const std::string& op_type, const std::string& A,
                            const std::string& B, const std::string& C,
                            const std::vector<std::string>& shape, const DebugInfo& debug_info);
    void add_elementwise_unary_op(const std::string& op_type, const std::string& A,
                                  const std::string& C, const std::vector<std::string>& shape,
                                  const DebugInfo& debug_info);
    // op_type "sum", "max", "min", "mean", "std" or "softmax" of input over axes into output.
    void add_reduce_op(const std::string& op_type, const std::string& input,
                       const std::string& output, const std::vector<std::string>& input_shape,
                       const std::vector<std::int64_t>& axes, bool keepdims,
                       const DebugInfo& debug_info);
    // Y = the convolution of X with the weights W (both containers); the bias is never wired.
    void add_conv(const std::string& X, const std::string& W, const std::string& Y,
                  const std::vector<std::string>& shape,
                  const std::vector<std::string>& kernel_shape,
                  const std::vector<std::string>& strides, const std::vector<std::string>& pads,
                  const std::vector<std::string>& dilations, const std::string& output_channels,
                  const std::string& group, const DebugInfo& debug_info);
    void add_broadcast(const std::string& input, const std::string& output,
                       const std::vector<std::string>& input_shape,
                       const std::vector<std::string>& output_shape, const DebugInfo& debug_info);
    // An empty perm reverses the axes; A may be a literal of C's element type.
    void add_transpose(const std::string& A, const std::string& C,
                       const std::vector<std::string>& shape, const std::vector<std::int64_t>& perm,
                       const DebugInfo& debug_info);
    // C = A converted into C's element type; target_type rides along on the node, and A may
    // be a literal of C's element type.
    void add_cast_op(const std::string& A, const std::string& C,
                     const std::vector<std::string>& shape, types::PrimitiveType target_type,
                     const DebugInfo& debug_info);

private:
    void refuse_if_moved() const;
    structured_control_flow::Sequence& current_sequence();
    // current_sequence(), refused when a region opened there would nest too deeply.
    structured_control_flow::Sequence& sequence_for_new_region();

    structured_control_flow::Block& block_at(std::uintptr_t block_ptr);
    // The node at the address, or null for 0; an address of a node of another block, or one
    // this object never handed out, is refused.
    data_flow::DataFlowNode* node_at(std::uintptr_t node_ptr,
                                     const structured_control_flow::Block& block);
    std::uintptr_t remember(structured_control_flow::Block& block);
    std::uintptr_t remember(data_flow::DataFlowNode& node);

    // Wires one operand of an assignment into a tasklet input connector; a number gets the
    // type given.
    void read_operand(structured_control_flow::Block& block, data_flow::Tasklet& tasklet,
                      const std::string& connector, const AssignmentOperand& operand,
                      const types::IType& constant_type, const DebugInfo& debug_info);

    builder::StructuredVELKBuilder builder_;
    std::vector<ScopeEntry> scope_stack_;
    bool moved_ = false;
    std::uint64_t revision_ = 0;
    std::unordered_map<std::uintptr_t, structured_control_flow::Block*> blocks_;
    std::unordered_map<std::uintptr_t, data_flow::DataFlowNode*> nodes_;
};

} // namespace velk::python
