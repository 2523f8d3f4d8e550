/*
 * Rewrites uses of a pointer c that is set once, by a reference memlet with a literal byte offset
 * into s, so that they access s directly. For each such container the pass first checks the
 * definition, then walks the uses and skips those it cannot convert; a skipped use keeps naming c,
 * and the definition itself is left in place. Changed access nodes are collected across the
 * containers and handed on together at the end. The user and dominance analyses are fetched once,
 * before the first change.
 */
#include "passes/byte_reference_elimination.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/dominance_analysis.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "passes/redirected_accesses.h"
#include "types/pointer.h"
#include "types/utils.h"

namespace velk {
namespace passes {

namespace df = data_flow;
using analysis::Use;
using analysis::User;

namespace {

// The value of an integer literal that fits in 64 bits.
std::optional<std::int64_t> literal(const symbolic::Expression& expression) {
    if (!symcore::is_a<symcore::Integer>(*expression)) return std::nullopt;
    const auto& value = symcore::down_cast<symcore::Integer>(*expression).as_integer_class();
    // Symbolic integers have arbitrary precision, so a larger value is turned away before the
    // conversion.
    if (!value.fits_int64()) return std::nullopt;
    return value.get_int64();
}

bool is_byte(const types::IType& type) {
    return type.type_id() == types::TypeID::Scalar &&
           (type.primitive_type() == types::PrimitiveType::Int8 ||
            type.primitive_type() == types::PrimitiveType::UInt8);
}

const types::IType* pointee(const types::IType& type) {
    if (type.type_id() != types::TypeID::Pointer) return nullptr;
    const auto& pointer = static_cast<const types::Pointer&>(type);
    return pointer.has_pointee_type() ? &pointer.pointee_type() : nullptr;
}

// The only memlet of an access node, or null.
df::Memlet* only_memlet(df::AccessNode& node) {
    df::DataFlowGraph& graph = node.get_parent();
    // A node with several memlets is refused because renaming its container would affect all of
    // them, while the caller adjusts the subset of only one.
    if (graph.in_degree(node) + graph.out_degree(node) != 1) return nullptr;
    if (graph.in_degree(node) == 1) return &*graph.in_edges(node).begin();
    return &*graph.out_edges(node).begin();
}

// Once s itself has been moved after the definition, an index into s at the use would start from
// another address than the one c was computed from.
bool moves_between(analysis::Users& users, User& first, User& second, const std::string& name) {
    for (User* user : users.all_uses_between(first, second)) {
        if (user->use() == Use::MOVE && user->container() == name) return true;
    }
    return false;
}

}  // namespace

bool ByteReferenceElimination::run_pass(builder::StructuredVELKBuilder& builder,
                                        analysis::AnalysisManager& analysis_manager) {
    StructuredVELK& function = builder.subject();
    auto& users = analysis_manager.get<analysis::Users>();
    auto& dominance = analysis_manager.get<analysis::DominanceAnalysis>();

    std::vector<df::AccessNode*> redirected;
    for (const auto& [c, type] : function.containers()) {
        if (!function.is_transient(c) || type->type_id() != types::TypeID::Pointer) continue;
        const analysis::UserList& moves = users.moves(c);
        // With a single move c has just one definition, so one offset holds for the uses it
        // dominates.
        if (moves.size() != 1) continue;
        User& definition = *moves.front();
        auto& defined = dynamic_cast<df::AccessNode&>(*definition.element());
        df::DataFlowGraph& definition_graph = defined.get_parent();
        const df::Memlet& u = *definition_graph.in_edges(defined).begin();
        // A dereference loads c from memory; only a reference is an offset into s.
        if (u.type() != df::MemletType::Reference) continue;
        const types::IType* byte = pointee(u.base_type());
        if (byte == nullptr || !is_byte(*byte)) continue;
        if (u.subset().size() != 1) continue;
        const std::optional<std::int64_t> offset = literal(u.subset()[0]);
        if (!offset) continue;
        const auto* source = dynamic_cast<const df::AccessNode*>(&u.src());
        if (source == nullptr || dynamic_cast<const df::ConstantNode*>(source) != nullptr) continue;
        // A definition that was already rewritten as a use is read in its new form: once c = &s[8]
        // has been applied, d = &c[4] can appear here as d = &s[12].
        const std::string s = source->data();
        // After c = &c[B] the uses of c already include the offset; adding it to them would count
        // it twice.
        if (s == c) continue;
        const bool s_moves = users.num_moves(s) > 0;

        for (User* use : users.uses(c)) {
            if (use->use() != Use::VIEW && use->use() != Use::READ && use->use() != Use::WRITE) {
                continue;
            }
            auto* node = dynamic_cast<df::AccessNode*>(use->element());
            if (node == nullptr) continue;
            df::Memlet* e = only_memlet(*node);
            if (e == nullptr) continue;
            if (e->type() == df::MemletType::Dereference_Src ||
                e->type() == df::MemletType::Dereference_Dst) {
                continue;
            }
            if (e->subset().empty()) continue;
            // On a path that bypasses the definition, c would not hold the address inside s.
            if (!dominance.dominates(definition, *use)) continue;
            if (s_moves && moves_between(users, definition, *use, s)) continue;
            if (would_split_library_operand(*node, s)) continue;
            const types::IType* element = pointee(e->base_type());
            if (element == nullptr) continue;
            const symbolic::Expression size_expression = types::get_type_size(*element, false);
            if (size_expression.is_null()) continue;
            const std::optional<std::int64_t> size = literal(size_expression);
            // An element of no bytes divides nothing.
            if (!size || *size <= 0 || *offset % *size != 0) continue;

            symbolic::Subset subset = e->subset();
            // The offset counts bytes, the index counts elements of the use's own type. With
            // offset 16 and 4-byte elements, c[i] becomes s[i + 4]; offset 6 leaves a remainder of
            // 2 and was skipped above. The indices after the first stay as they are.
            subset[0] = symbolic::add(subset[0], symbolic::integer(*offset / *size));
            e->set_subset(subset);
            node->data(s);
            redirected.push_back(node);
        }
    }
    gather_redirected_accesses(builder, redirected);
    return !redirected.empty();
}

}  // namespace passes
}  // namespace velk
