/*
 * Decides whether a loop's accesses to one container can be redirected to a local copy, and
 * rewrites the loop accordingly. The checks and both rewrites share find_staging, which reduces
 * the loop body to a single subset, a single base type and the access nodes to redirect.
 * can_be_applied has to succeed first on the same object and an unchanged function: it chooses the
 * array or scalar form through requires_array_, and the rewrites dereference optionals that its
 * tests have shown to be filled. Each rewrite adds the copies around the loop, then retargets the
 * memlets and renames the container inside the loop.
 */
#include "transformations/out_local_storage.h"

#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "analysis/scope_analysis.h"
#include "analysis/unconditional_elements.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "passes/dead_cfg_elimination.h"
#include "passes/sequence_fusion.h"
#include "transformations/loop_hazards.h"
#include "transformations/transformation_description.h"
#include "types/array.h"
#include "types/scalar.h"
#include "types/utils.h"

namespace velk {

namespace scf = structured_control_flow;

namespace {

// indvar < bound: the distance from init when it is an integer constant; a clause of any other
// form reports that it is no strict less-than through `stop`.
symbolic::Expression clause_count(const scf::StructuredLoop& loop, const symbolic::Condition& clause,
                                  bool& stop) {
    // Only this test raises stop: i <= 9 ends the search in a conjunction, while the two empty
    // results below let the next clause be tried.
    if (!symcore::is_a<symcore::StrictLessThan>(*clause)) {
        stop = true;
        return {};
    }
    const auto& relation = symcore::down_cast<symcore::Relational>(*clause);
    // A strict less-than about something else, such as N < i or j < 4, says nothing about the
    // upper bound of indvar.
    if (!symbolic::eq(relation.get_arg1(), loop.indvar())) return {};
    // The subtraction is symbolic, so common terms can cancel: init 2 with bound 10 gives 8, and
    // init N with bound N + 4 gives 4. From init 0, i < N leaves N, which is no integer and yields
    // an empty result.
    const symbolic::Expression count = symbolic::sub(relation.get_arg2(), loop.init());
    if (!symcore::is_a<symcore::Integer>(*count)) return {};
    return count;
}

}  // namespace

// The stride plays no part, so this is a distance and not the number of steps: from 0 to 10 by 3
// it is 10, though the body runs four times. It can be zero or negative (init 5, bound 3 gives
// -2), so callers must test the sign.
symbolic::Expression get_iteration_count(scf::StructuredLoop& loop) {
    const symbolic::Condition condition = loop.condition();
    if (symcore::is_a<symcore::And>(*condition)) {
        for (const auto& clause : symcore::down_cast<symcore::And>(*condition).get_container()) {
            bool stop = false;
            symbolic::Expression count = clause_count(loop, clause, stop);
            if (stop) return {};
            // One constant clause suffices because every clause must hold for the loop to go on:
            // with i < N and i < 10 from 0, the loop never gets past 10 whatever N is.
            if (!count.is_null()) return count;
        }
        return {};
    }
    bool stop = false;
    // The stop flag is not read here, since without further clauses both kinds of failure mean an
    // empty result.
    return clause_count(loop, condition, stop);
}

namespace transformations {

namespace {

using data_flow::AccessNode;
using data_flow::Memlet;

// The accesses of the staged container in the loop body: one subset S and one base type T on
// every memlet, each a plain copy between an access node and a tasklet.
struct Staging {
    std::vector<AccessNode*> nodes;
    symbolic::Subset subset;
    const types::IType* base_type = nullptr;
};

// Returns pointers to the graph's own memlets, so the rewrites can change them in place. A node
// that is written and then read contributes edges from both directions.
std::vector<Memlet*> memlets_of(AccessNode& node) {
    std::vector<Memlet*> result;
    data_flow::DataFlowGraph& graph = node.get_parent();
    for (Memlet& memlet : graph.in_edges(node)) result.push_back(&memlet);
    for (Memlet& memlet : graph.out_edges(node)) result.push_back(&memlet);
    return result;
}

// Compares dimension by dimension in order, so [i, j] and [j, i] differ, as do subsets of
// different length.
bool same_subset(const symbolic::Subset& a, const symbolic::Subset& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!symbolic::eq(a[i], b[i])) return false;
    }
    return true;
}

// Nullopt when some use of the container in the body is not such a copy, or runs only on some
// iterations.
std::optional<Staging> find_staging(const scf::StructuredLoop& loop, const std::string& container,
                                    analysis::Users& users) {
    analysis::UsersView view(users, loop.root());
    const analysis::UserList uses = view.uses(container);
    if (uses.empty()) return std::nullopt;
    // Computed once for the whole body; each use's scope is then looked up in it.
    const std::unordered_set<const Element*> every_iteration =
        analysis::unconditional_elements(loop.root());

    Staging staging;
    std::unordered_set<const AccessNode*> seen;
    for (analysis::User* use : uses) {
        if (use->use() != analysis::Use::READ && use->use() != analysis::Use::WRITE) {
            return std::nullopt;
        }
        auto* node = dynamic_cast<AccessNode*>(use->element());
        // A use that is not tied to an access node, for example a symbol in an expression, has no
        // memlet to redirect and makes the staging fail.
        if (!node || dynamic_cast<data_flow::ConstantNode*>(node)) return std::nullopt;
        if (!every_iteration.contains(analysis::Users::scope(use))) return std::nullopt;
        // A node can be reported once as a read and once as a write; its memlets need checking,
        // and later rewriting, only once.
        if (!seen.insert(node).second) continue;
        staging.nodes.push_back(node);
        for (Memlet* memlet : memlets_of(*node)) {
            // The node may be at either end of the memlet, and the opposite end is the one that
            // must be a tasklet.
            const data_flow::DataFlowNode& other =
                &memlet->src() == node ? memlet->dst() : memlet->src();
            if (memlet->type() != data_flow::MemletType::Computational ||
                !dynamic_cast<const data_flow::Tasklet*>(&other)) {
                return std::nullopt;
            }
            // The first memlet fixes S and T, and the others must match. A[i] = A[i] + 1 passes
            // with [i] twice; A[i] = A[i + 1] fails, because one local element per iteration
            // cannot stand for two places.
            if (!staging.base_type) {
                staging.subset = memlet->subset();
                staging.base_type = &memlet->base_type();
            } else if (!same_subset(memlet->subset(), staging.subset) ||
                       !(memlet->base_type() == *staging.base_type)) {
                return std::nullopt;
            }
        }
    }
    // Still null when none of the nodes has a memlet, in which case there is no subset to copy.
    if (!staging.base_type) return std::nullopt;
    return staging;
}

// The scalar kind of the element the staging copies; nullopt when the element is no scalar
// (a Pointer(Array(Float, 4)) at [i] is four floats).
std::optional<types::PrimitiveType> element_kind(const Function& function, const Staging& staging) {
    // A subset that does not fit the base type makes inference throw; that becomes a refusal here
    // instead of aborting the check.
    try {
        const types::IType& element = types::infer_type(function, *staging.base_type, staging.subset);
        if (element.type_id() != types::TypeID::Scalar) return std::nullopt;
        return element.primitive_type();
    } catch (const InvalidVELKException&) {
        return std::nullopt;
    }
}

symbolic::SymbolSet symbols_of(const symbolic::Subset& subset) {
    symbolic::SymbolSet result;
    for (const auto& index : subset) {
        for (const auto& symbol : symbolic::atoms(index)) result.insert(symbol);
    }
    return result;
}

// The induction variable is normally among these, as the condition and the update mention it.
symbolic::SymbolSet header_symbols(const scf::StructuredLoop& loop) {
    symbolic::SymbolSet result;
    for (const symbolic::Expression& part :
         {loop.init(), symbolic::Expression(loop.condition()), loop.update()}) {
        for (const auto& symbol : symbolic::atoms(part)) result.insert(symbol);
    }
    return result;
}

bool names_any(const symbolic::SymbolSet& symbols, const std::string& name) {
    for (const auto& symbol : symbols) {
        if (symbol->get_name() == name) return true;
    }
    return false;
}

// can_be_applied returns false for the same situation, so the exception concerns callers that
// apply without asking first.
scf::Sequence& parent_of(scf::StructuredLoop& loop, analysis::AnalysisManager& analysis_manager) {
    auto* parent = dynamic_cast<scf::Sequence*>(
        analysis_manager.get<analysis::ScopeAnalysis>().parent_scope(&loop));
    if (!parent) throw InvalidVELKException("OutLocalStorage: Parent of loop must be a Sequence!");
    return *parent;
}

// An assign tasklet copying src[src_subset] into dst[dst_subset] in a new graph of block.
void add_copy(builder::StructuredVELKBuilder& builder, scf::Block& block, const std::string& src,
              const symbolic::Subset& src_subset, const types::IType& src_type,
              const std::string& dst, const symbolic::Subset& dst_subset,
              const types::IType& dst_type) {
    AccessNode& in = builder.add_access(block, src);
    AccessNode& out = builder.add_access(block, dst);
    // The connector names must agree with those given to the two memlets below.
    data_flow::Tasklet& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    builder.add_computational_memlet(block, in, tasklet, "_in", src_subset, src_type);
    builder.add_computational_memlet(block, tasklet, "_out", out, dst_subset, dst_type);
}

}  // namespace

