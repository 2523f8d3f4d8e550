/*
 * Reorders chains of nested loops so that the inner loops run over the later subscripts of the
 * memory accesses. For a chain, the accesses in its nest are reduced to the subscripts that use
 * the chain's loops, the orders reachable by allowed swaps of neighbours are listed, and each is
 * scored by how far from the last subscript its loops appear. A better order is then carried out
 * as a series of adjacent interchanges. Accesses and scores are shared between chains of one nest
 * that have the same loop names.
 */
#include "passes/stride_minimization.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <stdexcept>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "transformations/loop_interchange.h"

namespace velk::passes::normalization {

namespace scf = structured_control_flow;

namespace {

using Access = std::vector<symbolic::Expression>;
// One histogram per position: distance to the number of accesses at that distance.
using Score = std::vector<std::map<std::uint64_t, std::uint64_t>>;

// Which adjacent pairs of the chain interchange accepts, by outer position.
std::vector<bool> allowed_pairs(builder::StructuredVELKBuilder& builder,
                                analysis::AnalysisManager& analysis_manager,
                                const StrideMinimization::Path& path) {
    std::vector<bool> allowed(path.empty() ? 0 : path.size() - 1, false);
    for (std::size_t p = 0; p + 1 < path.size(); ++p) {
        auto* outer = dynamic_cast<scf::StructuredLoop*>(path[p]);
        auto* inner = dynamic_cast<scf::StructuredLoop*>(path[p + 1]);
        // A While is no StructuredLoop, so a pair holding one stays disallowed and the While keeps
        // its depth in the orders built from these flags.
        if (!outer || !inner) continue;
        transformations::LoopInterchange interchange(*outer, *inner);
        // The pair is tested in the nest as it stands, not as it would be after another swap;
        // apply() therefore tests again before each interchange.
        allowed[p] = interchange.can_be_applied(builder, analysis_manager);
    }
    return allowed;
}

// The subset entries of each memlet read or written in the chain that use its loops.
std::vector<Access> accesses_of(analysis::AnalysisManager& analysis_manager,
                                scf::ControlFlowNode& outermost, const StrideMinimization::Order& names) {
    scf::Sequence* body = nullptr;
    if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&outermost)) body = &loop->root();
    if (auto* while_loop = dynamic_cast<scf::While*>(&outermost)) body = &while_loop->root();
    std::vector<Access> result;
    if (!body) return result;
    auto add = [&](const data_flow::Memlet& memlet) {
        Access access;
        for (const auto& entry : memlet.subset()) {
            // Entries that use none of the names are dropped and do not count towards a distance:
            // for loops i and j, A[i][0][j] is kept as [i, j].
            if (std::any_of(names.begin(), names.end(),
                            [&](const std::string& name) { return symbolic::uses(entry, name); })) {
                access.push_back(entry);
            }
        }
        if (!access.empty()) result.push_back(std::move(access));
    };
    auto& users = analysis_manager.get<analysis::Users>();
    // The view covers the whole body of the outermost loop, so accesses in sibling loops off the
    // chain count too.
    analysis::UsersView view(users, *body);
    for (analysis::User* user : view.reads()) {
        auto* node = dynamic_cast<data_flow::AccessNode*>(user->element());
        if (!node) continue;
        for (const data_flow::Memlet& memlet : node->get_parent().out_edges(*node)) add(memlet);
    }
    for (analysis::User* user : view.writes()) {
        auto* node = dynamic_cast<data_flow::AccessNode*>(user->element());
        if (!node) continue;
        for (const data_flow::Memlet& memlet : node->get_parent().in_edges(*node)) add(memlet);
    }
    return result;
}

// Counts from the end: for [i, j] the distance is 2 for i, 1 for j, and 0 for k, which the access
// does not use. The leftmost entry using the name decides, so [i + j, j] gives 2 for j.
std::uint64_t distance(const Access& access, const std::string& name) {
    for (std::size_t k = 0; k < access.size(); ++k) {
        if (symbolic::uses(access[k], name)) return access.size() - k;
    }
    return 0;
}

// Position l of the result describes the loop at depth l of the order. For the single access [j,
// i], order (i, j) scores [{1: 1}, {2: 1}] and order (j, i) scores [{2: 1}, {1: 1}].
Score score(const StrideMinimization::Order& order, const std::vector<Access>& accesses) {
    Score result(order.size());
    for (const Access& access : accesses) {
        for (std::size_t l = 0; l < order.size(); ++l) ++result[l][distance(access, order[l])];
    }
    return result;
}

