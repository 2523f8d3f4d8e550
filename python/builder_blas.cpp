/*
 * Builds matrix-product and dot-product library nodes from textual arguments. Both entry points
 * check the containers and their common precision, parse sizes, strides and subsets, and then
 * append two blocks. The first block points fresh view pointers at the elements the subsets
 * select, and the second holds the library node that works through them, so their order must not
 * change. BlasOperands does the wiring between the two, and both blocks are checked once they are
 * complete.
 */
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "ir/data_flow/constant_node.h"
#include "ir/literal_rule.h"
#include "library_nodes/math/blas/dot_node.h"
#include "library_nodes/math/blas/gemm_node.h"
#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::python {

namespace scf = structured_control_flow;
namespace blas = math::blas;
using types::PrimitiveType;

namespace {

// What a BLAS operand's container holds, for the precision rule and its message.
std::string element_text(const types::IType& type) {
    // The returned text is more than message wording: common_precision compares it with "Float"
    // and "Double". A pointer is looked through once, a plain scalar is taken as it is, and an
    // opaque pointer gives "nothing", which matches neither precision.
    const auto* pointer = dynamic_cast<const types::Pointer*>(&type);
    const types::IType* element = &type;
    if (pointer != nullptr) {
        if (!pointer->has_pointee_type()) return "nothing";
        element = &pointer->pointee_type();
    }
    if (const auto* scalar = dynamic_cast<const types::Scalar*>(element)) {
        return types::primitive_type_to_string(scalar->primitive_type());
    }
    return element->print();
}

const types::Pointer& pointer_container(const Function& function, const std::string& name,
                                        const std::string& operation) {
    // The cast gives null for a container of another kind, which becomes an error naming the
    // calling operation and the container.
    const auto* pointer = dynamic_cast<const types::Pointer*>(&function.type(name));
    if (pointer == nullptr) {
        throw std::runtime_error(operation + ": " + name + " is not a pointer container");
    }
    return *pointer;
}

// BLAS reads every operand in the precision of one of them, so they must all hold the same
// real type: all Float (single precision) or all Double.
PrimitiveType common_precision(const std::string& operation, const std::string& roles,
                               const std::vector<const types::IType*>& operand_types) {
    // Both flags start true and an operand can only clear them. Float, Float, Double clears both
    // and the message lists all three in order; three times Double leaves all_double set. The list
    // must not be empty, since nothing would then clear all_float.
    std::string found;
    bool all_float = true;
    bool all_double = true;
    for (const types::IType* type : operand_types) {
        const std::string element = element_text(*type);
        found += (found.empty() ? "" : ", ") + element;
        all_float = all_float && element == "Float";
        all_double = all_double && element == "Double";
    }
    if (!all_float && !all_double) {
        throw std::runtime_error(operation + ": the elements of " + roles +
                                 " must be all Float or all Double, not " + found);
    }
    return all_float ? PrimitiveType::Float : PrimitiveType::Double;
}

// Keeps one expression per dimension in the order given. An empty list gives an empty subset,
// which BlasOperands::operand takes to mean that no view is needed.
symbolic::Subset read_subset(const std::vector<std::string>& texts,
                             const Function& function) {
    symbolic::Subset subset;
    for (const std::string& text : texts) subset.push_back(parse_expression(text, function));
    return subset;
}

// A number the whole text spells (strtod's forms) that may stand as a literal in code.
bool is_number(const std::string& text) {
    // Needed because strtod consumes nothing from an empty text, so end would equal both its start
    // and its finish and the test below would pass.
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "1e3" passes, while "1.5x" stops at the x and is refused.
    // strtod also accepts forms such as inf, so literal_fault has the last word on what may stand
    // in code.
    return end == text.c_str() + text.size() &&
           literal_fault(text, types::Scalar(PrimitiveType::Double)) == LiteralFault::none;
}

// Wires the operands of one BLAS node: matrices and vectors, directly or through a view of
// the element a subset selects, and scalars, as constants or containers.
class BlasOperands {
public:
    // Holds references, debug_info included, so the object must not outlive what it was built
    // from. The views block has to precede the operation block in the sequence, because operand()
    // sets pointers in the first that the node uses in the second.
    BlasOperands(builder::StructuredVELKBuilder& builder, scf::Block& views,
                 scf::Block& operation, data_flow::LibraryNode& node,
                 const DebugInfo& debug_info)
        : builder_(builder), views_(views), operation_(operation), node_(node),
          debug_info_(debug_info) {}