// Keeps a reference to the loop, which therefore has to outlive this object.
OutLocalStorage::OutLocalStorage(scf::StructuredLoop& loop, std::string container)
    : loop_(loop), container_(std::move(container)) {}

bool OutLocalStorage::can_be_applied(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager) {
    // Reset before the first refusal, so that an object asked again does not start from its
    // previous answer.
    requires_array_ = false;
    const Function& function = builder.subject();
    if (!function.exists(container_)) return false;
    auto& users = analysis_manager.get<analysis::Users>();
    const std::optional<Staging> staging = find_staging(loop_, container_, users);
    if (!staging || !element_kind(function, *staging)) return false;

    // An alias made anywhere could reach the container behind the local copy's back.
    if (!users.views(container_).empty()) return false;
    const Jumps jumps = jumps_in(loop_.root());
    if (jumps.breaks || jumps.any_return()) return false;

    // The copies evaluate S before and after the loop: nothing in the loop may change it.
    analysis::UsersView view(users, loop_.root());
    // Includes the induction variable when S depends on it. The view used below covers the body
    // only, and a write there, such as j += 1 with A[j], would make copy-in and copy-out address
    // different elements.
    const symbolic::SymbolSet indices = symbols_of(staging->subset);
    for (const auto& symbol : indices) {
        const std::string& name = symbol->get_name();
        if (!view.writes(name).empty() || !view.moves(name).empty()) return false;
    }
    // The copies re-evaluate the header (the copy loops, or the scalar copies' guard): the
    // body must leave it alone.
    const symbolic::SymbolSet header = header_symbols(loop_);
    // With i < n and n staged, the loop would test its own local copy while the copies around it
    // test the original.
    if (names_any(header, container_)) return false;
    if (header_reads_changes_of(loop_, loop_.root(), users)) return false;

    // Decided by the symbols in S alone: A[i + 1] needs an array, whereas A[j] and A[0] get by
    // with a scalar.
    requires_array_ = names_any(indices, loop_.indvar()->get_name());

    // The loop's own transition runs before the copy-out: it must not move S, the header or the
    // staged value.
    const auto* parent = dynamic_cast<const scf::Sequence*>(
        analysis_manager.get<analysis::ScopeAnalysis>().parent_scope(&loop_));
    if (!parent) return false;
    // The assignments stored with the loop in its parent sequence. Besides changing S or the
    // header, they could read the container, and would then see the value from before the
    // copy-out.
    const scf::Transition& transition = parent->at(parent->index(loop_)).second;
    for (const auto& [symbol, value] : transition.assignments()) {
        const std::string& name = symbol->get_name();
        if (name == container_ || indices.contains(symbol) || header.contains(symbol) ||
            symbolic::uses(value, container_)) {
            return false;
        }
    }

    // The name depends on the container alone, so a second staging of the same container is
    // refused for as long as the first local one exists.
    const std::string local = prefix + container_;
    if (function.exists(local)) return false;
    if (!requires_array_) return true;

    // One element per iteration, from the start upwards: the loop must count up by a positive
    // constant to a bound at a constant distance.
    if (function.exists(prefix + loop_.indvar()->get_name())) return false;
    const symbolic::Expression stride = analysis::LoopAnalysis::stride(&loop_);
    if (stride.is_null() || !symcore::down_cast<symcore::Integer>(*stride).is_positive()) {
        return false;
    }
    const symbolic::Expression count = get_iteration_count(loop_);
    if (count.is_null() || !symcore::down_cast<symcore::Integer>(*count).is_positive()) {
        return false;
    }
    // The limit is inclusive: 8192 doubles take 65536 bytes and pass, 8193 take 65544 and do not.
    // A size that cannot be shown to fit counts as too large.
    const symbolic::Expression bytes = symbolic::mul(
        count, types::get_type_size(types::Scalar(*element_kind(function, *staging)), false));
    return symbolic::is_true(
        symbolic::Le(bytes, symbolic::integer(static_cast<std::int64_t>(max_local_array_bytes))));
}

