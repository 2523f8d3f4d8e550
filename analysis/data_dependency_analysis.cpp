/*
 * Finds which definitions of a container reach which uses, and which containers carry a dependence
 * between the iterations of a loop. A recursive walk passes a Region along: open definitions may
 * still be read, closed ones have ended, and undefined uses may read a value from before the
 * region. Loop and branch bodies are walked into a Region of their own, which is then merged into
 * the surrounding one. Array work can be put off: run may leave arrays, and run_loops whole loop
 * nests, until a question needs them. Symbolic tests are remembered in Answers, since many users
 * share the same subsets.
 */
#include "analysis/data_dependency_analysis.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "analysis/alias_analysis.h"
#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/dominance_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/unconditional_elements.h"
#include "analysis/users.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "symbolic/maps.h"
#include "symbolic/sets.h"

namespace velk::analysis {

namespace scf = structured_control_flow;
using symbolic::AssumptionMap;
using symbolic::Subset;

namespace {

// Built on the first call and kept, because visit_block compares the name of its access nodes with
// it.
const std::string& nullptr_name() {
    static const std::string name = symbolic::__nullptr__()->get_name();
    return name;
}

// One matching memlet is enough, whatever the other edges are. visit_block then records no plain
// write (for in-edges) or read (for out-edges) of that access node.
bool any_memlet_of(const auto& memlets, data_flow::MemletType first, data_flow::MemletType second) {
    for (const data_flow::Memlet& memlet : memlets) {
        if (memlet.type() == first || memlet.type() == second) return true;
    }
    return false;
}

// Every symbol of the subsets is marked constant in the map: it keeps its value within the scope.
bool all_constant(const std::vector<Subset>& subsets, const AssumptionMap& assumptions) {
    // A null index or a symbol without an assumption counts as changing, so doubt gives false. No
    // subsets at all give true. With i marked constant and no entry for k, A[i + 1] passes and A[i
    // + k] fails.
    for (const Subset& subset : subsets) {
        for (const auto& index : subset) {
            if (index.is_null()) return false;
            for (const symbolic::Symbol& s : symbolic::atoms(index)) {
                const auto it = assumptions.find(s);
                if (it == assumptions.end() || !it->second.constant()) return false;
            }
        }
    }
    return true;
}

// A null index matches nothing here, not even another null, because covers takes equality as proof
// that two accesses name the same elements. same_subsets, which only groups users, treats two
// nulls as equal.
bool same_expressions(const Subset& a, const Subset& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].is_null() || b[k].is_null() || !symbolic::eq(a[k], b[k])) return false;
    }
    return true;
}

// The definition runs whenever its branch does: its block, transition or loop header is among
// the branch's unconditional elements.
bool surely_runs(const User& definition, const std::unordered_set<const Element*>& unconditional) {
    // An access node is not itself looked up: its parent is the data-flow graph and the graph's
    // parent is the block, which is what the set is asked for.
    const Element* element = definition.element();
    if (const auto* access = dynamic_cast<const data_flow::AccessNode*>(element)) {
        return unconditional.contains(access->get_parent().get_parent());
    }
    if (const auto* header = dynamic_cast<const ForUser*>(&definition)) {
        // Only the header's initial write counts. The update write needs a finished iteration, and
        // the loop may have none.
        return header->is_init() && unconditional.contains(element);
    }
    return dynamic_cast<const scf::Transition*>(element) && unconditional.contains(element);
}

// Subsets that same_subsets calls equal have to hash alike, so nulls add a fixed 0. Mixing in the
// sizes tells shapes apart: two one-dimensional subsets start with 2 * 131 + 1 = 263, a single
// two-dimensional one with 1 * 131 + 2 = 133. A collision costs only an extra comparison in
// number().
std::size_t hash_of(const std::vector<Subset>& subsets) {
    std::size_t h = subsets.size();
    for (const Subset& subset : subsets) {
        h = h * 131 + subset.size();
        for (const auto& index : subset) h = h * 31 + (index.is_null() ? 0 : index->hash());
    }
    return h;
}

// Order matters: the same subsets listed in another order get another number. That loses a shared
// answer but cannot give a wrong one.
bool same_subsets(const std::vector<Subset>& a, const std::vector<Subset>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size()) return false;
        for (std::size_t d = 0; d < a[k].size(); ++d) {
            const bool null = a[k][d].is_null();
            if (null != b[k][d].is_null() || (!null && !symbolic::eq(a[k][d], b[k][d]))) return false;
        }
    }
    return true;
}

}  // namespace

// Users with equal subsets share one number; a question is the test, the loop (for the test
// across its iterations), the two maps and the two numbers.
class DataDependencyAnalysis::Answers {
public:
    // The test is part of the key, so one pair of accesses can hold an answer for each of the
    // three. Disjoint stores the opposite of what overlaps returns.
    enum class Test { Disjoint, Covers, AcrossIterations };

    // What a question needs of an ordinary user: the assumptions of its scope, with the
    // function's, and the number of its subsets.
    struct Access {
        // Compared by address in the keys, not by content. Two equal maps at different addresses
        // merely cause a test to be repeated.
        const AssumptionMap* scope;
        std::size_t number;
    };
    Access access(AnalysisManager& am, const User& user) {
        // The entry goes in empty and is filled on first sight, so the scope lookup and the
        // numbering happen once per user.
        auto [it, fresh] = accesses_.try_emplace(&user, Access{nullptr, 0});
        if (fresh) it->second = {&am.get<AssumptionsAnalysis>().get(*Users::scope(&user), true), number(user)};
        return it->second;
    }

    // Users of one kind get the same answer from every relation: one container, and for an
    // array equal subsets in one scope map, or both placeholders.
    std::size_t kind(AnalysisManager& am, const User& user, bool scalar, bool undefined) {
        const auto known = kinds_.find(&user);
        if (known != kinds_.end()) return known->second;
        // Scalars and placeholders keep number 0 and a null scope, so all scalar users of one
        // container share a kind, apart from its placeholders, which the flag separates.
        Kind key{user.container(), undefined, 0, nullptr};
        if (!scalar && !undefined) {
            const Access own = access(am, user);
            key.number = own.number;
            key.scope = own.scope;
        }
        // The size is read before the insertion, so new kinds are numbered 0, 1, 2 and so on; a
        // key already present keeps its number.
        const std::size_t result = kind_numbers_.try_emplace(std::move(key), kind_numbers_.size()).first->second;
        kinds_.emplace(&user, result);
        return result;
    }