    // Connects one matrix or vector, as input or output according to the flag. With an empty
    // subset the container itself is used; otherwise data is switched to a view and the rest of
    // the method works on that name alone.
    void operand(const std::string& name, const types::Pointer& type,
                 const symbolic::Subset& subset, const std::string& connector, bool output) {
        std::string data = name;
        if (!subset.empty()) {
            // A fresh pointer to name[subset]; each use takes a view of its own.
            data = builder_.find_new_name(name + "_view_");
            // The view has to be declared before an access node can name it. It takes the pointer
            // type of the source, so for A with subset {i} the new pointer holds the address of
            // A[i] and its elements keep their type.
            builder_.add_container(data, type);
            auto& view = builder_.add_access(views_, data, debug_info_);
            auto& source = builder_.add_access(views_, name, debug_info_);
            builder_.add_reference_memlet(views_, source, view, subset, type, debug_info_);
        }
        if (output) {
            // An output gets an access node of its own and does not go through read(). GEMM both
            // reads and writes C, and a single node for both directions would close a cycle
            // through the library node.
            auto& access = builder_.add_access(operation_, data, debug_info_);
            builder_.add_computational_memlet(operation_, node_, connector, access, {}, type,
                                              debug_info_);
        } else {
            // Going through read() matters when two inputs name the same container without a
            // subset: A and B both given as X share one access node with two memlets, one per
            // connector.
            builder_.add_computational_memlet(operation_, read(data), node_, connector, {}, type,
                                              debug_info_);
        }
    }

    // A number becomes a constant of the scalar type, anything else names a container.
    void scalar(const std::string& text, const types::Scalar& type, const std::string& connector) {
        // The same is_number test is used by check_scalar_text, so a text that passed there as a
        // number becomes a constant here and one that passed as a container is read as one.
        data_flow::AccessNode& source =
            is_number(text) ? builder_.add_constant(operation_, text, type, debug_info_)
                            : read(text);
        builder_.add_computational_memlet(operation_, source, node_, connector, {}, type,
                                          debug_info_);
    }

private:
    // One access node per container read: a code node may not read one container through two.
    data_flow::AccessNode& read(const std::string& data) {
        // Looks the container up among the inputs already wired to this node. If alpha and beta
        // both name s, the first call creates the access node and the second returns it.
        auto it = reads_.find(data);
        if (it != reads_.end()) return *it->second;
        auto& access = builder_.add_access(operation_, data, debug_info_);
        reads_.emplace(data, &access);
        return access;
    }

    builder::StructuredVELKBuilder& builder_;
    scf::Block& views_;
    scf::Block& operation_;
    data_flow::LibraryNode& node_;
    const DebugInfo& debug_info_;
    // Input nodes by container name. The pointers do not own the nodes, which were added to
    // operation_, and output nodes are not entered.
    std::map<std::string, data_flow::AccessNode*> reads_;
};

// alpha and beta: a number, or a scalar container.
void check_scalar_text(const Function& function, const std::string& text,
                       const std::string& operation, const std::string& role) {
    // Numbers are accepted first, so a text such as "1.0" is not looked up as a container. The
    // existence test then guards the call to type().
    if (is_number(text)) return;
    if (!function.exists(text) ||
        dynamic_cast<const types::Scalar*>(&function.type(text)) == nullptr) {
        throw std::runtime_error(operation + ": " + role +
                                 " must be a number or a scalar container, not " + text);
    }
}

} // namespace

