/*
 * Walks a function's control-flow tree once to record every loop and the loop around it, then
 * condenses each outermost nest into a summary. The full run empties the tables, collect fills
 * them, and summarise reads them, so it has to come last. The member queries answer from these
 * tables without another walk. The tests at the end of the code instead judge a single loop by its
 * update, its condition and the assumptions, and use none of the tables.
 */
#include "analysis/loop_analysis.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "analysis/assumptions_analysis.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "symbolic/conjunctive_normal_form.h"
#include "symbolic/series.h"

namespace velk::analysis {

namespace scf = structured_control_flow;
using symbolic::Expression;

std::size_t DFSLoopComparator::position(const scf::ControlFlowNode* node) const {
    // Recorded loops hold positions 0 to n - 1, so n places an unknown node behind all of them.
    const auto it = positions_->find(node);
    return it == positions_->end() ? positions_->size() : it->second;
}

bool DFSLoopComparator::operator()(const scf::ControlFlowNode* a, const scf::ControlFlowNode* b) const {
    // Without an analysis to follow, any strict order keeps distinct loops apart.
    if (!positions_) return std::less<const scf::ControlFlowNode*>()(a, b);
    // Two unknown nodes compare as equivalent, but neither matches a recorded loop, so looking one
    // up in the tree finds nothing.
    return position(a) < position(b);
}

// The comparator keeps the address of positions_ and reads it live. A copy of the tree carries the
// same pointer, so its order holds only while this analysis exists.
LoopAnalysis::LoopAnalysis(StructuredVELK& function)
    : Analysis(function), loop_tree_(DFSLoopComparator(&positions_)) {}

void LoopAnalysis::run(AnalysisManager&) {
    loops_.clear();
    positions_.clear();
    // Clearing compares no keys, so the tree can be emptied after the positions its order depends
    // on.
    loop_tree_.clear();
    children_.clear();
    loop_infos_.clear();
    side_effects_.clear();
    sole_body_child_.clear();
    collect(function_.root(), nullptr, nullptr);
    summarise();
}

void LoopAnalysis::add_loop(scf::ControlFlowNode* loop, scf::ControlFlowNode* enclosing_loop) {
    // The position goes in first: the tree's order rests on it. A new loop comes last in that
    // order, so it goes in at the end of the tree without a search.
    if (positions_.try_emplace(loop, loops_.size()).second) {
        loops_.push_back(loop);
        children_[enclosing_loop].push_back(loop);
        loop_tree_.emplace_hint(loop_tree_.end(), loop, enclosing_loop);
    } else {
        // A loop met again keeps its first position, so its key still sorts to the same place and
        // only the parent changes.
        loop_tree_[loop] = enclosing_loop;
    }
}

// Adds to the tables without clearing them and makes no summaries, so loop_info answers as before.
// Given an enclosing loop, this walk marks no side effects; given null, a For or While it finds
// outermost can still be marked.
void LoopAnalysis::run(scf::ControlFlowNode& node, scf::ControlFlowNode* enclosing_loop) {
    collect(node, enclosing_loop, nullptr);
}

void LoopAnalysis::collect(scf::ControlFlowNode& node, scf::ControlFlowNode* enclosing_loop,
                           scf::ControlFlowNode* effects_of) {
    // Each loop body is walked first in, first out, and a loop's body at once, before the rest
    // of the queue it was found in. The queues share one vector: a body's queue is the tail
    // that its walk appends, dropped again when that walk ends, which leaves the queue around
    // it as it was. A frame stands for one body being walked; no call nests per loop level.
    struct Frame {
        std::size_t begin;  // where the body's queue starts in work
        std::size_t next;   // the next node to take
        scf::ControlFlowNode* enclosing_loop;
        scf::ControlFlowNode* effects_of;
    };
    std::vector<scf::ControlFlowNode*> work{&node};
    std::vector<Frame> frames{{0, 0, enclosing_loop, effects_of}};
    const auto enter = [&](scf::ControlFlowNode* loop, scf::Sequence& body) {
        const Frame& around = frames.back();
        add_loop(loop, around.enclosing_loop);
        // Everything needed from the surrounding frame is read before the push below, which may
        // move the frames and leave the reference dangling.
        scf::ControlFlowNode* effects = effects_below(loop, around.enclosing_loop, around.effects_of);
        // The single node is noted whatever its kind; summarise later checks whether it is the
        // nested loop itself.
        if (body.size() == 1) sole_body_child_[loop] = &body.at(0).first;
        // The new queue starts at the current end of work, so the body pushed next is its first
        // entry.
        frames.push_back({work.size(), work.size(), loop, effects});
        work.push_back(&body);
    };
    // Example: the root holds an if-else with loop A in its case, then loop B with loop C in its
    // body. The if-else only queues its case behind B; B is entered, its body leads to C, and both
    // queues are dropped before the case is taken. The order is B, C, A.
    while (!frames.empty()) {
        Frame& frame = frames.back();
        // Inner walks have cut work back to their own start by now, so its end is again the end of
        // this body's queue.
        if (frame.next == work.size()) {
            work.resize(frame.begin);
            frames.pop_back();
            continue;
        }
        // The index advances before the node is handled, because entering a loop grows frames and
        // may invalidate this reference.
        scf::ControlFlowNode* current = work[frame.next++];
        if (auto* sequence = dynamic_cast<scf::Sequence*>(current)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) work.push_back(&sequence->at(i).first);
        } else if (auto* block = dynamic_cast<scf::Block*>(current)) {
            // Once the loop is marked, the cheaper lookup spares scanning the data flow of its
            // remaining blocks.
            if (frame.effects_of && !side_effects_.contains(frame.effects_of) && has_side_effect(*block)) {
                side_effects_.insert(frame.effects_of);
            }
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(current)) {
            enter(loop, loop->root());
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(current)) {
            for (std::size_t i = 0; i < if_else->size(); ++i) work.push_back(&if_else->at(i).first);
        } else if (auto* while_loop = dynamic_cast<scf::While*>(current)) {
            enter(while_loop, while_loop->root());
        } else if (dynamic_cast<scf::Return*>(current)) {
            if (frame.effects_of) side_effects_.insert(frame.effects_of);
        } else if (!current || !(dynamic_cast<scf::Break*>(current) || dynamic_cast<scf::Continue*>(current))) {
            // A null node fails every cast above and ends here too. Break and Continue pass
            // silently, since they hold no loops and count as no effect.
            throw std::runtime_error("Unsupported control flow node type");
        }
    }
}