    std::optional<bool> find(Test test, const void* loop, const AssumptionMap& first_map, std::size_t first,
                             const AssumptionMap& second_map, std::size_t second) {
        // The question is stored even when the answer is known, because remember files its answer
        // under key_. No other find may come between a failed find and its remember, so callers
        // fetch accesses and maps beforehand. The two sides are ordered: swapping them asks
        // another question.
        key_ = {test, loop, &first_map, &second_map, first, second};
        const auto it = answers_.find(key_);
        if (it == answers_.end()) return std::nullopt;
        return it->second;
    }
    // The answer to the question the last find did not know.
    bool remember(bool answer) {
        // Handing the answer back lets callers record and return in one statement.
        answers_.emplace(key_, answer);
        return answer;
    }

private:
    struct Key {
        Test test;
        const void* loop;
        const AssumptionMap* first_map;
        const AssumptionMap* second_map;
        std::size_t first;
        std::size_t second;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            std::size_t h = static_cast<std::size_t>(key.test);
            for (std::size_t part : {reinterpret_cast<std::size_t>(key.loop), reinterpret_cast<std::size_t>(key.first_map),
                                     reinterpret_cast<std::size_t>(key.second_map), key.first, key.second}) {
                // Multiplication binds tighter than the exclusive or, so each part is mixed in
                // after the earlier ones are scaled, and swapping the two sides changes the hash
                // in general.
                h = h * 1000003 ^ part;
            }
            return h;
        }
    };
    struct Kind {
        std::string container;
        bool undefined;
        std::size_t number;
        const AssumptionMap* scope;
        bool operator==(const Kind&) const = default;
    };
    struct KindHash {
        std::size_t operator()(const Kind& kind) const {
            return std::hash<std::string>()(kind.container) * 31 + kind.number * 7 +
                   reinterpret_cast<std::size_t>(kind.scope) + (kind.undefined ? 1 : 0);
        }
    };

    // Gives the subsets a number that stands for them in the keys: the index of an equal entry in
    // distinct_, or of a new one at its end. Entries are only appended, so a number stays valid as
    // long as this object. The hash narrows the search and same_subsets decides.
    std::size_t number(const User& user) {
        const std::vector<Subset>& subsets = user.subsets();
        std::vector<std::size_t>& alike = by_hash_[hash_of(subsets)];
        for (std::size_t candidate : alike) {
            if (same_subsets(distinct_[candidate], subsets)) return candidate;
        }
        distinct_.push_back(subsets);
        alike.push_back(distinct_.size() - 1);
        return distinct_.size() - 1;
    }

    std::unordered_map<const User*, Access> accesses_;
    std::unordered_map<const User*, std::size_t> kinds_;
    std::unordered_map<Kind, std::size_t, KindHash> kind_numbers_;
    std::unordered_map<std::size_t, std::vector<std::size_t>> by_hash_;
    std::vector<std::vector<Subset>> distinct_;
    std::unordered_map<Key, bool, KeyHash> answers_;
    // The question of the latest find, waiting for remember.
    Key key_{};
};

// Takes the whole function as the region to analyse. Nothing is computed before run or run_loops.
DataDependencyAnalysis::DataDependencyAnalysis(StructuredVELK& function, bool precise)
    : Analysis(function), root_(function.root()), precise_(precise), answers_(std::make_unique<Answers>()) {}

// Limits the analysis to one sequence. Definitions before it are not seen, so uses that need them
// end as undefined, a set the walk drops at its end.
DataDependencyAnalysis::DataDependencyAnalysis(StructuredVELK& function, scf::Sequence& node, bool precise)
    : Analysis(function), root_(node), precise_(precise), answers_(std::make_unique<Answers>()) {}

// Defined here, where Answers is a complete type, as the unique_ptr that owns it needs that to
// delete it.
DataDependencyAnalysis::~DataDependencyAnalysis() = default;

// Also drops the pending work of an earlier run, so a later question cannot start a walk with an
// old manager. The tables hold raw pointers to the placeholders owned by placeholder_users_, so
// both go together. loops_only_ is not touched here; walk and run_loops set it.
void DataDependencyAnalysis::clear_tables() {
    definition_table_.clear();
    placeholder_users_.clear();
    loop_dependency_table_.clear();
    varying_maps_.clear();
    answers_ = std::make_unique<Answers>();
    deferred_ = nullptr;
    unwalked_loops_.clear();
    walked_nests_.clear();
    loops_manager_ = nullptr;
}

void DataDependencyAnalysis::run(AnalysisManager& analysis_manager) {
    clear_tables();
    // Precise mode handles scalars and arrays in a single walk, with nothing deferred.
    if (precise_) {
        walk(analysis_manager, Track::All);
        return;
    }
    // Otherwise scalars are answered now and arrays on the first question that needs them. The
    // manager is kept by pointer, so it has to live until then.
    walk(analysis_manager, Track::Scalars);
    deferred_ = &analysis_manager;
}

// Walks nothing yet. It records for each loop the outermost loop around it, and complete_loop
// walks that whole nest when one of its loops is asked about. The manager must outlive those
// questions.
void DataDependencyAnalysis::run_loops(AnalysisManager& analysis_manager) {
    clear_tables();
    // Which definition reaches which use is no answer of this run: only the loop tables are.
    loops_only_ = true;
    track_ = Track::All;
    index_loops(root_, nullptr);
    loops_manager_ = &analysis_manager;
}

void DataDependencyAnalysis::index_loops(scf::Sequence& sequence, scf::StructuredLoop* outermost) {
    // The loops a walk reaches: in every loop, branch and while body, up to a Return.
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        scf::ControlFlowNode& child = sequence.at(i).first;
        if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&child)) {
            // A loop without an enclosing loop heads its own nest. For a loop i holding a loop j,
            // followed by a loop k, the entries are i to i, j to i and k to k.
            scf::StructuredLoop* nest = outermost ? outermost : loop;
            unwalked_loops_.emplace(loop, nest);
            index_loops(loop->root(), nest);
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&child)) {
            for (std::size_t k = 0; k < if_else->size(); ++k) index_loops(if_else->at(k).first, outermost);
        } else if (auto* while_loop = dynamic_cast<scf::While*>(&child)) {
            index_loops(while_loop->root(), outermost);
        } else if (dynamic_cast<scf::Return*>(&child)) {
            // Ends this sequence only. The caller goes on with what follows the enclosing branch
            // or loop, just as visit_sequence does.
            return;
        } else if (auto* nested = dynamic_cast<scf::Sequence*>(&child)) {
            index_loops(*nested, outermost);
        }
    }
}

void DataDependencyAnalysis::complete_loop(const scf::StructuredLoop& loop) const {
    // The map is filled by run_loops alone, so after run this returns at once. It also returns for
    // a loop the index did not reach.
    const auto it = unwalked_loops_.find(&loop);
    if (it == unwalked_loops_.end()) return;
    // The nest's walk belongs to the answers: it changes nothing a caller saw.
    auto& self = const_cast<DataDependencyAnalysis&>(*this);
    scf::StructuredLoop& nest = *it->second;
    // The nest is marked before it is walked, so a question about any loop inside it finds the
    // work done and does not repeat it.
    if (!self.walked_nests_.insert(&nest).second) return;
    // Starts empty, as though nothing came before the nest, and is thrown away afterwards: what
    // remains of this walk is the loop table that visit_for fills for the nest and the loops
    // inside it.
    Region before;
    self.visit_for(*self.loops_manager_, nest, before);
}

void DataDependencyAnalysis::walk(AnalysisManager& am, Track track) {
    // Maps are told apart by address: a later walk may meet other maps at the same addresses.
    answers_ = std::make_unique<Answers>();
    loops_only_ = false;
    track_ = track;
    Region region;
    visit_sequence(am, root_, region);
    track_ = Track::All;
    // What is still open at the end reached the end of the region, and joins the closed
    // definitions so that one loop files both.
    for (auto& [definition, uses] : region.open) region.closed.try_emplace(definition, uses);
    for (auto& [definition, uses] : region.closed) {
        // Adds without replacing, so the deferred walk puts the arrays beside the scalars already
        // filed.
        definition_table_[definition->container()].try_emplace(definition, uses);
    }
}

