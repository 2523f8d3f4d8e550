/*
 * For each transient pointer container, takes the uses that the reference analysis ties to exactly
 * one definition and renames the access node of each such use to the container whose address the
 * definition takes. All checks on a use come before its node is touched, so a rejected use stays
 * exactly as it was. A non-zero offset is also folded into the memlets on both sides of the node,
 * while a single zero index needs only the rename. Redirected nodes are collected in order and
 * handed to gather_redirected_accesses once, after the loops.
 */
#include "passes/reference_propagation.h"

#include <set>
#include <unordered_set>
#include <vector>

#include "analysis/alias_analysis.h"
#include "analysis/analysis_manager.h"
#include "analysis/dominance_analysis.h"
#include "analysis/reference_analysis.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "passes/redirected_accesses.h"
#include "types/pointer.h"
#include "types/utils.h"

namespace velk {
namespace passes {

namespace df = data_flow;
using analysis::Use;
using analysis::User;

namespace {

const types::IType* pointee(const types::IType& type) {
    if (type.type_id() != types::TypeID::Pointer) return nullptr;
    const auto& pointer = static_cast<const types::Pointer&>(type);
    return pointer.has_pointee_type() ? &pointer.pointee_type() : nullptr;
}

// Memlets entering the node that point it somewhere: it defines c rather than using it.
bool repoints(const df::AccessNode& node) {
    for (const df::Memlet& memlet : node.get_parent().in_edges(node)) {
        if (memlet.type() == df::MemletType::Reference ||
            memlet.type() == df::MemletType::Dereference_Src) {
            return true;
        }
    }
    return false;
}

// The names whose change between definition and use would change what the definition
// addresses: s re-pointed, or a symbol of the offset written or re-pointed.
bool changed_between(analysis::Users& users, User& definition, User& use, const std::string& s,
                     bool s_moves, const std::set<std::string>& offset_symbols) {
    // When s is never re-pointed and no symbol of the offset can change, nothing between the two
    // can matter, and the walk over the uses is spared.
    if (!s_moves && offset_symbols.empty()) return false;
    for (User* user : users.all_uses_between(definition, use)) {
        if (s_moves && user->use() == Use::MOVE && user->container() == s) return true;
        if ((user->use() == Use::WRITE || user->use() == Use::MOVE) &&
            offset_symbols.contains(user->container())) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReferencePropagation::compatible_type(const Function& function,
                                           const df::Memlet& definition,
                                           const df::Memlet& use) {
    const types::IType* row = pointee(definition.base_type());
    if (row == nullptr || (row->type_id() != types::TypeID::Array &&
                           row->type_id() != types::TypeID::Structure)) {
        return false;
    }
    const types::IType* element = pointee(use.base_type());
    if (element == nullptr || element->type_id() != types::TypeID::Scalar) return false;
    for (const symbolic::Expression& index : use.subset()) {
        if (!symbolic::eq(index, symbolic::zero())) return false;
    }
    try {
        // Joins the two index lists and follows them through the definition's type. For example, a
        // definition with {i} into an array of scalars and a use with {0} give {i, 0}: row i, then
        // its first element, whose type must equal what the use reads.
        symbolic::Subset subset = definition.subset();
        subset.insert(subset.end(), use.subset().begin(), use.subset().end());
        return types::infer_type(function, definition.base_type(), subset) ==
               use.result_type(function);
    } catch (const InvalidVELKException&) {
        // Indices that the type cannot follow count as a use that does not fit, so the exception
        // ends here and not in the pass.
        return false;
    }
}

bool ReferencePropagation::run_pass(builder::StructuredVELKBuilder& builder,
                                    analysis::AnalysisManager& analysis_manager) {
    StructuredVELK& function = builder.subject();
    auto& users = analysis_manager.get<analysis::Users>();
    auto& dominance = analysis_manager.get<analysis::DominanceAnalysis>();
    auto& references = analysis_manager.get<analysis::ReferenceAnalysis>();
    auto& aliases = analysis_manager.get<analysis::AliasAnalysis>();

    // Containers that took over a use in this run. The analyses were fetched before the first
    // rename and do not know the added uses, so such a container is not itself replaced any more
    // in this run.
    std::unordered_set<std::string> sources;
    std::vector<df::AccessNode*> redirected;
    std::unordered_set<const df::AccessNode*> done;
    for (const auto& [c, type] : function.containers()) {
        if (sources.contains(c)) continue;
        if (!function.is_transient(c) || type->type_id() != types::TypeID::Pointer) continue;
        for (const auto& [use, definitions] : references.defined_by(c)) {
            // With several definitions reaching the use there is no single address to put in its
            // place.
            if (definitions.size() != 1) continue;
            User& definition = **definitions.begin();
            auto& defined = dynamic_cast<df::AccessNode&>(*definition.element());
            const df::Memlet& m_def = *defined.get_parent().in_edges(defined).begin();
            if (m_def.type() != df::MemletType::Reference) continue;
            const symbolic::Subset& offset = m_def.subset();
            // The folding below changes the last index of the offset, so there must be at least
            // one.
            if (offset.empty()) continue;
            const auto* source = dynamic_cast<const df::AccessNode*>(&m_def.src());
            if (source == nullptr || dynamic_cast<const df::ConstantNode*>(source) != nullptr) {
                continue;
            }
            const std::string s = source->data();
            if (s == c) continue;  // c = &c[i]: the uses see the moved c, not the old one
            // Either may be set through its own address, which no move of it shows.
            if (aliases.unknown_origin(s) || aliases.unknown_origin(c)) continue;
            auto* node = dynamic_cast<df::AccessNode*>(use->element());
            // One node can be both a read and a write of c: it is rewritten once.
            if (node == nullptr || done.contains(node) || repoints(*node)) continue;
            // Being the one definition that reaches a use does not prove that it ran on each path
            // to it; dominance does.
            if (!dominance.dominates(definition, *use)) continue;

            // With the single index 0, c and s hold the same address, so neither symbols nor
            // memlets need a look. An offset such as {0, 0} does not qualify: it steps into the
            // pointed-to type, and the uses need the extra index.
            const bool zero_offset =
                offset.size() == 1 && symbolic::eq(offset[0], symbolic::zero());
            std::set<std::string> offset_symbols;
            bool aliased_offset = false;
            if (!zero_offset) {
                for (const symbolic::Expression& index : offset) {
                    for (const symbolic::Symbol& symbol : symbolic::atoms(index)) {
                        const std::string& name = symbol->get_name();
                        // Symbols without a write or move anywhere in the function cannot differ
                        // between definition and use, so they stay out of the set.
                        if (function.exists(name) &&
                            (users.num_writes(name) > 0 || users.num_moves(name) > 0)) {
                            offset_symbols.insert(name);
                        }
                        // A pointer to it may change it where no write of its own shows.
                        if (aliases.has_aliases(name)) aliased_offset = true;
                    }
                }
            }
            if (aliased_offset || changed_between(users, definition, *use, s,
                                                  users.num_moves(s) > 0, offset_symbols)) {
                continue;
            }
            if (would_split_library_operand(*node, s)) continue;

            df::DataFlowGraph& graph = node->get_parent();
            if (!zero_offset) {
                // The pointer type that a use of c has when it sees the target just as the
                // definition produced it. Uses with another base type must pass compatible_type.
                const types::Pointer target(m_def.result_type(function));
                std::vector<df::Memlet*> memlets;
                for (df::Memlet& e : graph.out_edges(*node)) memlets.push_back(&e);
                for (df::Memlet& e : graph.in_edges(*node)) memlets.push_back(&e);
                // All memlets are tested before the first one is changed, because they share the
                // node's one container name: with a single misfit the rename is impossible, and
                // memlets already folded would apply the offset twice. The test for an empty
                // subset also protects the front() call below.
                bool fits = true;
                for (const df::Memlet* e : memlets) {
                    fits = fits &&
                           (e->type() == df::MemletType::Computational ||
                            e->type() == df::MemletType::Reference) &&
                           !e->subset().empty() &&
                           (e->base_type() == target || compatible_type(function, m_def, *e));
                }
                if (!fits) continue;
                for (df::Memlet* e : memlets) {
                    symbolic::Subset subset = offset;
                    // The last index of the offset and the first index of the use step over the
                    // same elements, so they are added and the rest is appended. With c = &s[i,
                    // 4], a use c[2, k] starts from {i, 4}, becomes {i, 6} and ends as s[i, 6, k].
                    // A use that only passed compatible_type has its indices appended unchanged.
                    if (e->base_type() == target) {
                        subset.back() = symbolic::add(subset.back(), e->subset().front());
                        subset.insert(subset.end(), e->subset().begin() + 1, e->subset().end());
                    } else {
                        subset.insert(subset.end(), e->subset().begin(), e->subset().end());
                    }
                    e->set_subset(subset);
                    // The joined indices start at s, so they must be read against the type the
                    // definition used for s.
                    e->set_base_type(m_def.base_type());
                }
            }
            node->data(s);
            sources.insert(s);
            done.insert(node);
            redirected.push_back(node);
        }
    }
    // Gathering can remove access nodes, so it waits until the loops no longer follow analysis
    // results that point at them.
    gather_redirected_accesses(builder, redirected);
    return !redirected.empty();
}

}  // namespace passes
}  // namespace velk