scf::ControlFlowNode* LoopAnalysis::effects_below(scf::ControlFlowNode* loop, scf::ControlFlowNode* enclosing_loop,
                                                  scf::ControlFlowNode* effects_of) const {
    // An outermost For or While collects the effects of its body; a Map's body never counts.
    if (dynamic_cast<scf::Map*>(loop)) return nullptr;
    // For an outer For A holding For B, B passes A on, so effects in B are charged to A. With a
    // Map between them, the Map yields null and B inherits it, so nothing in B marks A.
    return enclosing_loop ? effects_of : loop;
}

bool LoopAnalysis::has_side_effect(const scf::Block& block) {
    // Only library nodes can report an effect; a block of other nodes answers false whatever it
    // writes.
    for (const data_flow::DataFlowNode& node : block.dataflow().nodes()) {
        const auto* library_node = dynamic_cast<const data_flow::LibraryNode*>(&node);
        if (library_node && library_node->side_effect()) return true;
    }
    return false;
}

scf::StructuredLoop* LoopAnalysis::find_loop_by_indvar(const std::string& name) {
    // If several loops share the name, the first one entered wins, which for nested loops is the
    // outer one.
    for (scf::ControlFlowNode* node : loops_) {
        auto* loop = dynamic_cast<scf::StructuredLoop*>(node);
        if (loop && loop->indvar()->get_name() == name) return loop;
    }
    return nullptr;
}

scf::ControlFlowNode* LoopAnalysis::parent_loop(scf::ControlFlowNode* node) const {
    return loop_tree_.at(node);
}

std::vector<scf::ControlFlowNode*> LoopAnalysis::outermost_loops() const { return children(nullptr); }

bool LoopAnalysis::is_outermost_loop(scf::ControlFlowNode* node) const {
    const auto it = loop_tree_.find(node);
    // A node that is no loop answers false here, whereas parent_loop throws for it.
    return it != loop_tree_.end() && it->second == nullptr;
}

std::vector<scf::ControlFlowNode*> LoopAnalysis::outermost_maps() const {
    std::vector<scf::ControlFlowNode*> result;
    for (const auto& [loop, parent] : loop_tree_) {
        if (!dynamic_cast<scf::Map*>(loop)) continue;
        bool inside_map = false;
        // The climb ends at the null parent of an outermost loop. Each loop on the way must be in
        // the tree itself, or at throws. In For > Map A > For > Map B, A is kept and B dropped.
        for (scf::ControlFlowNode* outer = parent; outer; outer = loop_tree_.at(outer)) {
            if (dynamic_cast<scf::Map*>(outer)) {
                inside_map = true;
                break;
            }
        }
        if (!inside_map) result.push_back(loop);
    }
    return result;
}