void DataDependencyAnalysis::complete() const {
    if (!deferred_) return;
    // The deferred half belongs to the answers: walking it changes nothing a caller saw.
    auto& self = const_cast<DataDependencyAnalysis&>(*this);
    AnalysisManager& am = *self.deferred_;
    // Cleared before the walk starts, so the deferred half runs at most once for each run.
    self.deferred_ = nullptr;
    self.walk(am, Track::Arrays);
}

bool DataDependencyAnalysis::tracked(const std::string& container) const {
    // Scalars and Arrays split the containers between them, so the two walks together handle each
    // container exactly once. Visits ask this before they classify or define.
    switch (track_) {
        case Track::All: return true;
        case Track::Scalars: return is_scalar(container);
        case Track::Arrays: return !is_scalar(container);
    }
    return true;
}

// ---- Open definitions ----

void DataDependencyAnalysis::OpenDefinitions::try_emplace(User* definition, const UserSet& uses, bool in_loop) {
    // A definition that is already open keeps its uses and its loop mark, and is not listed a
    // second time.
    if (!all_.try_emplace(definition, uses).second) return;
    by_container_[definition->container()].push_back(definition);
    if (in_loop) {
        // Noted in in_loop_ instead of outside_loops_. erase relies on a definition being in
        // exactly one of the two.
        in_loop_.insert(definition);
    } else {
        outside_loops_[definition->container()].push_back(definition);
    }
}

void DataDependencyAnalysis::OpenDefinitions::erase(User* definition) {
    if (all_.erase(definition) == 0) return;
    // The search cannot fail, since try_emplace lists whatever it puts in all_. Erasing shifts the
    // vector, so callers that loop over a list collect the victims first and erase afterwards.
    const auto remove = [&](std::vector<User*>& same) { same.erase(std::find(same.begin(), same.end(), definition)); };
    remove(by_container_.at(definition->container()));
    if (in_loop_.erase(definition) == 0) remove(outside_loops_.at(definition->container()));
}

void DataDependencyAnalysis::OpenDefinitions::clear() {
    all_.clear();
    by_container_.clear();
    outside_loops_.clear();
    in_loop_.clear();
}

namespace {

const std::vector<User*>& listed(const std::unordered_map<std::string, std::vector<User*>>& lists,
                                 const std::string& container) {
    // Stands in for a container without definitions, so callers get a reference either way. A
    // reference to a real list shows later changes to it.
    static const std::vector<User*> none;
    const auto it = lists.find(container);
    return it == lists.end() ? none : it->second;
}

}  // namespace

const std::vector<User*>& DataDependencyAnalysis::OpenDefinitions::of(const std::string& container) const {
    return listed(by_container_, container);
}

const std::vector<User*>& DataDependencyAnalysis::OpenDefinitions::outside_loops(const std::string& container) const {
    return listed(outside_loops_, container);
}

// ---- Results ----

const DataDependencyAnalysis::DefinitionMap& DataDependencyAnalysis::definitions(const std::string& container) const {
    static const DefinitionMap none;
    // A question about a scalar leaves the arrays deferred, as the first walk has already answered
    // it.
    if (!is_scalar(container)) complete();
    const auto it = definition_table_.find(container);
    return it == definition_table_.end() ? none : it->second;
}

// Turns the table round, from definition to uses into use to definitions. If d1 reaches u1 and u2,
// and d2 reaches u2, the result is u1 to {d1} and u2 to {d1, d2}. A use that no definition reaches
// has no entry.
DataDependencyAnalysis::UseMap DataDependencyAnalysis::defined_by(const std::string& container) const {
    if (!is_scalar(container)) complete();
    UseMap result;
    const auto it = definition_table_.find(container);
    if (it == definition_table_.end()) return result;
    for (const auto& [definition, uses] : it->second) {
        for (User* use : uses) result.try_emplace(use).first->second.insert(definition);
    }
    return result;
}

// Searches all definitions of the container for this one use, so asking for many uses is cheaper
// through the overload that takes a name.
UserSet DataDependencyAnalysis::defined_by(User& use) const {
    if (!is_scalar(use.container())) complete();
    UserSet result;
    const auto it = definition_table_.find(use.container());
    if (it == definition_table_.end()) return result;
    for (const auto& [definition, uses] : it->second) {
        if (uses.contains(&use)) result.insert(definition);
    }
    return result;
}

UserSet DataDependencyAnalysis::defines(User& definition) const {
    if (!is_scalar(definition.container())) complete();
    const auto it = definition_table_.find(definition.container());
    // A container without any definition gives an empty set, while an unknown definition of a
    // known container throws.
    if (it == definition_table_.end()) return UserSet();
    const auto found = it->second.find(&definition);
    if (found == it->second.end()) throw std::out_of_range("unordered_map::at");
    return found->second;
}

// The placeholders made in visit_if_else are built with a null vertex, and this is how they are
// told from real users.
bool DataDependencyAnalysis::is_undefined_user(const User& user) const { return user.vertex() == nullptr; }

bool DataDependencyAnalysis::available(const scf::StructuredLoop& loop) const {
    // Does not start the deferred array walk: the scalar walk has already made an entry for each
    // loop it visited, even when nothing is carried.
    complete_loop(loop);
    return loop_dependency_table_.contains(&loop);
}

const DataDependencyAnalysis::LoopDependencies& DataDependencyAnalysis::dependencies(
    const scf::StructuredLoop& loop) const {
    // Array entries are missing from the table until the deferred walk has run, so unlike
    // available this has to finish it first. A loop the walk did not reach, such as one after a
    // Return, throws.
    complete();
    complete_loop(loop);
    const auto it = loop_dependency_table_.find(&loop);
    if (it == loop_dependency_table_.end()) throw std::out_of_range("unordered_map::at");
    return it->second;
}

// ---- Relations ----

bool DataDependencyAnalysis::is_scalar(const std::string& container) const {
    // A symbol that is no container is a scalar too.
    return !function_.exists(container) || function_.type(container).type_id() == types::TypeID::Scalar;
}

// Different names can meet only through shared storage. Two users of one scalar touch the same
// value, so just arrays need their subsets compared.
bool DataDependencyAnalysis::depends(AnalysisManager& am, User& definition, User& use) {
    if (definition.container() != use.container()) return aliased(am, definition, use, nullptr);
    if (is_scalar(use.container())) return true;
    return overlaps(am, definition, use);
}

bool DataDependencyAnalysis::overlaps(AnalysisManager& am, User& definition, User& use) {
    // Without precision, or against a placeholder that names no elements, the answer is the
    // careful one: they may meet.
    if (is_undefined_user(definition) || !precise_) return true;
    const Answers::Access read_access = answers_->access(am, use);
    const Answers::Access written_access = answers_->access(am, definition);
    const AssumptionMap& use_assumptions = *read_access.scope;
    const AssumptionMap& definition_assumptions = *written_access.scope;
    if (const auto known = answers_->find(Answers::Test::Disjoint, nullptr, use_assumptions, read_access.number,
                                          definition_assumptions, written_access.number)) {
        return !*known;
    }
    // Every pair has to be proved disjoint, and a single pair without proof means overlap. The
    // cache holds disjointness, hence the negations. If either side has no subsets, no pair is
    // tested and the answer is no overlap.
    for (const Subset& read : use.subsets()) {
        for (const Subset& written : definition.subsets()) {
            if (!symbolic::is_disjoint(read, written, use_assumptions, definition_assumptions)) {
                return !answers_->remember(false);
            }
        }
    }
    return !answers_->remember(true);
}