// Relies on requires_array_ from can_be_applied; without that call it is still false and the
// scalar form would be taken even for A[i].
void OutLocalStorage::apply(builder::StructuredVELKBuilder& builder,
                            analysis::AnalysisManager& analysis_manager) {
    if (requires_array_) {
        apply_array(builder, analysis_manager);
    } else {
        apply_scalar(builder, analysis_manager);
    }
    analysis_manager.invalidate_all();
    // Tidy what the copies left around the loop, until neither finds more.
    passes::DeadCFGElimination dead_cfg;
    passes::SequenceFusion sequence_fusion;
    // Both passes run in every round, since removing an empty part may bring sequences together
    // and fusing may expose more to remove.
    while (true) {
        const bool removed = dead_cfg.run(builder, analysis_manager, false);
        const bool fused = sequence_fusion.run(builder, analysis_manager, false);
        if (!removed && !fused) break;
    }
}

void OutLocalStorage::apply_array(builder::StructuredVELKBuilder& builder,
                                  analysis::AnalysisManager& analysis_manager) {
    scf::Sequence& parent = parent_of(loop_, analysis_manager);
    // Collected before the copies are added, so the nodes to redirect are exactly those of the
    // loop body.
    const Staging staging = *find_staging(loop_, container_, analysis_manager.get<analysis::Users>());
    // The staging only points to a type obtained from a memlet, and those memlets receive another
    // type further down; the clone is independent of them.
    const std::unique_ptr<types::IType> base_type = staging.base_type->clone();
    const types::Scalar element(*element_kind(builder.subject(), staging));

    const std::string local = prefix + container_;
    // Sized by distance, so a stride above 1 leaves gaps: from 0 to 10 by 3 there are 10 elements,
    // of which 0, 3, 6 and 9 are used.
    const types::Array local_type(element, get_iteration_count(loop_));
    builder.add_container(local, local_type);
    const symbolic::Symbol indvar = loop_.indvar();
    // The copy loops count with a variable of their own, so the copy-out does not disturb the
    // value the loop leaves in its induction variable. They run one after the other and can share
    // it.
    const symbolic::Symbol k = symbolic::symbol(prefix + indvar->get_name());
    builder.add_container(k->get_name(),
                          types::Scalar(builder.subject().type(indvar->get_name()).primitive_type()));

    const symbolic::Expression init = loop_.init();
    const symbolic::Condition condition = symbolic::subs(loop_.condition(), indvar, k);
    const symbolic::Expression update = symbolic::subs(loop_.update(), indvar, k);
    symbolic::Subset subset_k;
    for (const auto& index : staging.subset) subset_k.push_back(symbolic::subs(index, indvar, k));
    // Shifts the range to start at zero: with init 2 and bound 10, k runs from 2 to 9 and the
    // local index from 0 to 7, within the 8 elements declared.
    const symbolic::Subset local_k = {symbolic::sub(k, init)};

    scf::For& copy_in = builder.add_for_before(parent, loop_, k, condition, init, update,
                                               Assignments(), loop_.debug_info());
    add_copy(builder, builder.add_block(copy_in.root()), container_, subset_k, *base_type, local,
             local_k, local_type);
    // Same header and stride as the copy-in, so it writes back just the elements that were filled,
    // including those the body only read.
    scf::For& copy_out = builder.add_for_after(parent, loop_, k, condition, init, update,
                                               Assignments(), loop_.debug_info());
    add_copy(builder, builder.add_block(copy_out.root()), local, local_k, local_type, container_,
             subset_k, *base_type);

    // The same offset as in the copies, so iteration i finds the element copied for k = i.
    const symbolic::Subset local_i = {symbolic::sub(indvar, init)};
    for (AccessNode* node : staging.nodes) {
        for (Memlet* memlet : memlets_of(*node)) {
            memlet->set_subset(local_i);
            memlet->set_base_type(local_type);
        }
    }
    // Limited to the loop, so the copies outside it keep naming the original container. The
    // memlets above have already been given the local subset and type that go with the new name.
    loop_.replace(symbolic::symbol(container_), symbolic::symbol(local));
}