std::vector<scf::ControlFlowNode*> LoopAnalysis::children(scf::ControlFlowNode* node) const {
    const auto it = children_.find(node);
    // add_loop creates an entry only when it adds a child, so a missing entry means no nested
    // loops and a stored list is never empty.
    return it == children_.end() ? std::vector<scf::ControlFlowNode*>{} : it->second;
}

std::vector<scf::ControlFlowNode*> LoopAnalysis::children(scf::ControlFlowNode* node,
                                                          const LoopTree& tree) {
    std::vector<scf::ControlFlowNode*> result;
    // Scans the whole tree on each call. The result follows the key order, which is address order
    // for a tree whose comparator has no positions.
    for (const auto& [loop, parent] : tree) {
        if (parent == node) result.push_back(loop);
    }
    return result;
}

namespace {

// Extends each child's paths at the front with node, recursing once per nesting level. If A holds
// B and C, and B holds D, the paths of A are A B D and A C. The caller's function decides where
// the children come from.
template <class Children>
std::list<std::vector<scf::ControlFlowNode*>> paths_below(scf::ControlFlowNode* node,
                                                         const Children& children_of) {
    std::list<std::vector<scf::ControlFlowNode*>> result;
    const std::vector<scf::ControlFlowNode*> children = children_of(node);
    if (children.empty()) {
        // A node without children, even one that is no loop, still gives one path holding just
        // itself.
        result.push_back({node});
        return result;
    }
    for (scf::ControlFlowNode* child : children) {
        for (auto& path : paths_below(child, children_of)) {
            path.insert(path.begin(), node);
            result.push_back(std::move(path));
        }
    }
    return result;
}

}  // namespace

std::list<std::vector<scf::ControlFlowNode*>> LoopAnalysis::loop_tree_paths(
    scf::ControlFlowNode* node) const {
    return paths_below(node, [this](scf::ControlFlowNode* n) { return children(n); });
}

std::list<std::vector<scf::ControlFlowNode*>> LoopAnalysis::loop_tree_paths(
    scf::ControlFlowNode* node, const LoopTree& tree) {
    return paths_below(node, [&tree](scf::ControlFlowNode* n) { return children(n, tree); });
}

LoopAnalysis::LoopSet LoopAnalysis::descendants(scf::ControlFlowNode* node) const {
    LoopSet result;
    std::vector<scf::ControlFlowNode*> queue{node};
    // The queue grows during the loop, so it is read by index; node seeds the queue but is not put
    // in the result.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        scf::ControlFlowNode* current = queue[next];
        const auto it = children_.find(current);
        if (it == children_.end()) continue;
        for (scf::ControlFlowNode* child : it->second) {
            if (result.insert(child)) queue.push_back(child);
        }
    }
    return result;
}

LoopInfo LoopAnalysis::loop_info(scf::ControlFlowNode* node) const {
    const auto it = loop_infos_.find(node);
    return it == loop_infos_.end() ? LoopInfo{} : it->second;
}

// Needs the finished tables of collect. Nests are numbered from 0 in visit order, and only
// outermost loops get a record.
void LoopAnalysis::summarise() {
    std::int32_t index = 0;
    for (scf::ControlFlowNode* outermost : outermost_loops()) {
        LoopInfo info;
        info.loopnest_index = index++;
        info.element_id = outermost->element_id();

        // The nest breadth first, each loop with the number of loops from the outermost down
        // to it: the longest path is the deepest loop's.
        std::vector<std::pair<scf::ControlFlowNode*, std::size_t>> nest{{outermost, 1}};
        for (std::size_t next = 0; next < nest.size(); ++next) {
            // The pair is copied, since emplace_back below may move the elements of nest.
            const auto [loop, depth] = nest[next];
            info.max_depth = std::max(info.max_depth, depth);
            if (const auto it = children_.find(loop); it != children_.end()) {
                for (scf::ControlFlowNode* child : it->second) nest.emplace_back(child, depth + 1);
            }
        }
        info.num_loops = nest.size();

        info.is_perfectly_nested = true;
        // Follows the chain of single nested loops downwards. A loop with no loop inside ends it
        // successfully, however many other nodes its body has, so a lone loop counts as perfectly
        // nested.
        for (scf::ControlFlowNode* current = outermost;;) {
            const auto found = children_.find(current);
            if (found == children_.end()) break;
            const std::vector<scf::ControlFlowNode*>& inner = found->second;
            const auto sole = sole_body_child_.find(current);
            // The nested loop must be the body's only node. A second statement beside it, or an
            // if-else or inner sequence around it, breaks the perfect nest.
            if (inner.size() > 1 || sole == sole_body_child_.end() || sole->second != inner.front()) {
                info.is_perfectly_nested = false;
                break;
            }
            current = inner.front();
        }

        for (const auto& [loop, depth] : nest) {
            // A Map is a StructuredLoop as well, so it must be tested first or it would be counted
            // as a For.
            if (dynamic_cast<scf::Map*>(loop)) {
                ++info.num_maps;
            } else if (dynamic_cast<scf::StructuredLoop*>(loop)) {
                ++info.num_fors;
            } else {
                ++info.num_whiles;
            }
        }
        info.is_perfectly_parallel = info.num_loops == info.num_maps;

        if (info.is_perfectly_parallel && info.is_perfectly_nested) {
            info.is_elementwise = std::all_of(nest.begin(), nest.end(), [](const auto& entry) {
                auto* loop = dynamic_cast<scf::StructuredLoop*>(entry.first);
                // No assumptions are passed, so contiguity has to follow from the update alone,
                // unlike in is_contiguous below.
                return loop && symbolic::series::is_contiguous(loop->update(), loop->indvar(), {});
            });
        }

        info.has_side_effects = side_effects_.contains(outermost);
        loop_infos_[outermost] = info;
    }
}