// Appends C = alpha * op(A) * op(B) + beta * C in row-major layout, where op is the optional
// transposition, op(A) is m by k, op(B) is k by n and C is m by n. An empty subset list takes the
// matrix from the start of its container.
void PyStructuredVELKBuilder::add_gemm(
    const std::string& A, const std::string& B, const std::string& C, const std::string& alpha,
    const std::string& beta, const std::string& m, const std::string& n, const std::string& k,
    bool trans_a, bool trans_b, const std::vector<std::string>& a_subset,
    const std::vector<std::string>& b_subset, const std::vector<std::string>& c_subset,
    const std::string& lda, const std::string& ldb, const std::string& ldc,
    const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = edit();
    scf::Sequence& sequence = current_sequence();
    const Function& function = b.subject();
    const std::string operation = "add_gemm";

    // Container checks and parsing all come before the first add_block, so an argument refused by
    // them leaves no block behind.
    const types::Pointer& a_type = pointer_container(function, A, operation);
    const types::Pointer& b_type = pointer_container(function, B, operation);
    const types::Pointer& c_type = pointer_container(function, C, operation);
    const PrimitiveType element =
        common_precision(operation, "A, B and C", {&a_type, &b_type, &c_type});
    check_scalar_text(function, alpha, operation, "alpha");
    check_scalar_text(function, beta, operation, "beta");

    const symbolic::Expression m_ = parse_expression(m, edit().subject());
    const symbolic::Expression n_ = parse_expression(n, edit().subject());
    const symbolic::Expression k_ = parse_expression(k, edit().subject());
    // BLAS refuses a leading dimension below 1 even for an empty matrix (k or n = 0), and
    // then leaves C as it was.
    const auto leading = [this](const std::string& text, const symbolic::Expression& rows) {
        // Empty text asks for the tightest packing. In row-major layout the leading dimension is
        // the length of a stored row, so what arrives in rows is the column count of the matrix as
        // stored. A dimension given as text is used as parsed, without the lower limit of 1.
        return text.empty() ? symbolic::max(symbolic::one(), rows)
                            : parse_expression(text, edit().subject());
    };
    // The row length follows the stored shape, not the transposed one. With m = 2, n = 3 and k = 4
    // the defaults are lda 4, ldb 3 and ldc 3; trans_a changes lda to 2, and trans_b changes ldb
    // to 4.
    const symbolic::Expression lda_ = leading(lda, trans_a ? m_ : k_);
    const symbolic::Expression ldb_ = leading(ldb, trans_b ? k_ : n_);
    const symbolic::Expression ldc_ = leading(ldc, n_);
    const symbolic::Subset a_index = read_subset(a_subset, edit().subject());
    const symbolic::Subset b_index = read_subset(b_subset, edit().subject());
    const symbolic::Subset c_index = read_subset(c_subset, edit().subject());

    // Both blocks are added even when no subset is given; the views block then stays empty.
    scf::Block& views = b.add_block(sequence, {}, debug_info);
    scf::Block& block = b.add_block(sequence, {}, debug_info);
    const auto transpose = [](bool flag) {
        return flag ? blas::BLAS_Transpose::Trans : blas::BLAS_Transpose::NoTrans;
    };
    // common_precision returns Float or Double and nothing else, so the choice between s and d
    // covers all cases.
    data_flow::LibraryNode& node = b.add_library_node<blas::GEMMNode>(
        block, debug_info, data_flow::ImplementationType(data_flow::ImplementationType_BLAS),
        element == PrimitiveType::Float ? blas::BLAS_Precision::s : blas::BLAS_Precision::d,
        blas::BLAS_Layout::RowMajor, transpose(trans_a), transpose(trans_b), m_, n_, k_, lda_,
        ldb_, ldc_);

    BlasOperands operands(b, views, block, node, debug_info);
    operands.operand(A, a_type, a_index, "__A", false);
    operands.operand(B, b_type, b_index, "__B", false);
    // C is wired twice because beta * C needs its old values: this call reads them and the next
    // one writes the result. With a subset the two calls create two views of the same element,
    // both set before the node runs.
    operands.operand(C, c_type, c_index, "__C", false);
    operands.operand(C, c_type, c_index, "__C", true);
    // Constants for alpha and beta take the matrices' element type, so "1.0" beside Float matrices
    // is a Float constant.
    const types::Scalar scalar(element);
    operands.scalar(alpha, scalar, "__alpha");
    operands.scalar(beta, scalar, "__beta");
    check_operands(views);
    check_operands(block);
}

// Stores the sum of the products of n element pairs in the scalar result. With n = 3, incx = 2 and
// incy = 1 it pairs x[0], x[2], x[4] with y[0], y[1], y[2], counted from the element a subset
// selects.
void PyStructuredVELKBuilder::add_dot(const std::string& X, const std::string& Y,
                                      const std::string& result, const std::string& n,
                                      const std::string& incx, const std::string& incy,
                                      const std::vector<std::string>& x_subset,
                                      const std::vector<std::string>& y_subset,
                                      const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = edit();
    scf::Sequence& sequence = current_sequence();
    const Function& function = b.subject();
    const std::string operation = "add_dot";

    const types::Pointer& x_type = pointer_container(function, X, operation);
    const types::Pointer& y_type = pointer_container(function, Y, operation);
    // Unlike X and Y, the result must be a scalar container. It also takes part in the precision
    // rule, so a Double result for Float vectors is refused.
    const auto* result_type = dynamic_cast<const types::Scalar*>(&function.type(result));
    if (result_type == nullptr) {
        throw std::runtime_error(operation + ": " + result + " is not a scalar container");
    }
    const PrimitiveType element =
        common_precision(operation, "X, Y and result", {&x_type, &y_type, result_type});

    const symbolic::Expression n_ = parse_expression(n, edit().subject());
    const symbolic::Expression incx_ = parse_expression(incx, edit().subject());
    const symbolic::Expression incy_ = parse_expression(incy, edit().subject());
    const symbolic::Subset x_index = read_subset(x_subset, edit().subject());
    const symbolic::Subset y_index = read_subset(y_subset, edit().subject());

    scf::Block& views = b.add_block(sequence, {}, debug_info);
    scf::Block& block = b.add_block(sequence, {}, debug_info);
    data_flow::LibraryNode& node = b.add_library_node<blas::DotNode>(
        block, debug_info, data_flow::ImplementationType(data_flow::ImplementationType_BLAS),
        element == PrimitiveType::Float ? blas::BLAS_Precision::s : blas::BLAS_Precision::d, n_,
        incx_, incy_);

    BlasOperands operands(b, views, block, node, debug_info);
    operands.operand(X, x_type, x_index, "__x", false);
    operands.operand(Y, y_type, y_index, "__y", false);
    // The result is wired by hand because BlasOperands::operand takes pointer types. It is written
    // whole, hence the empty subset.
    auto& out = b.add_access(block, result, debug_info);
    b.add_computational_memlet(block, node, "__out", out, {}, *result_type, debug_info);
    check_operands(views);
    check_operands(block);
}

} // namespace velk::python