// -1 when a is better (its innermost histogram has the smaller largest distance, then the
// smaller count of it, position by position outwards), 1 when worse, 0 when tied.
int compare(const Score& a, const Score& b) {
    // Both scores must have the same length, as b is indexed by the positions of a. With [{2: 1},
    // {1: 1}] for a and [{1: 1}, {2: 1}] for b, the innermost distances 1 and 2 decide for a, and
    // the outer position is not looked at.
    for (std::size_t l = a.size(); l-- > 0;) {
        const bool a_empty = a[l].empty();
        const bool b_empty = b[l].empty();
        if (a_empty || b_empty) {
            if (a_empty != b_empty) return a_empty ? -1 : 1;
            continue;
        }
        // The map is sorted by distance, so its last entry holds the largest; counts at smaller
        // distances play no part.
        const auto& [da, ca] = *a[l].rbegin();
        const auto& [db, cb] = *b[l].rbegin();
        if (da != db) return da < db ? -1 : 1;
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// Extends order from position p with every choice of swapping (p, p + 1) or not; false once
// more than limit orders were found.
bool extend(StrideMinimization::Order& order, std::size_t p, const std::vector<bool>& allowed,
            std::size_t limit, std::vector<StrideMinimization::Order>& result) {
    if (p + 1 >= order.size()) {
        result.push_back(order);
        return result.size() <= limit;
    }
    if (!extend(order, p + 1, allowed, limit, result)) return false;
    if (allowed[p]) {
        // Going on at p + 2 keeps the swapped pairs disjoint, so a loop moves by at most one
        // place. With i, j, k and both pairs allowed the orders are (i, j, k), (i, k, j) and (j,
        // i, k).
        std::swap(order[p], order[p + 1]);
        const bool within = extend(order, p + 2, allowed, limit, result);
        // Undone before a failure is passed on, because order is shared with the callers up the
        // recursion.
        std::swap(order[p], order[p + 1]);
        if (!within) return false;
    }
    return true;
}

// The accesses of a nest that use a chain's names, with the scores of the orders met so far.
struct ChainAccesses {
    std::vector<Access> accesses;
    std::map<StrideMinimization::Order, Score> scores;
};

// Whether the best order of the chain, scored over its accesses, differs from the current one.
std::pair<bool, StrideMinimization::Order> best_order(builder::StructuredVELKBuilder& builder,
                                                      analysis::AnalysisManager& analysis_manager,
                                                      StrideMinimization::Path& path,
                                                      ChainAccesses& chain,
                                                      std::size_t* scored_candidates) {
    const StrideMinimization::Order current = StrideMinimization::loop_names(path);
    const std::vector<Access>& accesses = chain.accesses;
    // Without accesses every order ties and the current one stays: spare the interchange tests.
    if (accesses.empty()) return {false, current};
    const std::vector<bool> allowed = allowed_pairs(builder, analysis_manager, path);

    // In string order, so that among equally good orders other than the current one the
    // earliest wins.
    const std::vector<StrideMinimization::Order> candidates = StrideMinimization::admissible_orders(
        current, allowed, StrideMinimization::max_candidates);
    StrideMinimization::Order best;
    Score best_score;
    bool first = true;
    for (const StrideMinimization::Order& candidate : candidates) {
        auto known = chain.scores.find(candidate);
        if (known == chain.scores.end()) known = chain.scores.emplace(candidate, score(candidate, accesses)).first;
        // A copy, since it may be moved into best_score below while the cached score has to stay
        // for later chains.
        Score candidate_score = known->second;
        if (scored_candidates) ++*scored_candidates;
        const int comparison = first ? -1 : compare(candidate_score, best_score);
        // On a tie the current order replaces the best so far, and a later tie does not displace
        // it, so a reorder needs a strictly better score.
        if (comparison < 0 || (comparison == 0 && candidate == current)) {
            best = candidate;
            best_score = std::move(candidate_score);
        }
        first = false;
    }
    // No orders come back when there are more than max_candidates; best is then empty and would
    // otherwise pass for a new order.
    if (candidates.empty()) return {false, current};
    return {best != current, best};
}

}  // namespace

StrideMinimization::Order StrideMinimization::loop_names(const Path& path) {
    Order names;
    std::size_t whiles = 0;
    for (scf::ControlFlowNode* node : path) {
        if (auto* loop = dynamic_cast<scf::StructuredLoop*>(node)) {
            names.push_back(loop->indvar()->get_name());
        } else {
            names.push_back("WHILE_" + std::to_string(whiles++));
        }
    }
    return names;
}

// A key joins the outer and the inner name: i directly around j gives i_j when interchange accepts
// the pair. Only neighbours in the present nest get a key.
std::unordered_set<std::string> StrideMinimization::allowed_swaps(
    builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager,
    Path& path) {
    const Order names = loop_names(path);
    const std::vector<bool> allowed = allowed_pairs(builder, analysis_manager, path);
    std::unordered_set<std::string> keys;
    for (std::size_t p = 0; p < allowed.size(); ++p) {
        if (allowed[p]) keys.insert(names[p] + "_" + names[p + 1]);
    }
    return keys;
}

// Bubble-sorts the current order into the candidate and needs a key for each swap on the way. From
// (i, j, k) to (k, j, i) the targets are [2, 1, 0]: the first swap needs i_j and the next i_k,
// which allowed_swaps() does not supply because i and k are not neighbours, so the answer is
// false.
bool StrideMinimization::is_admissible(const Order& current, const Order& candidate,
                                       const std::unordered_set<std::string>& allowed) {
    // For an empty order, size() - 1 below would wrap around.
    if (current.empty()) return true;
    std::vector<std::size_t> target(current.size());
    for (std::size_t k = 0; k < current.size(); ++k) {
        target[k] = static_cast<std::size_t>(
            std::find(candidate.begin(), candidate.end(), current[k]) - candidate.begin());
    }
    auto name_at = [&](std::size_t index) -> std::string {
        return index < candidate.size() ? candidate[index] : std::string();
    };
    for (std::size_t bound = target.size() - 1; bound >= 1; --bound) {
        for (std::size_t j = 0; j < bound; ++j) {
            if (target[j] <= target[j + 1]) continue;
            if (!allowed.contains(name_at(target[j]) + "_" + name_at(target[j + 1]))) return false;
            std::swap(target[j], target[j + 1]);
        }
    }
    return true;
}

std::vector<StrideMinimization::Order> StrideMinimization::admissible_orders(
    const Order& current, const std::vector<bool>& allowed, std::size_t limit) {
    std::vector<Order> result;
    Order order = current;
    // Over the limit the result is empty rather than a part of the orders. Otherwise it includes
    // current itself, as making no swap is one of the choices.
    if (!extend(order, 0, allowed, limit, result)) return {};
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

std::pair<bool, StrideMinimization::Order> StrideMinimization::can_be_applied(
    builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager,
    Path& path, std::size_t* scored_candidates) {
    if (scored_candidates) *scored_candidates = 0;
    if (path.size() < 2) return {false, {}};
    // The accesses are gathered from the first loop of the path, so the path has to start at the
    // nest's outermost loop for all of them to count.
    ChainAccesses chain{accesses_of(analysis_manager, *path.front(), loop_names(path)), {}};
    return best_order(builder, analysis_manager, path, chain, scored_candidates);
}

// Sorts the loops into the given order with the same bubble sort as is_admissible(), one
// interchange per swap. From (i, j, k) to (i, k, j) the targets are [0, 2, 1], and interchanging j
// and k is enough. path is not updated and keeps its earlier pointers.
void StrideMinimization::apply(builder::StructuredVELKBuilder& builder,
                               analysis::AnalysisManager& analysis_manager, Path& path, Order order) {
    const Order names = loop_names(path);
    if (names.size() < 2) return;
    std::vector<std::size_t> target(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        target[k] = static_cast<std::size_t>(std::find(order.begin(), order.end(), names[k]) -
                                             order.begin());
    }
    // The loop standing at each depth of the nest as the interchanges replace them.
    std::vector<scf::StructuredLoop*> loops(path.size(), nullptr);
    for (std::size_t k = 0; k < path.size(); ++k) {
        loops[k] = dynamic_cast<scf::StructuredLoop*>(path[k]);
    }
    for (std::size_t bound = target.size() - 1; bound >= 1; --bound) {
        for (std::size_t j = 0; j < bound; ++j) {
            if (target[j] <= target[j + 1]) continue;
            if (!loops[j] || !loops[j + 1]) {
                throw std::runtime_error("Loop interchange cannot be applied");
            }
            transformations::LoopInterchange interchange(*loops[j], *loops[j + 1]);
            if (!interchange.can_be_applied(builder, analysis_manager)) {
                throw std::runtime_error("Loop interchange cannot be applied");
            }
            interchange.apply(builder, analysis_manager);
            // The comparison at j + 1 comes next and needs the loop now standing there, so loops
            // has to follow each interchange just as target does.
            loops[j] = &interchange.new_outer_loop();
            loops[j + 1] = &interchange.new_inner_loop();
            std::swap(target[j], target[j + 1]);
        }
    }
}

bool StrideMinimization::run_pass(builder::StructuredVELKBuilder& builder,
                                  analysis::AnalysisManager& analysis_manager) {
    const std::vector<scf::ControlFlowNode*> outermost =
        analysis_manager.get<analysis::LoopAnalysis>().outermost_loops();
    bool applied = false;
    for (scf::ControlFlowNode* loop : outermost) {
        auto paths = analysis_manager.get<analysis::LoopAnalysis>().loop_tree_paths(loop);
        // The accesses and the scores follow from the nest and the chain's names alone: chains
        // through sibling loops over the same names (N loops over j in one loop over i) find
        // them once.
        std::map<Order, ChainAccesses> chains;
        for (Path& path : paths) {
            if (path.size() < 2) continue;
            const Order names = loop_names(path);
            auto found = chains.find(names);
            if (found == chains.end()) {
                found = chains.emplace(names, ChainAccesses{accesses_of(analysis_manager, *loop, names), {}}).first;
            }
            auto [reorder, order] = best_order(builder, analysis_manager, path, found->second, nullptr);
            if (!reorder) continue;
            apply(builder, analysis_manager, path, order);
            applied = true;
            // The remaining paths were collected before the interchange, so a nest gets at most
            // one reordered chain per run.
            break;
        }
    }
    return applied;
}

}  // namespace velk::passes::normalization
