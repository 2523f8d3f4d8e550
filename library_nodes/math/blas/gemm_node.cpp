#include "library_nodes/math/blas/gemm_node.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/constant_node.h"
#include "ir/exceptions.h"
#include "library_nodes/math/blas/blas_expansion.h"
#include "library_nodes/math/blas/gemm_operand_elements.h"
#include "library_nodes/math/in_place.h"
#include "library_nodes/math/wide_sizes.h"

namespace velk::math::blas {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

// Whether a literal is 0 in every floating type it may be read as; nothing where the answer
// depends on the type (a magnitude that rounds to 0 in Half, Float or Double only) or the form
// is not one strtold reads: the generated code then tests the literal in the product's type.
std::optional<bool> literal_is_zero(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long double value = std::strtold(text.c_str(), &end);
    if (end == text.c_str()) return std::nullopt;
    const std::string rest(end);
    if (!(rest.empty() || rest == "f" || rest == "F" || rest == "l" || rest == "L")) {
        return std::nullopt;
    }
    if (value == 0) return true;
    // Half, the narrowest, rounds no magnitude from 2^-24 on to 0.
    if (std::isnan(value) || std::fabs(value) >= 0x1p-20L) return false;
    return std::nullopt;
}

// The type a scalar operand (alpha, beta) is read with: a constant's own type or its
// container's; nothing unless that is a floating-point scalar.
std::optional<types::Scalar> scalar_operand(const Function& function, const df::AccessNode& node) {
    if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&node)) {
        return expansion::floating_element(function, constant->type(), {});
    }
    return expansion::floating_element(function, function.type(node.data()), {});
}

// The alpha or beta source itself, when it is a constant or a container fed by nothing.
df::AccessNode* scalar_source(df::Memlet& memlet) {
    auto* access = dynamic_cast<df::AccessNode*>(&memlet.src());
    if (access == nullptr || memlet.get_parent().in_degree(*access) != 0) return nullptr;
    return access;
}

// The minimum BLAS names for a leading dimension: "max(1, k) = 3" where both are numbers and
// the extent is above 1, "1" for a number below another extent, "max(1, k)" otherwise.
std::string minimum_text(const GEMMNode::LeadingDimension& ld) {
    const bool value_known = symcore::is_a<symcore::Integer>(*ld.value);
    if (!value_known) return "max(1, " + ld.extent_name + ")";
    if (symcore::is_a<symcore::Integer>(*ld.extent) &&
        symcore::integer_class(1) <
            symcore::down_cast<symcore::Integer>(*ld.extent).as_integer_class()) {
        return "max(1, " + ld.extent_name + ") = " + ld.extent->__str__();
    }
    return "1";
}

} // namespace

GEMMNode::GEMMNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   df::DataFlowGraph& parent, const df::ImplementationType& implementation_type,
                   BLAS_Precision precision, BLAS_Layout layout, BLAS_Transpose trans_a,
                   BLAS_Transpose trans_b, const symbolic::Expression& m,
                   const symbolic::Expression& n, const symbolic::Expression& k,
                   const symbolic::Expression& lda, const symbolic::Expression& ldb,
                   const symbolic::Expression& ldc)
    : BLASNode(element_id, debug_info, vertex, parent, LibraryNodeType_GEMM, {"__C"},
               {"__A", "__B", "__C", "__alpha", "__beta"}, implementation_type, precision),
      layout_(layout), trans_a_(trans_a), trans_b_(trans_b), m_(m), n_(n), k_(k), lda_(lda),
      ldb_(ldb), ldc_(ldc) {}

void GEMMNode::validate(const Function& function) const {
    BLASNode::validate(function);
    check_precision({"__A", "__B", "__C"});
    check_operand_kinds(function, {"__A", "__B", "__C"}, {"__alpha", "__beta"});
    refuse_aliased_output(
        function, *this,
        [](const std::string& input) {
            return input == "__A" || input == "__B" ? InPlace::Never : InPlace::Anywhere;
        },
        [this](const std::string& connector) { return gemm_operand_elements(*this, connector); });
    library_nodes::refuse_failing(parameter_bounds());
}