// Differs from depends in one case: a placeholder use of the same container is taken as met
// without a test.
bool DataDependencyAnalysis::intersects(User& definition, User& use, AnalysisManager& am) {
    if (definition.container() != use.container()) return aliased(am, definition, use, nullptr);
    if (is_undefined_user(use)) return true;
    return depends(am, definition, use);
}

bool DataDependencyAnalysis::covers(AnalysisManager& am, const User& covered_user, const User& covering_user) const {
    const std::vector<Subset>& covered = covered_user.subsets();
    const std::vector<Subset>& covering = covering_user.subsets();
    // Having nothing to cover is tested first, so two users without subsets count as covered.
    // Otherwise a covering side without subsets covers nothing.
    if (covered.empty()) return true;
    if (covering.empty()) return false;
    const Answers::Access covered_access = answers_->access(am, covered_user);
    const Answers::Access covering_access = answers_->access(am, covering_user);
    const AssumptionMap& covered_assumptions = *covered_access.scope;
    const AssumptionMap& covering_assumptions = *covering_access.scope;
    if (const auto known = answers_->find(Answers::Test::Covers, nullptr, covered_assumptions,
                                          covered_access.number, covering_assumptions, covering_access.number)) {
        return *known;
    }
    // The covering access must name the same elements all through its scope; a symbol it
    // reads that changes (k in A[k] with k = k + 1 between) names other elements at the other
    // access, and a test over all its values would answer for some value, not this one.
    if (!all_constant(covering, covering_assumptions)) return answers_->remember(false);
    // Each part must lie inside one covering subset. Parts covered only by several of them
    // together are not recognised, which errs towards not covered.
    for (const Subset& part : covered) {
        bool inside = false;
        for (const Subset& whole : covering) {
            // Equal expressions are enough only if their symbols are constant on the covered side
            // as well; otherwise the same text could name different elements there. When that
            // fails, the symbolic subset test still gets its turn.
            if ((same_expressions(part, whole) && all_constant({part}, covered_assumptions)) ||
                symbolic::is_subset(part, whole, covered_assumptions, covering_assumptions)) {
                inside = true;
                break;
            }
        }
        if (!inside) return answers_->remember(false);
    }
    return answers_->remember(true);
}

bool DataDependencyAnalysis::closes(AnalysisManager& am, User& old_definition, User& new_definition,
                                    bool require_post_dominance) {
    // Another container may share storage, but that proves no complete overwrite, so it closes
    // nothing.
    if (old_definition.container() != new_definition.container()) return false;
    if (is_undefined_user(old_definition) || is_undefined_user(new_definition)) return false;
    // A write that some path from the old one avoids leaves the old value alive on that path.
    // Callers pass false when they have shown this another way: order within a block, or the
    // position of a whole if-else.
    if (require_post_dominance && !am.get<DominanceAnalysis>().post_dominates(new_definition, old_definition)) {
        return false;
    }
    if (is_scalar(old_definition.container())) return true;
    // Without precision an array definition is not closed, so array definitions just accumulate.
    if (!precise_) return false;
    return covers(am, old_definition, new_definition);
}

// Tells whether the definition writes all that the use reads, and says nothing about whether it
// runs before it: callers check dominance. Unlike closes, it compares array subsets even when
// precise_ is false. Callers sort out placeholders, as the scalar case returns true ahead of that
// test.
bool DataDependencyAnalysis::supersedes_restrictive(User& use, User& definition, AnalysisManager& am) {
    if (use.container() != definition.container()) return false;
    if (is_scalar(use.container())) return true;
    if (is_undefined_user(use) || is_undefined_user(definition)) return false;
    return covers(am, use, definition);
}

const AssumptionMap& DataDependencyAnalysis::varying_in(AnalysisManager& am, const User& user,
                                                        scf::StructuredLoop& loop) {
    // Gives the assumptions of the user's scope with the symbols that may differ between
    // iterations of the loop no longer constant. In a loop over i, A[i] names one element within
    // an iteration, but the i of two iterations must be free to differ.
    const AssumptionMap& scope = *answers_->access(am, user).scope;
    const auto key = std::make_pair(&scope, static_cast<const scf::StructuredLoop*>(&loop));
    if (const auto it = varying_maps_.find(key); it != varying_maps_.end()) return it->second;

    // Constant within one iteration is not enough across iterations: the loop's variables
    // change, and so does every symbol the body writes even if a nested scope only reads it.
    std::unordered_set<std::string> variables{loop.indvar()->get_name()};
    for (scf::ControlFlowNode* inner : am.get<LoopAnalysis>().descendants(&loop)) {
        if (auto* nested = dynamic_cast<scf::StructuredLoop*>(inner)) variables.insert(nested->indvar()->get_name());
    }
    const AssumptionMap& body = am.get<AssumptionsAnalysis>().get(loop.root(), true);
    std::vector<symbolic::Symbol> varying;
    scope.visit_differences(body, [&](const symbolic::Symbol& symbol, const symbolic::Assumption& assumption) {
        if (!assumption.constant()) return;
        const auto in_body = body.find(symbol);
        // A symbol loses its constancy if it is a loop variable of the nest, if the body's map
        // does not hold it, or if the body does not hold it constant.
        if (variables.contains(symbol->get_name()) || in_body == body.end() || !in_body->second.constant()) {
            varying.push_back(symbol);
        }
    });
    // An entry the body holds alike is constant there too: only a loop variable changes.
    for (const std::string& name : variables) {
        const auto it = scope.find(symbolic::symbol(name));
        if (it != scope.end() && it->second.constant()) varying.push_back(it->first);
    }
    // A copy shares the scope's entries; only those that change are its own.
    AssumptionMap prepared = scope;
    for (const symbolic::Symbol& symbol : varying) prepared.at(symbol).constant(false);
    // The cached map is returned, not a temporary, because its address becomes part of the
    // question in loop_depends. Two such references are in use there at once, so adding a map must
    // not move those already stored.
    return varying_maps_.emplace(key, std::move(prepared)).first->second;
}

