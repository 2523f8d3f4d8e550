#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// Blocks and data-flow nodes cross to Python as handles: numbers drawn from one count of the
// whole process, so no two builders ever give out the same number and each handle names one
// element of one builder. A handle is looked up in the table of the handles this builder gave
// out, with the element's id, which no other element of the function ever takes (ids only
// count up): a number this builder never gave out is refused (another builder's too), and so is
// the handle of an element the function no longer holds (a replayed transformation may remove
// it); after an edit from outside (builder()) or a restore, the table is matched against the
// function again by id, so the handles of elements that are still there stay valid.
//
// Every call from Python is a transaction (call_transaction.h): checkpoint() notes what the
// call may change, rollback() takes away what a failed call left behind.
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
    // The statements' levels hold the document and the root around the regions, and in the
    // innermost region a block, its graph, its list of memlets and a memlet around the
    // memlet's type: types of any nesting load back at any statement.
    static_assert(statement_document_levels >= 7 + serializer::max_type_document_levels);

    // What Python holds for a block or a node; never 0.
    using Handle = std::uint64_t;

    explicit PyStructuredVELKBuilder(const std::string& name);
    PyStructuredVELKBuilder(const std::string& name, const types::IType& return_type);

    // Hands the function over (after widening debug information bottom-up); the object is
    // spent afterwards and refuses every further call.
    PyStructuredVELK move();
    // Whether move() has handed the function over.
    bool moved() const { return moved_; }
    // Whether an if, else, while or for region is still open.
    bool has_open_region() const { return scope_stack_.size() > 1; }
    // The builder of the function, for an edit from outside: counts a new revision, and the
    // handles are matched against the function again before the next use, as the edit may
    // have removed elements. Refused once the function was moved.
    builder::StructuredVELKBuilder& builder();
    const builder::StructuredVELKBuilder& builder() const;
    // The function being built, for reading and for analyses; refused once it was moved.
    StructuredVELK& subject();
    // Changes with every edit; analyses computed at another revision are stale.
    std::uint64_t revision() const { return revision_; }
    // Matches the handles against the function now: those of removed elements are refused
    // from here on.
    void forget_removed_elements();

    // The whole function, before an edit from outside that may have to be undone.
    struct Snapshot {
        FunctionSnapshot function;
    };
    // Refused while a region is open: the scope stack would point into the function.
    Snapshot snapshot();
    // Puts the function back as the snapshot holds it. Its elements are new objects with the
    // same ids, so every handle of an element it holds names that element again.
    void restore(const Snapshot& snapshot);

    // What a call may change, noted before it runs. Calls only add: elements (each draws an
    // id above the noted counter, also a case added to an open if-else), transient
    // containers, handles and open regions; set_return_type replaces the return type.
    // Arguments and structures are added only as the last step of a call, by operations that
    // change nothing when they fail.
    struct Checkpoint {
        bool moved = false;
        std::uint64_t element_counter = 0;
        std::size_t containers = 0;
        std::unique_ptr<types::IType> return_type;
        std::vector<ScopeEntry> scope_stack;
    };
    Checkpoint checkpoint() const;
    // Removes whatever was added since the checkpoint and puts back the counter, the return
    // type and the open regions. Linear in the function, and only run when a call failed.
    void rollback(const Checkpoint& checkpoint);
    static constexpr const char* rollback_subject = "The builder";

    // ---- Containers and structures ----
    void add_container(const std::string& name, const types::IType& type, bool is_argument);
    bool exists(const std::string& name) const;
    void set_return_type(const types::IType& type);
    std::string get_sizeof(const types::IType& type) const;
    // A name that is already defined keeps its first definition.
    void add_structure(const std::string& name, const std::vector<const types::IType*>& members);

    // ---- Structured control flow ----
    Handle add_block(const DebugInfo& debug_info);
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
    Handle add_access(Handle block_handle, const std::string& name, const DebugInfo& debug_info);
    Handle add_constant(Handle block_handle, const std::string& value, const types::IType& type,
                        const DebugInfo& debug_info);
    Handle add_tasklet(Handle block_handle, data_flow::TaskletCode code,
                       const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs, const DebugInfo& debug_info);
    // A node of the function for Double values, whatever the containers it will connect.
    Handle add_cmath(Handle block_handle, math::cmath::CMathFunction function,
                     const DebugInfo& debug_info);
    // Library nodes without memlets; the front end connects "_ret", "_ptr", "_dst" and "_src"
    // with add_memlet.
    Handle add_malloc(Handle block_handle, const std::string& size, const DebugInfo& debug_info);
    Handle add_memset(Handle block_handle, const std::string& value, const std::string& num,
                      const DebugInfo& debug_info);
    Handle add_memcpy(Handle block_handle, const std::string& count, const DebugInfo& debug_info);
    // type: null when the caller gave None.
    void add_memlet(Handle block_handle, Handle src_handle, const std::string& src_conn,
                    Handle dst_handle, const std::string& dst_conn, const std::string& subset,
                    const types::IType* type, const DebugInfo& debug_info);
    void add_reference_memlet(Handle block_handle, Handle src_handle, Handle dst_handle,
                              const std::string& subset, const types::IType* type,
                              const DebugInfo& debug_info);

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
    // no container is a literal of C's element type.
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
    // The builder, for the object's own calls: counts a new revision; the handles stay as
    // they are, since the calls only add.
    builder::StructuredVELKBuilder& edit();
    structured_control_flow::Sequence& current_sequence();
    // current_sequence(), refused when a region opened there would nest too deeply.
    structured_control_flow::Sequence& sequence_for_new_region();

    // The block or node a handle names; a handle this builder never gave out, one of a
    // removed element and (for nodes) one of a node of another block are refused. 0 names no
    // node.
    structured_control_flow::Block& block_at(Handle block);
    data_flow::DataFlowNode* node_at(Handle node, const structured_control_flow::Block& block);
    // The element id a handle of this builder stands for, if it gave the handle out.
    const std::uint64_t* id_of(Handle handle) const;
    Handle remember(structured_control_flow::Block& block);
    Handle remember(data_flow::DataFlowNode& node);
    // Matches the handles against the function if an edit from outside may have changed it.
    void check_handles();

    // The integer rules (ir/integer_expressions.h) over a block a call has just filled: the
    // indices of its memlets and the parameters of its library nodes.
    void check_operands(const structured_control_flow::Block& block);

    // Wires one operand of an assignment into a tasklet input connector; a number gets the
    // type given.
    void read_operand(structured_control_flow::Block& block, data_flow::Tasklet& tasklet,
                      const std::string& connector, const AssignmentOperand& operand,
                      const types::IType& constant_type, const DebugInfo& debug_info);

    builder::StructuredVELKBuilder builder_;
    std::vector<ScopeEntry> scope_stack_;
    bool moved_ = false;
    std::uint64_t revision_ = 0;
    // Every handle given out, with the id of its element.
    std::unordered_map<Handle, std::uint64_t> handles_;
    // Every element given out, by id; null once the function no longer holds it.
    std::unordered_map<std::uint64_t, structured_control_flow::Block*> blocks_;
    std::unordered_map<std::uint64_t, data_flow::DataFlowNode*> nodes_;
    // Set by builder(): the function may have been edited from outside since the handles were
    // last matched against it.
    bool handles_unchecked_ = false;
};

} // namespace velk::python