// S names no induction variable here, so it denotes one element for the whole loop and can be
// evaluated outside it unchanged.
void OutLocalStorage::apply_scalar(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager& analysis_manager) {
    scf::Sequence& parent = parent_of(loop_, analysis_manager);
    const Staging staging = *find_staging(loop_, container_, analysis_manager.get<analysis::Users>());
    const std::unique_ptr<types::IType> base_type = staging.base_type->clone();
    const types::Scalar local_type(*element_kind(builder.subject(), staging));

    const std::string local = prefix + container_;
    builder.add_container(local, local_type);

    // A loop that may not run must not touch S either (it may lie out of bounds exactly then):
    // both copies then go under the loop's first test, which the loop and its transition leave
    // unchanged.
    const symbolic::Condition first_test =
        symbolic::subs(loop_.condition(), loop_.indvar(), loop_.init());
    const bool runs = symbolic::is_true(first_test);
    scf::Block& copy_in =
        runs ? builder.add_block_before(parent, loop_, Assignments(), loop_.debug_info())
             : builder.add_block(builder.add_case(
                   builder.add_if_else_before(parent, loop_, Assignments(), loop_.debug_info()),
                   first_test, loop_.debug_info()));
    // The empty subset addresses the local scalar itself.
    add_copy(builder, copy_in, container_, staging.subset, *base_type, local, {}, local_type);
    scf::Block& copy_out =
        runs ? builder.add_block_after(parent, loop_, Assignments(), loop_.debug_info())
             : builder.add_block(builder.add_case(
                   builder.add_if_else_after(parent, loop_, Assignments(), loop_.debug_info()),
                   first_test, loop_.debug_info()));
    add_copy(builder, copy_out, local, {}, local_type, container_, staging.subset, *base_type);

    for (AccessNode* node : staging.nodes) {
        for (Memlet* memlet : memlets_of(*node)) {
            // The indices of S move entirely to the two copies; inside the loop the scalar takes
            // none.
            memlet->set_subset({});
            memlet->set_base_type(local_type);
        }
    }
    loop_.replace(symbolic::symbol(container_), symbolic::symbol(local));
}

void OutLocalStorage::to_json(nlohmann::json& description) const {
    // Tested before anything is written, so a refused loop leaves the description as it was.
    if (!description::loop_type(loop_)) {
        throw std::runtime_error(description::unsupported_loop_message(loop_));
    }
    description["transformation_type"] = name();
    description::write_loop(description, "0", loop_);
    description["container"] = container_;
}

// The chosen form is not part of the description, so the result must go through can_be_applied
// before apply.
OutLocalStorage OutLocalStorage::from_json(builder::StructuredVELKBuilder& builder,
                                           const nlohmann::json& description,
                                           LoopsById* loops) {
    const std::uint64_t id = description::loop_id(description, "0");
    std::string container = description::required(description, "container").get<std::string>();
    return OutLocalStorage(description::find_loop(builder, id, loops), std::move(container));
}

}  // namespace transformations
}  // namespace velk