bool DataDependencyAnalysis::aliased(AnalysisManager& am, User& a, User& b,
                                     scf::StructuredLoop* loop) {
    const AliasAnalysis& aliases = am.get<AliasAnalysis>();
    // Containers that cannot share storage are settled here. From this point on the answer is true
    // unless the accesses are proved apart.
    if (!aliases.may_alias(a.container(), b.container())) return false;
    if (!precise_ || is_undefined_user(a) || is_undefined_user(b)) return true;
    // Only two accesses into one base from known starts can be shown apart.
    const auto on_a = aliases.on_base(a);
    const auto on_b = aliases.on_base(b);
    // Element positions can be compared only when counted from the same base in units of the same
    // size. With 4-byte elements on one side and 8-byte ones on the other, index 2 would mean byte
    // 8 and byte 16.
    if (!on_a || !on_b || on_a->base != on_b->base ||
        !symbolic::eq(on_a->element_bytes, on_b->element_bytes)) {
        return true;
    }
    const AssumptionMap& a_maps = loop ? varying_in(am, a, *loop) : *answers_->access(am, a).scope;
    const AssumptionMap& b_maps = loop ? varying_in(am, b, *loop) : *answers_->access(am, b).scope;
    for (const Subset& first : on_a->subsets) {
        for (const Subset& second : on_b->subsets) {
            // With a loop, the question is whether two iterations can meet, using the maps from
            // varying_in. Without one, it is whether the accesses meet in their own scopes.
            if (loop ? symbolic::maps::intersects(first, second, loop->indvar(), a_maps, b_maps)
                     : !symbolic::is_disjoint(first, second, a_maps, b_maps)) {
                return true;
            }
        }
    }
    return false;
}

bool DataDependencyAnalysis::loop_depends(User& a, User& b, AnalysisManager& am, scf::StructuredLoop& loop) {
    if (a.container() != b.container()) return aliased(am, a, b, &loop);
    // A scalar is one place shared by all iterations, so two users of it always depend on each
    // other.
    if (is_scalar(a.container())) return true;
    // A placeholder names no elements to compare. The branch definition it was made beside is open
    // as well and is tested on its own.
    if (is_undefined_user(a) || is_undefined_user(b)) return false;
    const AssumptionMap& a_assumptions = varying_in(am, a, loop);
    const AssumptionMap& b_assumptions = varying_in(am, b, loop);
    if (const auto known = answers_->find(Answers::Test::AcrossIterations, &loop, a_assumptions,
                                          answers_->access(am, a).number, b_assumptions,
                                          answers_->access(am, b).number)) {
        return *known;
    }
    // One pair that may meet in different iterations settles it. Both maps and both numbers were
    // fetched before the find, so remember files this under the right question.
    for (const Subset& first : a.subsets()) {
        for (const Subset& second : b.subsets()) {
            if (symbolic::maps::intersects(first, second, loop.indvar(), a_assumptions, b_assumptions)) {
                return answers_->remember(true);
            }
        }
    }
    return answers_->remember(false);
}

// ---- Classification ----

bool DataDependencyAnalysis::covered(AnalysisManager& am, User& use, const Region& region,
                                     const std::vector<User*>& reaching) {
    // Looks for proof that the use cannot see a value from before the region: one definition that
    // runs before it on all paths and writes all it reads, or an if-else whose branches do so
    // between them.
    DominanceAnalysis& dominance = am.get<DominanceAnalysis>();
    for (User* definition : reaching) {
        if (!is_undefined_user(*definition) && dominance.dominates(*definition, use) &&
            supersedes_restrictive(use, *definition, am)) {
            return true;
        }
    }
    // A complete if-else before the use, every branch of which writes what it reads.
    const auto joins = region.joins_of.find(use.container());
    if (joins == region.joins_of.end()) return false;
    for (std::size_t index : joins->second) {
        const Join& join = region.joins[index];
        // The first read in the conditions stands for the position of the if-else. If x is written
        // in both branches, neither write dominates a later read of x, but the condition does, so
        // the read is covered.
        if (!dominance.dominates(*join.condition, use)) continue;
        bool every_branch = true;
        // Branches may cover the use with different definitions, but a single branch without one
        // leaves a path on which the older value survives.
        for (const std::vector<User*>& branch : join.branch_definitions) {
            bool found = false;
            for (User* definition : branch) {
                if (definition->container() == use.container() && supersedes_restrictive(use, *definition, am)) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                every_branch = false;
                break;
            }
        }
        if (every_branch) return true;
    }
    return false;
}

void DataDependencyAnalysis::classify(AnalysisManager& am, User& use, Region& region, Reach reach) {
    // The definitions met share the use's container: depends and intersects come down to
    // overlaps for an array, and to true for a scalar, a same-name reach or (intersects) a
    // placeholder use.
    const bool always = reach == Reach::SameName || is_scalar(use.container()) ||
                        (reach == Reach::Intersects && is_undefined_user(use));
    // Without reached sets only a definition that may cover the use matters, and one made in
    // the body of a loop that has ended dominates nothing from here on: N sibling loops over
    // one array meet none of each other's definitions.
    std::vector<User*> reaching;
    const std::vector<User*>& met =
        loops_only_ ? region.open.outside_loops(use.container()) : region.open.of(use.container());
    for (User* definition : met) {
        // For arrays in general the subsets decide; a definition proved to touch other elements is
        // not recorded as reaching.
        if (!always && !overlaps(am, *definition, use)) continue;
        if (!loops_only_) region.open.at(definition).insert(&use);
        reaching.push_back(definition);
    }
    // A use can have reaching definitions and still be undefined. After "if (c) x = 1", a read of
    // x is reached by that write, yet may see the value from before, so the enclosing region has
    // to classify it again.
    if (!covered(am, use, region, reaching)) region.undefined.insert(&use);
}

void DataDependencyAnalysis::define(AnalysisManager& am, User& definition, Region& region, const scf::Block* block) {
    // Collected first and erased after the loop, since erasing changes the list being read.
    std::vector<User*> overwritten;
    for (User* earlier : region.open.of(definition.container())) {
        // Within one block nothing can jump between two writes; across blocks a Break, Continue
        // or branch may, so the new write must follow on every path.
        const auto* access = dynamic_cast<const data_flow::AccessNode*>(earlier->element());
        const bool same_block = block && access && &access->get_parent() == &block->dataflow();
        if (closes(am, *earlier, definition, !same_block)) overwritten.push_back(earlier);
    }
    for (User* earlier : overwritten) {
        // The reached uses are moved out before the entry is erased; the other order would lose
        // them.
        region.closed.try_emplace(earlier, std::move(region.open.at(earlier)));
        region.open.erase(earlier);
    }
    // Opened after the earlier ones are closed, so it is not compared with itself. It starts with
    // no uses; later calls of classify add them.
    region.open.try_emplace(&definition);
}

// ---- Visits ----

void DataDependencyAnalysis::visit_sequence(AnalysisManager& am, scf::Sequence& sequence, Region& region) {
    Users& users = am.get<Users>();
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        auto [child, transition] = sequence.at(i);
        if (auto* block = dynamic_cast<scf::Block*>(&child)) {
            visit_block(am, *block, region);
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&child)) {
            visit_for(am, *loop, region);
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&child)) {
            visit_if_else(am, *if_else, region);
        } else if (auto* while_loop = dynamic_cast<scf::While*>(&child)) {
            visit_while(am, *while_loop, region);
        } else if (auto* ret = dynamic_cast<scf::Return*>(&child)) {
            // Nothing after a Return runs, its transition included; the def-use graph has no
            // users there.
            visit_return(am, *ret, region);
            return;
        } else if (auto* nested = dynamic_cast<scf::Sequence*>(&child)) {
            visit_sequence(am, *nested, region);
        }
        // Break and Continue change no set: the def-use graph carries their jumps, which the
        // dominance tests see.

        for (const auto& [lhs, rhs] : transition.assignments()) {
            // All right-hand sides are read before any left-hand side is written, as the
            // assignments of a transition take effect together. In {i: j, j: i} both reads see the
            // earlier definitions; a single loop would let the second read see the new i.
            for (const symbolic::Symbol& symbol : symbolic::atoms(rhs)) {
                if (symbolic::is_pointer(symbol) || !tracked(symbol->get_name())) continue;
                classify(am, *users.get_user(symbol->get_name(), &transition, Use::READ), region, Reach::SameName);
            }
        }
        for (const auto& [lhs, rhs] : transition.assignments()) {
            if (!tracked(lhs->get_name())) continue;
            define(am, *users.get_user(lhs->get_name(), &transition, Use::WRITE), region, nullptr);
        }
    }
}