std::vector<library_nodes::ParameterBound> GEMMNode::parameter_bounds() const {
    // A leading dimension must reach the length of the stored lines it steps over, and at
    // least 1, as BLAS requires even for an empty matrix (the reference library ends the
    // process on a call that breaks this).
    std::vector<library_nodes::ParameterBound> bounds;
    for (const LeadingDimension& ld : leading_dimensions()) {
        bounds.push_back({ld.value, symbolic::max(symbolic::one(), ld.extent),
                          "Library node " + std::to_string(element_id()) + " (" +
                              code().value() + "): " + ld.field + " " + ld.value->__str__() +
                              " is below its minimum " + minimum_text(ld)});
    }
    return bounds;
}

std::vector<GEMMNode::LeadingDimension> GEMMNode::leading_dimensions() const {
    const bool row_major = layout_ == BLAS_Layout::RowMajor;
    const bool a_plain = trans_a_ == BLAS_Transpose::NoTrans;
    const bool b_plain = trans_b_ == BLAS_Transpose::NoTrans;
    const bool a_lines_k = row_major == a_plain;  // else m long
    const bool b_lines_n = row_major == b_plain;  // else k long
    return {{"lda", lda_, a_lines_k ? "k" : "m", a_lines_k ? k_ : m_, a_lines_k ? m_ : k_},
            {"ldb", ldb_, b_lines_n ? "n" : "k", b_lines_n ? n_ : k_, b_lines_n ? k_ : n_},
            {"ldc", ldc_, row_major ? "n" : "m", row_major ? n_ : m_, row_major ? m_ : n_}};
}

void GEMMNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    m_ = symbolic::subs(m_, old, new_);
    n_ = symbolic::subs(n_, old, new_);
    k_ = symbolic::subs(k_, old, new_);
    lda_ = symbolic::subs(lda_, old, new_);
    ldb_ = symbolic::subs(ldb_, old, new_);
    ldc_ = symbolic::subs(ldc_, old, new_);
}

std::unique_ptr<df::DataFlowNode> GEMMNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                  df::DataFlowGraph& parent) const {
    return std::make_unique<GEMMNode>(element_id, debug_info(), vertex, parent,
                                      implementation_type(), precision(), layout_, trans_a_,
                                      trans_b_, m_, n_, k_, lda_, ldb_, ldc_);
}

std::string GEMMNode::toStr() const {
    const std::string transpositions = [this] {
        const std::string b = short_text(trans_b_);
        return short_text(trans_a_) + b;
    }();
    std::string text = LibraryNode::toStr() + "(" +
                       std::string(1, static_cast<char>(precision())) + ", " +
                       short_text(layout_) + ", " + transpositions;
    for (const auto& e : {m_, n_, k_, lda_, ldb_, ldc_}) text += ", " + e->__str__();
    return text + ")";
}

std::vector<symbolic::Expression> GEMMNode::integer_parameters() const {
    return {m_, n_, k_, lda_, ldb_, ldc_};
}

symbolic::Expression GEMMNode::flops(const symbolic::Condition& c1, const symbolic::Condition& c2,
                                     const symbolic::Condition& c3,
                                     const symbolic::Condition& c4) const {
    const symbolic::Expression mn = symbolic::mul(m_, n_);
    const symbolic::Expression products = symbolic::mul(c1, symbolic::mul(mn, k_));
    const symbolic::Expression sums =
        symbolic::mul(c1, symbolic::mul(mn, symbolic::sub(k_, symbolic::one())));
    const symbolic::Expression alpha_scaling = symbolic::mul(symbolic::And(c1, c2), mn);
    const symbolic::Expression beta_scaling = symbolic::mul(symbolic::And(c3, c4), mn);
    const symbolic::Expression addition = symbolic::mul(c3, mn);
    return symbolic::add(
        symbolic::add(symbolic::add(symbolic::add(products, sums), alpha_scaling), beta_scaling),
        addition);
}

symbolic::Expression GEMMNode::flop() const {
    const symbolic::Condition t = symbolic::__true__();
    return flops(t, t, t, t);
}