// Both operand orders are tried, as the sum may list the constant first. With i + 4 the answer is
// 4; i + N has no integer operand, 2*i + 1 has no operand equal to i, and i + N + 1 has three
// operands, so all of these answer empty.
Expression LoopAnalysis::stride(scf::StructuredLoop* loop) {
    const Expression update = loop->update();
    if (!symcore::is_a<symcore::Add>(*update)) return Expression();
    const auto args = update->get_args();
    if (args.size() != 2) return Expression();
    const Expression indvar = loop->indvar();
    if (symbolic::eq(args[0], indvar) && symcore::is_a<symcore::Integer>(*args[1])) return args[1];
    if (symbolic::eq(args[1], indvar) && symcore::is_a<symcore::Integer>(*args[0])) return args[0];
    return Expression();
}

bool LoopAnalysis::is_monotonic(scf::StructuredLoop* loop, AssumptionsAnalysis& assumptions_analysis) {
    return assumptions_analysis.counts_up(*loop);
}

bool LoopAnalysis::is_contiguous(scf::StructuredLoop* loop, AssumptionsAnalysis& assumptions_analysis) {
    const symbolic::AssumptionMap& assumptions = assumptions_analysis.get(*loop, true);
    return symbolic::series::is_contiguous(loop->update(), loop->indvar(), assumptions) &&
           assumptions_analysis.counts_up(*loop);
}

Expression LoopAnalysis::canonical_bound(scf::StructuredLoop* loop,
                                         AssumptionsAnalysis& assumptions_analysis) {
    // A limit on the right side is an upper bound only if the variable climbs towards it.
    if (!is_monotonic(loop, assumptions_analysis)) return Expression();
    symbolic::CNF clauses;
    try {
        clauses = symbolic::conjunctive_normal_form(loop->condition());
    } catch (const std::runtime_error&) {
        return Expression();
    } catch (const symbolic::CNFException&) {
        return Expression();  // no answer, like any other undecidable condition
    }
    if (clauses.empty()) return Expression();
    Expression bound;
    for (const auto& clause : clauses) {
        // Each clause must hold by itself. A clause with alternatives, such as i < N or i < M,
        // gives no single limit and ends the search.
        if (clause.size() != 1) return Expression();
        const symbolic::Condition& literal = clause.front();
        const auto* relation = dynamic_cast<const symcore::Relational*>(literal.get());
        if (!relation || !symbolic::eq(relation->get_arg1(), loop->indvar())) return Expression();
        // A right side that moves with the variable bounds nothing.
        if (symbolic::uses(relation->get_arg2(), loop->indvar())) return Expression();
        Expression candidate;
        if (symcore::is_a<symcore::StrictLessThan>(*literal)) {
            candidate = relation->get_arg2();
        } else if (symcore::is_a<symcore::LessThan>(*literal)) {
            // Over integers i <= e is i < e + 1, so i <= 9 gives the exclusive bound 10.
            candidate = symbolic::add(relation->get_arg2(), symbolic::one());
        } else {
            // Any other relation, such as i != N, discards the whole answer, including bounds
            // taken from earlier clauses.
            return Expression();
        }
        // All clauses must hold, so the tightest limit wins: i < N and i <= M give min(N, M + 1).
        bound = bound.is_null() ? candidate : symbolic::min(bound, candidate);
    }
    return bound;
}

}  // namespace velk::analysis