void DataDependencyAnalysis::visit_block(AnalysisManager& am, scf::Block& block, Region& region) {
    Users& users = am.get<Users>();
    data_flow::DataFlowGraph& graph = block.dataflow();
    using data_flow::MemletType;
    // In topological order a write comes before the accesses that depend on it, which define and
    // classify need to see the block's effects in sequence.
    for (data_flow::DataFlowNode* node : graph.topological_sort()) {
        // Skips the node entirely, the subsets on its out-edges included.
        if (dynamic_cast<data_flow::ConstantNode*>(node)) continue;
        if (auto* access = dynamic_cast<data_flow::AccessNode*>(node)) {
            const std::string& name = access->data();
            if (name != nullptr_name() && tracked(name)) {
                // An access node with edges on both sides is written and then read. The write is
                // defined first, so that the read finds it open.
                if (graph.in_degree(*access) > 0 &&
                    !any_memlet_of(graph.in_edges(*access), MemletType::Reference, MemletType::Dereference_Src)) {
                    define(am, *users.get_user(name, access, Use::WRITE), region, &block);
                }
                if (graph.out_degree(*access) > 0 &&
                    !any_memlet_of(graph.out_edges(*access), MemletType::Reference, MemletType::Dereference_Dst)) {
                    classify(am, *users.get_user(name, access, Use::READ), region, Reach::Depends);
                }
            }
        } else if (auto* library_node = dynamic_cast<data_flow::LibraryNode*>(node)) {
            for (const symbolic::Symbol& symbol : library_node->symbols()) {
                if (!tracked(symbol->get_name())) continue;
                classify(am, *users.get_user(symbol->get_name(), library_node, Use::READ), region, Reach::Depends);
            }
        }
        for (data_flow::Memlet& memlet : graph.out_edges(*node)) {
            // One set per memlet: in A[i][i + 1] the symbol i is one user and is classified once,
            // while another memlet that reads i is a user of its own. Each memlet leaves one node,
            // so going over out-edges meets it once.
            std::unordered_set<std::string> seen;
            for (const auto& index : memlet.subset()) {
                for (const symbolic::Symbol& symbol : symbolic::atoms(index)) {
                    if (!tracked(symbol->get_name()) || !seen.insert(symbol->get_name()).second) continue;
                    classify(am, *users.get_user(symbol->get_name(), &memlet, Use::READ), region, Reach::Depends);
                }
            }
        }
    }
}

void DataDependencyAnalysis::visit_return(AnalysisManager& am, scf::Return& ret, Region& region) {
    // The returned value is read before the open definitions end, so they can still reach it.
    if (ret.is_data() && !ret.data().empty() && tracked(ret.data())) {
        classify(am, *am.get<Users>().get_user(ret.data(), &ret, Use::READ), region, Reach::SameName);
    }
    // Ends the definitions of this region alone; those of the surrounding regions stay open for
    // the other paths. They are also listed in returned, because loop_dependencies still has to
    // count what a returning iteration wrote.
    for (auto& [definition, uses] : region.open) {
        region.closed.try_emplace(definition, std::move(uses));
        region.returned.push_back(definition);
    }
    region.open.clear();
}

void DataDependencyAnalysis::visit_if_else(AnalysisManager& am, scf::IfElse& if_else, Region& region) {
    Users& users = am.get<Users>();
    // The first symbol read in a condition marks the place of the if-else in the dominance tests.
    // It is taken even if that symbol is not tracked by this walk. If no condition reads a symbol
    // it stays null, and no join is formed.
    User* condition = nullptr;
    for (std::size_t i = 0; i < if_else.size(); ++i) {
        for (const symbolic::Symbol& symbol : symbolic::atoms(if_else.at(i).second)) {
            User* read = users.get_user(symbol->get_name(), &if_else, Use::READ);
            if (!condition) condition = read;
            if (tracked(symbol->get_name())) classify(am, *read, region, Reach::Depends);
        }
    }

    // Each branch starts from an empty region, so it cannot see what another branch writes.
    std::vector<Region> branches(if_else.size());
    for (std::size_t i = 0; i < if_else.size(); ++i) visit_sequence(am, if_else.at(i).first, branches[i]);
    for (Region& branch : branches) {
        // Done before the branch definitions are merged below; otherwise a use in one branch would
        // appear to be reached by a write in another.
        for (User* use : branch.undefined) classify(am, *use, region, Reach::Depends);
    }
    for (Region& branch : branches) {
        for (auto& [definition, uses] : branch.closed) region.closed.try_emplace(definition, uses);
        region.returned.insert(region.returned.end(), branch.returned.begin(), branch.returned.end());
    }

    if (!if_else.is_complete()) {
        // Each branch definition may not happen: a placeholder stands for the value before.
        for (Region& branch : branches) {
            for (auto& [definition, uses] : branch.open) {
                // The regions hold plain pointers, so placeholder_users_ owns the object. After
                // "if (c) x = 1" both the write and its placeholder are open, and a later read of
                // x is reached by both.
                placeholder_users_.push_back(std::make_unique<User>(nullptr, definition->container(), nullptr, Use::WRITE));
                region.open.try_emplace(placeholder_users_.back().get());
            }
        }
    } else if (condition) {
        // What every path through the if-else writes: the definitions each branch makes on every
        // path through it. They close an earlier definition that they all cover, if every path
        // from it passes the if-else, and cover later uses that the if-else dominates.
        Join join{condition, {}};
        bool every_branch = true;
        for (std::size_t i = 0; i < if_else.size(); ++i) {
            const auto unconditional = unconditional_elements(if_else.at(i).first);
            std::vector<User*> surely;
            for (auto& [definition, uses] : branches[i].open) {
                if (!is_undefined_user(*definition) && surely_runs(*definition, unconditional)) {
                    surely.push_back(definition);
                }
            }
            // Asks only that each branch surely writes something. Whether they write the same
            // container is settled by the names below.
            every_branch = every_branch && !surely.empty();
            join.branch_definitions.push_back(std::move(surely));
        }
        if (every_branch) {
            // The containers every branch writes, in the first branch's order: only their
            // earlier definitions may be closed, and only their uses covered.
            std::vector<std::unordered_set<std::string>> names(join.branch_definitions.size());
            for (std::size_t i = 0; i < names.size(); ++i) {
                for (const User* definition : join.branch_definitions[i]) names[i].insert(definition->container());
            }
            std::vector<std::string> written;
            std::unordered_set<std::string> seen;
            for (const User* definition : join.branch_definitions.front()) {
                const std::string& name = definition->container();
                if (!seen.insert(name).second) continue;
                // If one branch writes x and y and the other y and z, only y is kept, since x and
                // z each have a path that leaves the old value.
                if (std::all_of(names.begin(), names.end(), [&](const auto& branch) { return branch.contains(name); })) {
                    written.push_back(name);
                }
            }
            std::vector<User*> candidates;
            for (const std::string& name : written) {
                const std::vector<User*>& same = region.open.of(name);
                candidates.insert(candidates.end(), same.begin(), same.end());
            }
            DominanceAnalysis& dominance = am.get<DominanceAnalysis>();
            std::vector<User*> overwritten;
            for (User* earlier : candidates) {
                // Stands in for the post-dominance test of the single branch writes, none of which
                // lies on all paths. It is why closes is called with false below.
                if (is_undefined_user(*earlier) || !dominance.post_dominates(*condition, *earlier)) continue;
                bool all = true;
                for (const std::vector<User*>& branch : join.branch_definitions) {
                    bool found = false;
                    for (User* definition : branch) {
                        // Each branch needs a definition that covers the earlier one by itself;
                        // partial writes spread over a branch are not added up.
                        if (closes(am, *earlier, *definition, false)) {
                            found = true;
                            break;
                        }
                    }
                    if (!found) {
                        all = false;
                        break;
                    }
                }
                if (all) overwritten.push_back(earlier);
            }
            for (User* earlier : overwritten) {
                region.closed.try_emplace(earlier, std::move(region.open.at(earlier)));
                region.open.erase(earlier);
            }
            // The size is read before the join is appended, so it is the index the join is about
            // to get.
            for (const std::string& name : written) region.joins_of[name].push_back(region.joins.size());
            region.joins.push_back(std::move(join));
        }
    }
    // Merged last, so that the closing above compares the joined writes with earlier definitions
    // and not with each other. The loop mark goes along, as a definition from a loop inside a
    // branch still belongs to a loop that has ended.
    for (Region& branch : branches) {
        for (auto& [definition, uses] : branch.open) {
            region.open.try_emplace(definition, uses, branch.open.in_loop(definition));
        }
    }
}