bool GEMMNode::expand(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) {
    if (trans_a_ != BLAS_Transpose::NoTrans || trans_b_ != BLAS_Transpose::NoTrans) return false;
    const types::PrimitiveType primitive = scalar_primitive();
    if (primitive == types::PrimitiveType::Void) return false;
    // The nest addresses row-major; a column-major node stays for the CBLAS call.
    if (layout_ != BLAS_Layout::RowMajor) return false;
    scf::Block* block = expansion::owning_block(*this);
    if (block == nullptr) return false;
    df::DataFlowGraph& graph = get_parent();
    const Function& function = builder.subject();

    df::Memlet* a = nullptr;
    df::Memlet* b = nullptr;
    df::Memlet* c = nullptr;
    df::Memlet* alpha = nullptr;
    df::Memlet* beta = nullptr;
    for (df::Memlet& memlet : graph.in_edges(*this)) {
        const std::string& connector = memlet.dst_conn();
        if (connector == "__A") {
            a = &memlet;
        } else if (connector == "__B") {
            b = &memlet;
        } else if (connector == "__C") {
            c = &memlet;
        } else if (connector == "__alpha") {
            alpha = &memlet;
        } else if (connector == "__beta") {
            beta = &memlet;
        } else {
            throw InvalidVELKException("GEMMNode has unexpected input: " + connector);
        }
    }
    // With five inputs all found, no connector is fed twice.
    if (a == nullptr || b == nullptr || c == nullptr || alpha == nullptr || beta == nullptr ||
        graph.in_degree(*this) != 5 || graph.out_degree(*this) != 1) {
        return false;
    }
    df::Memlet& out = *graph.out_edges(*this).begin();
    if (out.src_conn() != "__C") return false;

    df::AccessNode* A = expansion::source_container(*a);
    df::AccessNode* B = expansion::source_container(*b);
    df::AccessNode* C_in = expansion::source_container(*c);
    df::AccessNode* alpha_node = scalar_source(*alpha);
    df::AccessNode* beta_node = scalar_source(*beta);
    auto* C_out = dynamic_cast<df::AccessNode*>(&out.dst());
    if (A == nullptr || B == nullptr || C_in == nullptr || alpha_node == nullptr ||
        beta_node == nullptr || C_out == nullptr ||
        dynamic_cast<df::ConstantNode*>(C_out) != nullptr) {
        return false;
    }
    // The sources are fed by nothing and C_out only by the node, so no other memlet
    // reaches the operands.
    if (graph.in_degree(*C_out) != 1 || graph.out_degree(*C_out) != 0) return false;
    if (!expansion::graph_holds_only(graph, *this, {A, B, C_in, alpha_node, beta_node, C_out})) {
        return false;
    }

    // Every operand is read from the start of its container, and every memlet built below
    // must be well-typed, so all is checked before the first change.
    for (const df::Memlet* memlet : {a, b, c, alpha, beta, &out}) {
        if (!memlet->subset().empty()) return false;
    }
    const symbolic::Subset element{symbolic::zero()};
    if (!expansion::floating_element(function, a->base_type(), element) ||
        !expansion::floating_element(function, b->base_type(), element) ||
        !expansion::floating_element(function, c->base_type(), element) ||
        !expansion::floating_element(function, out.base_type(), element) ||
        !scalar_operand(function, *alpha_node) || !scalar_operand(function, *beta_node)) {
        return false;
    }

    scf::Sequence& scope = builder.parent(*block);
    const std::size_t position = static_cast<std::size_t>(scope.index(*block));
    const DebugInfo info = block->debug_info();
    const scf::Assignments assignments = scope.at(position).second.assignments();
    // Leading dimensions below their minimum at run time: nothing runs and C keeps its values.
    scf::Sequence& lowered = library_nodes::where_bounds_hold(
        builder, builder.add_sequence_before(scope, *block, assignments, info), parameter_bounds(),
        info);

    const types::Scalar element_type(primitive);
    const std::string sum = builder.find_new_name("_sum");
    builder.add_container(sum, element_type);

    // alpha and beta are read in the product's type, as BLAS takes them: a value that is 0
    // only there (1e-50 for Float) is 0.
    const auto read_scalar = [&](scf::Block& where, df::AccessNode& source) -> df::AccessNode& {
        if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&source)) {
            return builder.add_constant(where, constant->data(), element_type, info);
        }
        return builder.add_access(where, source.data(), info);
    };

    // BLAS reads neither A nor B when alpha is 0 and never reads C when beta is 0, so NaN and
    // Inf there must not reach the result. A literal whose zero is plain decides now; anything
    // else is tested once before the nest, into a flag the nest branches on.
    const auto zero_test = [&](df::AccessNode& source,
                               const std::string& prefix) -> symbolic::Condition {
        if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&source)) {
            if (const std::optional<bool> zero = literal_is_zero(constant->data())) {
                return *zero ? symbolic::__true__() : symbolic::__false__();
            }
        }
        const std::string flag = builder.find_new_name(prefix);
        builder.add_container(flag, types::Scalar(types::PrimitiveType::Bool));
        scf::Block& test = builder.add_block(lowered, {}, info);
        auto& value = read_scalar(test, source);
        auto& zero = builder.add_constant(test, "0.0", element_type, info);
        auto& compare = builder.add_tasklet(test, df::fp_oeq, "_out", {"_in1", "_in2"}, info);
        auto& result = builder.add_access(test, flag, info);
        builder.add_computational_memlet(test, value, compare, "_in1", {}, element_type, info);
        builder.add_computational_memlet(test, zero, compare, "_in2", {}, element_type, info);
        builder.add_computational_memlet(test, compare, "_out", result, {},
                                         types::Scalar(types::PrimitiveType::Bool), info);
        return symbolic::Ne(symbolic::symbol(flag), symbolic::zero());
    };
    const symbolic::Condition alpha_is_zero = zero_test(*alpha_node, "_alpha_is_zero");
    const symbolic::Condition beta_is_zero = zero_test(*beta_node, "_beta_is_zero");

    // Signed counters: with unsigned ones a negative size would compare as a huge bound.
    const auto counter = [&](const std::string& prefix) {
        const std::string name = builder.find_new_name(prefix);
        builder.add_container(name, types::Scalar(types::PrimitiveType::Int64));
        return symbolic::symbol(name);
    };
    const auto header = [](const symbolic::Symbol& v, const symbolic::Expression& bound) {
        return std::make_tuple(symbolic::Lt(v, bound), symbolic::zero(),
                               symbolic::add(v, symbolic::one()));
    };
    // Rows of C lie apart: the nest runs only where ldc reaches max(1, n), so each (i, j)
    // writes its own element and the two loops are maps.
    const auto loop = [&](scf::Sequence& parent, const symbolic::Symbol& v,
                          const symbolic::Expression& bound) -> scf::Sequence& {
        auto [condition, init, update] = header(v, bound);
        return builder
            .add_map(parent, v, condition, init, update, scf::ScheduleType_Sequential::create(),
                     {}, info)
            .root();
    };
    const symbolic::Symbol i = counter("_i");
    scf::Sequence& row = loop(lowered, i, m_);
    const symbolic::Symbol j = counter("_j");
    scf::Sequence& cell = loop(row, j, n_);

    // _sum = 0.0
    {
        scf::Block& init = builder.add_block(cell, {}, info);
        auto& sum_access = builder.add_access(init, sum, info);
        auto& zero = builder.add_constant(init, "0.0", element_type, info);
        auto& assign = builder.add_tasklet(init, df::assign, "_out", {"_in"}, info);
        builder.add_computational_memlet(init, zero, assign, "_in", {}, element_type, info);
        builder.add_computational_memlet(init, assign, "_out", sum_access, {}, element_type,
                                         info);
    }

    // A new sequence in `parent` that runs only where `run` may hold: `parent` itself when it
    // always holds, a case of a new branch when it is known at run time only.
    const auto guarded = [&](scf::Sequence& parent, const symbolic::Condition& run) {
        if (symbolic::is_true(run)) return &parent;
        scf::IfElse& branch = builder.add_if_else(parent, {}, info);
        return &builder.add_case(branch, run, info);
    };

    // _sum = A[i * lda + k] * B[k * ldb + j] + _sum, unless alpha is 0.
    const symbolic::Symbol kk = counter("_k");
    if (!symbolic::is_true(alpha_is_zero)) {
        scf::Sequence& where = *guarded(cell, symbolic::Not(alpha_is_zero));
        auto [k_condition, k_init, k_update] = header(kk, k_);
        scf::For& k_loop = builder.add_for(where, kk, k_condition, k_init, k_update, {}, info);
        scf::Block& body = builder.add_block(k_loop.root(), {}, info);
        auto& a_access = builder.add_access(body, A->data(), A->debug_info());
        // A * A reads one container through one access node, as a code node's inputs must.
        auto& b_access = A->data() == B->data()
                             ? a_access
                             : builder.add_access(body, B->data(), B->debug_info());
        auto& fma = builder.add_tasklet(body, df::fp_fma, "_out", {"_in1", "_in2", "_in3"}, info);
        auto& sum_in = builder.add_access(body, sum, info);
        auto& sum_out = builder.add_access(body, sum, info);
        builder.add_computational_memlet(body, sum_in, fma, "_in3", {}, element_type, info);
        // Offsets in 64 bits whatever the leading dimensions' type.
        const symbolic::Expression a_offset = symbolic::add(symbolic::mul(i, lda_), kk);
        const symbolic::Expression b_offset = symbolic::add(symbolic::mul(kk, ldb_), j);
        builder.add_computational_memlet(body, a_access, fma, "_in1",
                                         {widened(function, a_offset)},
                                         a->base_type(), a->debug_info());
        builder.add_computational_memlet(body, b_access, fma, "_in2",
                                         {widened(function, b_offset)},
                                         b->base_type(), b->debug_info());
        builder.add_computational_memlet(body, fma, "_out", sum_out, {}, element_type,
                                         out.debug_info());
    }

    // C[i * ldc + j] = _sum * alpha + C[i * ldc + j] * beta, without the second term (and
    // without reading C) where beta is 0.
    const symbolic::Subset c_index{widened(function, symbolic::add(symbolic::mul(i, ldc_), j))};
    std::string scaled_sum;
    std::string scaled_input;
    const auto store = [&](scf::Sequence& where, bool reads_c) {
        scf::Block& final_block = builder.add_block(where, {}, info);
        // sum * alpha or C * beta, the scalar read in the product's type.
        const auto scale_by = [&](df::AccessNode& source, df::Tasklet& tasklet) {
            builder.add_computational_memlet(final_block, read_scalar(final_block, source),
                                             tasklet, "_in2", {}, element_type, info);
        };
        auto& sum_access = builder.add_access(final_block, sum, info);
        df::AccessNode* c_read = nullptr;
        if (reads_c) c_read = &builder.add_access(final_block, C_in->data(), C_in->debug_info());
        auto& scale_sum = builder.add_tasklet(final_block, df::fp_mul, "_out", {"_in1", "_in2"},
                                              info);
        builder.add_computational_memlet(final_block, sum_access, scale_sum, "_in1", {},
                                         element_type, info);
        scale_by(*alpha_node, scale_sum);
        df::Tasklet* result = &scale_sum;
        df::AccessNode* c_write = nullptr;
        if (reads_c) {
            if (scaled_sum.empty()) {
                scaled_sum = builder.find_new_name("scaled_sum_temp");
                builder.add_container(scaled_sum, element_type);
                scaled_input = builder.find_new_name("scaled_input_temp");
                builder.add_container(scaled_input, element_type);
            }
            auto& scaled_sum_access = builder.add_access(final_block, scaled_sum, info);
            builder.add_computational_memlet(final_block, scale_sum, "_out", scaled_sum_access,
                                             {}, element_type, info);

            auto& scale_c = builder.add_tasklet(final_block, df::fp_mul, "_out",
                                                {"_in1", "_in2"}, info);
            builder.add_computational_memlet(final_block, *c_read, scale_c, "_in1", c_index,
                                             c->base_type(), c->debug_info());
            scale_by(*beta_node, scale_c);
            auto& scaled_input_access = builder.add_access(final_block, scaled_input, info);
            builder.add_computational_memlet(final_block, scale_c, "_out", scaled_input_access,
                                             {}, element_type, info);

            auto& add = builder.add_tasklet(final_block, df::fp_add, "_out", {"_in1", "_in2"},
                                            info);
            c_write = &builder.add_access(final_block, C_out->data(), C_out->debug_info());
            builder.add_computational_memlet(final_block, scaled_sum_access, add, "_in1", {},
                                             element_type, info);
            builder.add_computational_memlet(final_block, scaled_input_access, add, "_in2", {},
                                             element_type, info);
            result = &add;
        } else {
            c_write = &builder.add_access(final_block, C_out->data(), C_out->debug_info());
        }
        builder.add_computational_memlet(final_block, *result, "_out", *c_write, c_index,
                                         out.base_type(), out.debug_info());
    };
    if (symbolic::is_true(beta_is_zero)) {
        store(cell, false);
    } else if (symbolic::is_false(beta_is_zero)) {
        store(cell, true);
    } else {
        scf::IfElse& branch = builder.add_if_else(cell, {}, info);
        store(builder.add_case(branch, beta_is_zero, info), false);
        store(builder.add_case(branch, symbolic::Not(beta_is_zero), info), true);
    }

    // The old block, with this node and its operands, now stands right after the new sequence.
    builder.remove_child(scope, position + 1);
    return true;
}

} // namespace velk::math::blas