void DataDependencyAnalysis::visit_while(AnalysisManager& am, scf::While& while_loop, Region& region) {
    // A while gets no entry in the loop table, so the back edge shows up only in the reached sets
    // extended below.
    Region body;
    visit_sequence(am, while_loop.root(), body);
    for (auto& [definition, uses] : body.closed) region.closed.try_emplace(definition, uses);
    region.returned.insert(region.returned.end(), body.returned.begin(), body.returned.end());
    for (User* use : body.undefined) {
        // The previous iteration's definitions reach it through the back edge.
        if (!loops_only_) {
            for (User* definition : body.open.of(use->container())) body.open.at(definition).insert(use);
        }
        // The uses are then matched by name alone with what came before the loop, without
        // comparing subsets.
        classify(am, *use, region, Reach::SameName);
    }
    // The body may not run: nothing before the loop is closed by it.
    for (auto& [definition, uses] : body.open) region.open.try_emplace(definition, uses, true);
}

void DataDependencyAnalysis::visit_for(AnalysisManager& am, scf::StructuredLoop& loop, Region& region) {
    Users& users = am.get<Users>();
    const std::string& indvar = loop.indvar()->get_name();
    // The initial value is computed before the loop variable is set, so these reads must be
    // classified before the write below is defined. In a loop that starts at i = i + 1, the read
    // sees the previous i.
    for (const symbolic::Symbol& symbol : symbolic::atoms(loop.init())) {
        if (!tracked(symbol->get_name())) continue;
        classify(am, *users.get_user(symbol->get_name(), &loop, Use::READ, true, false, false), region,
                 Reach::Depends);
    }
    if (tracked(indvar)) {
        // The initial write may close earlier definitions of the variable. The update write is
        // opened directly instead of through define, so it does not close the initial one: both
        // reach the condition and whatever follows the loop.
        define(am, *users.get_user(indvar, &loop, Use::WRITE, true, false, false), region, nullptr);
        region.open.try_emplace(users.get_user(indvar, &loop, Use::WRITE, false, false, true));
    }
    std::vector<User*> condition_reads;
    for (const symbolic::Symbol& symbol : symbolic::atoms(loop.condition())) {
        if (!tracked(symbol->get_name())) continue;
        User* read = users.get_user(symbol->get_name(), &loop, Use::READ, false, true, false);
        // Kept for loop_dependencies, which also needs them as reads made again in later
        // iterations.
        condition_reads.push_back(read);
        classify(am, *read, region, Reach::Depends);
    }

    Region body;
    visit_sequence(am, loop.root(), body);
    // The update runs after the body, so its reads are classified in the body's region and see the
    // body's writes. Those not covered join body.undefined and are treated below like other uses
    // that look further back.
    for (const symbolic::Symbol& symbol : symbolic::atoms(loop.update())) {
        if (!tracked(symbol->get_name())) continue;
        classify(am, *users.get_user(symbol->get_name(), &loop, Use::READ, false, false, true), body,
                 Reach::Depends);
    }
    for (auto& [definition, uses] : body.closed) region.closed.try_emplace(definition, uses);
    region.returned.insert(region.returned.end(), body.returned.begin(), body.returned.end());

    // Uses that may read a value from before the body: from before the loop, or from an
    // earlier iteration (the dependence pass below).
    for (User* use : body.undefined) classify(am, *use, region, Reach::Intersects);

    // Only a container the body leaves written can have its earlier definitions closed.
    std::vector<std::string> written;
    std::unordered_set<std::string> seen;
    for (auto& [definition, reached] : body.open) {
        if (seen.insert(definition->container()).second) written.push_back(definition->container());
    }
    // A definition in the body that follows every path from the loop's start follows every
    // path from each earlier definition too (those reach the body through the start), and only
    // such a definition can close one: the others are passed over once, not once per earlier
    // definition (sibling loops over one variable each leave theirs open).
    User& start = *users.get_user(indvar, &loop, Use::WRITE, true, false, false);
    std::vector<User*> overwritten;
    for (const std::string& name : written) {
        const std::vector<User*>& earlier_definitions = region.open.of(name);
        if (earlier_definitions.empty()) continue;
        std::vector<User*> closers;
        for (User* definition : body.open.of(name)) {
            if (!is_undefined_user(*definition) &&
                am.get<DominanceAnalysis>().post_dominates(*definition, start)) {
                closers.push_back(definition);
            }
        }
        if (closers.empty()) continue;
        for (User* earlier : earlier_definitions) {
            for (User* definition : closers) {
                // Passing the test from the start only selects candidates; closes still checks
                // post-dominance and coverage against this particular earlier definition.
                if (closes(am, *earlier, *definition, true)) {
                    overwritten.push_back(earlier);
                    break;
                }
            }
        }
    }
    // Erased after all names are done, since earlier_definitions refers to the live list.
    for (User* earlier : overwritten) {
        region.closed.try_emplace(earlier, std::move(region.open.at(earlier)));
        region.open.erase(earlier);
    }

    // Has to run before the merge below: it adds uses reached in later iterations to the sets in
    // body.open, and the merge copies those sets outwards.
    loop_dependencies(am, loop, body, condition_reads);
    // Marks the definitions as made in a loop that has ended, so that a walk for loop tables alone
    // can pass over them.
    for (auto& [definition, uses] : body.open) region.open.try_emplace(definition, uses, true);
}

// Pairs what an iteration may leave written with what one may read from before it, then the writes
// with each other, and records per container the kind of dependence carried. The table entry is
// made even if nothing is carried, and available relies on that.
void DataDependencyAnalysis::loop_dependencies(AnalysisManager& am, scf::StructuredLoop& loop, Region& body,
                                               const std::vector<User*>& header_reads) {
    // The walk of the arrays adds theirs to the scalars' entries.
    LoopDependencies& table = loop_dependency_table_[&loop];
    // Across-iteration tests are used for reads against writes only on a monotonic loop in precise
    // mode. Otherwise such a pair falls back to depends, which compares the accesses without
    // separating iterations, and a write is assumed to conflict with itself.
    const bool precise_form = precise_ && LoopAnalysis::is_monotonic(&loop, am.get<AssumptionsAnalysis>());

    // What one iteration may leave written: the definitions open at the end of the body, and
    // those a Return ended (an iteration that returns still wrote them).
    std::vector<User*> definitions;
    for (auto& [definition, uses] : body.open) definitions.push_back(definition);
    for (User* definition : body.returned) definitions.push_back(definition);
    // What one iteration may read from before it: the body's undefined uses, and the condition,
    // which is read again after every iteration.
    std::vector<User*> uses(body.undefined.begin(), body.undefined.end());
    uses.insert(uses.end(), header_reads.begin(), header_reads.end());

    // Only accesses of one container can depend on each other, and users of one kind answer
    // alike: each pair of kinds is tested once, against one definition standing for its kind.
    // Without reached sets a use or definition of a kind already answered changes nothing, so
    // N accesses of one kind cost N, not N^2; with them the pairs are walked in order, since
    // carried pairs extend the reached sets.
    const auto kind_of = [&](User* user) {
        return answers_->kind(am, *user, is_scalar(user->container()), is_undefined_user(*user));
    };
    // Accesses of containers that may share storage are tested against each other too: they
    // are grouped by alias class, and a carried pair marks both containers.
    const AliasAnalysis& aliases = am.get<AliasAnalysis>();
    const auto group_of = [&](User* user) -> const std::string& {
        return aliases.alias_class(user->container());
    };
    // A read-write dependence replaces an entry already there, while a write-write one is added
    // only where none exists, so the weaker kind cannot hide the stronger. When both users name
    // one container, the second step changes nothing.
    const auto carried = [&](User& first, User& second, LoopCarriedDependency kind, bool overwrite) {
        for (User* user : {&first, &second}) {
            if (overwrite) {
                table.insert_or_assign(user->container(), kind);
            } else {
                table.try_emplace(user->container(), kind);
            }
        }
    };
    std::unordered_map<std::string, std::vector<std::size_t>> definitions_of;
    std::unordered_map<std::string, std::vector<std::size_t>> kinds_of;
    std::vector<std::size_t> definition_kinds;
    std::unordered_set<std::size_t> kinds_seen;
    for (std::size_t d = 0; d < definitions.size(); ++d) {
        definition_kinds.push_back(kind_of(definitions[d]));
        definitions_of[group_of(definitions[d])].push_back(d);
        // definitions_of lists all definitions, kinds_of the first of each kind. For two writes to
        // A[i] and one to A[i + 1] in one scope, the first holds 0, 1, 2 and the second 0, 2.
        if (kinds_seen.insert(definition_kinds[d]).second) kinds_of[group_of(definitions[d])].push_back(d);
    }
    // Packs two kind numbers into one key: 3 and 5 give 3 * 2^32 + 5 = 12884901893. Keys stay
    // distinct while std::size_t has 64 bits and kind numbers stay below 2^32.
    const auto pair_key = [](std::size_t first, std::size_t second) { return (first << 32) ^ second; };
    std::unordered_map<std::size_t, bool> read_write;
    std::unordered_map<std::size_t, bool> write_write;
    const auto read_write_of = [&](std::size_t d, User& use, std::size_t use_kind) {
        // The entry starts as false and is filled at once when new, so each pair of kinds is
        // tested a single time however many users share them.
        auto [known, fresh] = read_write.try_emplace(pair_key(definition_kinds[d], use_kind), false);
        if (fresh) {
            known->second = precise_form ? loop_depends(*definitions[d], use, am, loop)
                                         : depends(am, *definitions[d], use);
        }
        return known->second;
    };

    std::unordered_set<std::size_t> use_kinds_seen;
    for (User* use : uses) {
        const auto same = definitions_of.find(group_of(use));
        // Nothing in the loop writes this container or one of its alias class, so the use cannot
        // depend on another iteration.
        if (same == definitions_of.end()) continue;
        const std::size_t use_kind = kind_of(use);
        if (loops_only_) {
            const auto entry = table.find(use->container());
            // Read-write is the strongest entry, so further tests for this container could not
            // change it.
            if (entry != table.end() && entry->second == LOOP_CARRIED_DEPENDENCY_READ_WRITE) continue;
            if (!use_kinds_seen.insert(use_kind).second) continue;
            for (std::size_t d : kinds_of.at(group_of(use))) {
                if (!read_write_of(d, *use, use_kind)) continue;
                carried(*use, *definitions[d], LOOP_CARRIED_DEPENDENCY_READ_WRITE, true);
                break;
            }
            continue;
        }
        // Here every definition is visited, not one per kind, because each that depends must have
        // the use added to its own reached set.
        for (std::size_t d : same->second) {
            if (!read_write_of(d, *use, use_kind)) continue;
            carried(*use, *definitions[d], LOOP_CARRIED_DEPENDENCY_READ_WRITE, true);
            // The reached sets stay those of one container.
            if (definitions[d]->container() != use->container()) continue;
            // Definitions ended by a Return are not in body.open. They still count in the table
            // above, but have no set here to extend.
            if (const auto it = body.open.find(definitions[d]); it != body.open.end()) it->second.insert(use);
        }
    }
    // The set is used again, now for the kinds already taken as the first side of a write-write
    // pair.
    kinds_seen.clear();
    for (std::size_t d = 0; d < definitions.size(); ++d) {
        User* definition = definitions[d];
        // A container that already has an entry needs no write-write test.
        if (table.contains(definition->container()) || !kinds_seen.insert(definition_kinds[d]).second) continue;
        // Without the precise form the definition is its own partner, so the search below ends at
        // once and a write-write dependence is recorded.
        User* other = precise_form ? nullptr : definition;
        for (std::size_t k : kinds_of.at(group_of(definition))) {
            if (other) break;
            auto [known, fresh] = write_write.try_emplace(pair_key(definition_kinds[d], definition_kinds[k]), false);
            // The definition's own kind is among the candidates, as a write can meet itself in
            // another iteration: a write to A[0] hits the same element each time, whereas A[i]
            // moves on with i.
            if (fresh) known->second = loop_depends(*definition, *definitions[k], am, loop);
            if (known->second) other = definitions[k];
        }
        if (other) carried(*definition, *other, LOOP_CARRIED_DEPENDENCY_WRITE_WRITE, false);
    }
}

}  // namespace velk::analysis
