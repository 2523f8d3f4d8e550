#include "transformations/nests_alone.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "analysis/alias_analysis.h"
#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "symbolic/symbolic.h"
#include "transformations/loop_hazards.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/primitive_type.h"
#include "types/type.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

namespace {

bool integer_scalar(const types::IType& type) {
    return type.type_id() == types::TypeID::Scalar && types::is_integer_kind(type.primitive_type());
}

// The indices of a first element of a container of this type: none for a scalar, one per
// level of arrays and pointers down to a scalar. False for anything else (a structure, an
// opaque pointer), which no marker can name.
bool first_element(const types::IType& type, symbolic::Subset& subset) {
    const types::IType* level = &type;
    while (level->type_id() != types::TypeID::Scalar) {
        if (const auto* array = dynamic_cast<const types::Array*>(level)) {
            level = &array->element_type();
        } else if (const auto* pointer = dynamic_cast<const types::Pointer*>(level);
                   pointer && pointer->has_pointee_type()) {
            level = &pointer->pointee_type();
        } else {
            return false;
        }
        subset.push_back(symbolic::zero());
    }
    return true;
}

// x = x, or x(0) = x(0) for an array: a read and a write of the container and nothing else.
void add_marker(builder::StructuredVELKBuilder& builder, scf::Block& block, const std::string& name) {
    const types::IType& type = builder.subject().type(name);
    symbolic::Subset subset;
    first_element(type, subset);
    data_flow::AccessNode& source = builder.add_access(block, name);
    data_flow::Tasklet& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    builder.add_computational_memlet(block, source, tasklet, "_in", subset, type);
    data_flow::AccessNode& target = builder.add_access(block, name);
    builder.add_computational_memlet(block, tasklet, "_out", target, subset, type);
}

// What a part of the function does to each container on its way through: reads it may make of a
// value from before it (read before the part surely writes it), and what it surely writes on
// every path that leaves it at its end.
struct Effects {
    std::unordered_set<std::string> exposed;
    std::unordered_set<std::string> written;
    std::unordered_set<std::string> touched;
};

void read_atoms(const symbolic::Expression& expression, std::unordered_set<std::string>& into) {
    for (const symbolic::Symbol& symbol : symbolic::atoms(expression)) into.insert(symbol->get_name());
}

// Whether the value a nest leaves in a scalar is read after it: one summary of the function,
// each part summarised once and each chain of later uses of a name walked once for all nests.
// Nests stand in sequences that only sequences and if-else branches enclose, so what follows a
// nest is the rest of its sequence, then what follows the if-else around that sequence.
class ReadAfter {
public:
    // The sequence around each branch or loop body that holds nests: the sequence of the
    // if-else or loop, its position there, and the loop (null for a branch).
    void enclose(const scf::Sequence& inner, const scf::Sequence& outer, std::size_t index,
                 const scf::ControlFlowNode* loop) {
        outer_.emplace(&inner, Enclosing{&outer, index, loop});
    }

    bool operator()(const scf::Sequence& parent, std::size_t index, const std::string& name) {
        Chain& chain = chain_of(parent, name);
        // The first part after the nest's own position (its transition counts as after it).
        auto position = std::lower_bound(chain.positions.begin(), chain.positions.end(), 2 * index + 1);
        const std::size_t first = static_cast<std::size_t>(position - chain.positions.begin());
        std::size_t k = first;
        Reach reach = Reach::End;
        for (; k < chain.positions.size(); ++k) {
            if (chain.reach[k]) {
                reach = *chain.reach[k];
                break;
            }
            const Effects& effects = part(parent, chain.positions[k]);
            if (effects.exposed.contains(name)) {
                reach = Reach::Read;
                break;
            }
            if (effects.written.contains(name)) {
                reach = Reach::Overwritten;
                break;
            }
        }
        for (std::size_t j = first; j <= k && j < chain.reach.size(); ++j) chain.reach[j] = reach;
        if (reach != Reach::End) return reach == Reach::Read;
        return at_end(parent, index, name);
    }

private:
    // Where the parts from some position of a sequence on lead for a name: a read of the
    // value there, a write over it, or nothing before the sequence's end.
    enum class Reach { Read, Overwritten, End };
    // Positions 2k (child k) and 2k + 1 (its transition) of a sequence that touch a name.
    struct Chain {
        std::vector<std::size_t> positions;
        std::vector<std::optional<Reach>> reach;  // from the part at this position on
    };
    struct Enclosing {
        const scf::Sequence* outer;
        std::size_t index;
        const scf::ControlFlowNode* loop;
    };

    // The value left at the end of a sequence by the part at index is read: after the if-else
    // or loop around it, and for a loop body by the header or by the next iteration before
    // that part (from the part itself on the next iteration meets only what this one did).
    bool at_end(const scf::Sequence& sequence, std::size_t index, const std::string& name) {
        const auto outer = outer_.find(&sequence);
        // The root's end: nothing reads a scalar after it.
        if (outer == outer_.end()) return false;
        const Enclosing& enclosing = outer->second;
        if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(enclosing.loop)) {
            std::unordered_set<std::string> header;
            read_atoms(loop->condition(), header);
            read_atoms(loop->update(), header);
            if (header.contains(name)) return true;
        }
        if (enclosing.loop) {
            const auto [position, read] = first_reach(sequence, name);
            if (read && position < 2 * index) return true;
        }
        const auto key = std::make_pair(&sequence, name);
        if (const auto found = exits_.find(key); found != exits_.end()) return found->second;
        const bool answer = (*this)(*enclosing.outer, enclosing.index, name);
        exits_.emplace(key, answer);
        return answer;
    }

    // The first part of a sequence that reads or overwrites a name, and whether it reads it;
    // past the end when none does.
    std::pair<std::size_t, bool> first_reach(const scf::Sequence& sequence, const std::string& name) {
        const auto key = std::make_pair(&sequence, name);
        if (const auto found = firsts_.find(key); found != firsts_.end()) return found->second;
        std::pair<std::size_t, bool> first{2 * sequence.size(), false};
        for (const std::size_t position : chain_of(sequence, name).positions) {
            const Effects& effects = part(sequence, position);
            if (effects.exposed.contains(name) || effects.written.contains(name)) {
                first = {position, effects.exposed.contains(name)};
                break;
            }
        }
        firsts_.emplace(key, first);
        return first;
    }

    Chain& chain_of(const scf::Sequence& sequence, const std::string& name) {
        auto [found, inserted] = chains_.try_emplace(&sequence);
        auto& by_name = found->second;
        if (inserted) {
            for (std::size_t position = 0; position < 2 * sequence.size(); ++position) {
                for (const std::string& touched : part(sequence, position).touched) {
                    by_name[touched].positions.push_back(position);
                }
            }
            for (auto& [unused, chain] : by_name) chain.reach.resize(chain.positions.size());
        }
        return by_name[name];
    }

    const Effects& part(const scf::Sequence& sequence, std::size_t position) {
        if (position % 2 == 0) return of(sequence.at(position / 2).first);
        const scf::Transition* transition = &sequence.at(position / 2).second;
        if (const auto found = transitions_.find(transition); found != transitions_.end()) return found->second;
        Effects effects;
        for (const auto& [symbol, value] : transition->assignments()) read_atoms(value, effects.exposed);
        for (const auto& [symbol, value] : transition->assignments()) {
            if (!effects.exposed.contains(symbol->get_name())) effects.written.insert(symbol->get_name());
        }
        effects.touched = effects.exposed;
        effects.touched.insert(effects.written.begin(), effects.written.end());
        return transitions_.emplace(transition, std::move(effects)).first->second;
    }

    // Adds what follows (after) to what came before (effects): reads after surely written
    // names are not exposed.
    static void then(Effects& effects, const Effects& after) {
        for (const std::string& name : after.exposed) {
            if (!effects.written.contains(name)) effects.exposed.insert(name);
        }
        effects.written.insert(after.written.begin(), after.written.end());
        effects.touched.insert(after.touched.begin(), after.touched.end());
    }

    const Effects& of(const scf::ControlFlowNode& node) {
        if (const auto found = nodes_.find(&node); found != nodes_.end()) return found->second;
        Effects effects;
        if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
            const data_flow::DataFlowGraph& graph = block->dataflow();
            for (const data_flow::DataFlowNode& data_node : graph.nodes()) {
                if (const auto* access = dynamic_cast<const data_flow::AccessNode*>(&data_node)) {
                    // A node written in the block passes that value on; only a node nothing
                    // writes reads what came before.
                    if (graph.in_degree(*access) > 0) {
                        effects.written.insert(access->data());
                    } else if (graph.out_degree(*access) > 0) {
                        effects.exposed.insert(access->data());
                    }
                } else if (const auto* library = dynamic_cast<const data_flow::LibraryNode*>(&data_node)) {
                    for (const symbolic::Symbol& symbol : library->symbols()) effects.exposed.insert(symbol->get_name());
                }
                for (const data_flow::Memlet& memlet : graph.out_edges(data_node)) {
                    for (const symbolic::Expression& index : memlet.subset()) read_atoms(index, effects.exposed);
                }
            }
            for (const std::string& name : effects.exposed) effects.written.erase(name);
            effects.touched = effects.exposed;
            effects.touched.insert(effects.written.begin(), effects.written.end());
            for (const data_flow::DataFlowNode& data_node : graph.nodes()) {
                if (const auto* access = dynamic_cast<const data_flow::AccessNode*>(&data_node)) {
                    effects.touched.insert(access->data());
                }
            }
        } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
            for (std::size_t position = 0; position < 2 * sequence->size(); ++position) {
                Effects next = part(*sequence, position);
                if (position % 2 == 0 && dynamic_cast<const scf::Return*>(&sequence->at(position / 2).first)) {
                    // Nothing after a Return is reached, and nothing leaves through the end.
                    then(effects, next);
                    effects.written.clear();
                    break;
                }
                then(effects, next);
            }
        } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
            std::optional<std::unordered_set<std::string>> everywhere;
            for (std::size_t i = 0; i < if_else->size(); ++i) {
                const auto [branch, condition] = if_else->at(i);
                read_atoms(condition, effects.exposed);
                const Effects& inner = of(branch);
                effects.exposed.insert(inner.exposed.begin(), inner.exposed.end());
                effects.touched.insert(inner.touched.begin(), inner.touched.end());
                if (!everywhere) {
                    everywhere = inner.written;
                } else {
                    std::erase_if(*everywhere, [&](const std::string& name) { return !inner.written.contains(name); });
                }
            }
            if (everywhere && if_else->is_complete() && !jumps_in(*if_else).any_return()) {
                for (const std::string& name : *everywhere) {
                    if (!effects.exposed.contains(name)) effects.written.insert(name);
                }
            }
            effects.touched.insert(effects.exposed.begin(), effects.exposed.end());
        } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
            const std::string& indvar = loop->indvar()->get_name();
            read_atoms(loop->init(), effects.exposed);
            std::unordered_set<std::string> inside;
            read_atoms(loop->condition(), inside);
            read_atoms(loop->update(), inside);
            const Effects& body = of(loop->root());
            inside.insert(body.exposed.begin(), body.exposed.end());
            for (const std::string& name : inside) {
                if (name != indvar) effects.exposed.insert(name);
            }
            effects.written.insert(indvar);
            effects.exposed.erase(indvar);
            effects.touched = body.touched;
            effects.touched.insert(inside.begin(), inside.end());
            effects.touched.insert(effects.exposed.begin(), effects.exposed.end());
            effects.touched.insert(indvar);
        } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
            const Effects& body = of(while_loop->root());
            effects.exposed = body.exposed;
            effects.touched = body.touched;
        } else if (const auto* ret = dynamic_cast<const scf::Return*>(&node)) {
            if (ret->is_data()) effects.exposed.insert(ret->data());
            effects.touched = effects.exposed;
        }
        return nodes_.emplace(&node, std::move(effects)).first->second;
    }

    std::unordered_map<const scf::Sequence*, Enclosing> outer_;
    std::unordered_map<const scf::ControlFlowNode*, Effects> nodes_;
    std::unordered_map<const scf::Transition*, Effects> transitions_;
    std::unordered_map<const scf::Sequence*, std::unordered_map<std::string, Chain>> chains_;
    std::map<std::pair<const scf::Sequence*, std::string>, bool> exits_;
    std::map<std::pair<const scf::Sequence*, std::string>, std::pair<std::size_t, bool>> firsts_;
};

// Where a nest stands: its place in program order, whether a loop encloses it, and whether a
// Return before it in an enclosing sequence leaves it unreached.
struct Place {
    const scf::Sequence* parent = nullptr;
    std::size_t order = 0;
    // The variables and header symbols of the loops around it, which a nest tried alone does
    // not read; a While around it keeps it whole.
    std::unordered_set<std::string> headers;
    bool in_while = false;
    bool reached = true;
};

class Placer {
public:
    Placer(std::unordered_map<const scf::ControlFlowNode*, Place>& places, ReadAfter& read_after)
        : places_(places), read_after_(read_after) {}

    void walk(const scf::ControlFlowNode& node, const scf::Sequence* parent, bool reached) {
        if (const auto found = places_.find(&node); found != places_.end()) {
            Place& place = found->second;
            place = Place{parent, order_, {}, false, reached};
            for (const scf::ControlFlowNode* around : loops_) {
                if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(around)) {
                    place.headers.insert(loop->indvar()->get_name());
                    read_atoms(loop->init(), place.headers);
                    read_atoms(loop->condition(), place.headers);
                    read_atoms(loop->update(), place.headers);
                } else {
                    place.in_while = true;
                }
            }
        }
        ++order_;
        if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                const scf::ControlFlowNode& child = sequence->at(i).first;
                if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&child)) {
                    for (std::size_t k = 0; k < if_else->size(); ++k) {
                        read_after_.enclose(if_else->at(k).first, *sequence, i, nullptr);
                    }
                } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&child)) {
                    read_after_.enclose(loop->root(), *sequence, i, loop);
                } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&child)) {
                    read_after_.enclose(while_loop->root(), *sequence, i, while_loop);
                }
                walk(child, sequence, reached);
                if (dynamic_cast<const scf::Return*>(&child)) reached = false;
            }
        } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
            for (std::size_t i = 0; i < if_else->size(); ++i) walk(if_else->at(i).first, nullptr, reached);
        } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
            loops_.push_back(loop);
            walk(loop->root(), nullptr, reached);
            loops_.pop_back();
        } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
            loops_.push_back(while_loop);
            walk(while_loop->root(), nullptr, reached);
            loops_.pop_back();
        }
    }

private:
    std::unordered_map<const scf::ControlFlowNode*, Place>& places_;
    ReadAfter& read_after_;
    std::vector<const scf::ControlFlowNode*> loops_;
    std::size_t order_ = 0;
};

// Containers viewed, or moved to point into another container: their values are addresses
// the tests follow through the whole function. A pointer set only from storage of its own (an
// allocation, a null pointer) is not among them; what may share storage is the alias
// analysis's to say.
std::unordered_set<std::string> repointed(analysis::Users& users) {
    std::unordered_set<std::string> result;
    for (analysis::User* user : users.views()) result.insert(user->container());
    for (analysis::User* user : users.moves()) {
        auto* access = dynamic_cast<data_flow::AccessNode*>(user->element());
        if (!access) {
            result.insert(user->container());
            continue;
        }
        for (const data_flow::Memlet& memlet : access->get_parent().in_edges(*access)) {
            if (dynamic_cast<const data_flow::AccessNode*>(&memlet.src())) result.insert(user->container());
        }
    }
    return result;
}

}  // namespace

NestsAlone::NestsAlone(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
                       const std::vector<scf::ControlFlowNode*>& nests) {
    try {
        read(function, analysis_manager, nests);
    } catch (const std::exception&) {
        // A function the analyses cannot follow is tested whole, where the tests meet it.
        around_.clear();
    }
}

void NestsAlone::read(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
                      const std::vector<scf::ControlFlowNode*>& nests) {
    std::unordered_map<const scf::ControlFlowNode*, Place> places;
    for (const scf::ControlFlowNode* nest : nests) places.emplace(nest, Place{nullptr, 0, {}, true, false});
    ReadAfter read_after;
    Placer(places, read_after).walk(function.root(), nullptr, true);
    std::size_t next = 0;
    for (const scf::ControlFlowNode* nest : nests) {
        const Place& place = places.at(nest);
        if (place.order < next) return;
        next = place.order + 1;
    }
    auto& users = analysis_manager.get<analysis::Users>();
    const std::unordered_set<std::string> addresses = repointed(users);
    auto& aliases = analysis_manager.get<analysis::AliasAnalysis>();
    for (scf::ControlFlowNode* nest : nests) {
        const Place& place = places.at(nest);
        if (!place.parent || place.in_while || !place.reached || jumps_in(*nest).any_return()) continue;
        std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> inside;  // uses, writes
        for (const analysis::User* user : analysis::UsersView(users, *nest).uses()) {
            auto& [uses, writes] = inside[user->container()];
            ++uses;
            if (user->use() == analysis::Use::WRITE) ++writes;
        }
        Around around;
        bool alone = true;
        const auto mark = [&](const std::string& name, std::vector<std::string>& where) {
            symbolic::Subset subset;
            if (!first_element(function.type(name), subset)) alone = false;
            where.push_back(name);
        };
        for (const auto& [name, counts] : inside) {
            if (!function.exists(name) || addresses.contains(name) || aliases.has_aliases(name) ||
                place.headers.contains(name)) {
                alone = false;
                break;
            }
            if (users.num_uses(name) == counts.first) continue;
            const bool read_later = function.type(name).type_id() == types::TypeID::Scalar &&
                                    counts.second > 0 &&
                                    read_after(*place.parent,
                                               static_cast<std::size_t>(place.parent->index(*nest)), name);
            if (read_later) {
                mark(name, around.after);
            } else if (function.is_transient(name)) {
                mark(name, around.before);
            }
        }
        for (const std::string& name : function.arguments()) {
            if (!alone || function.type(name).type_id() != types::TypeID::Scalar) continue;
            const auto found = inside.find(name);
            const std::size_t written_inside = found == inside.end() ? 0 : found->second.second;
            if (users.writes(name).size() != written_inside) mark(name, around.before);
        }
        if (!alone) continue;
        for (const auto& [name, counts] : inside) around.named.insert(name);
        for (const std::string& name : around.before) around.named.insert(name);
        const scf::Sequence& parent = *place.parent;
        around.parent = &parent;
        const scf::Transition& transition = parent.at(static_cast<std::size_t>(parent.index(*nest))).second;
        for (const auto& [symbol, value] : transition.assignments()) {
            around.named.insert(symbol->get_name());
            for (const symbolic::Symbol& read : symbolic::atoms(value)) around.named.insert(read->get_name());
        }
        if (std::any_of(around.named.begin(), around.named.end(),
                        [&](const std::string& name) { return place.headers.contains(name); })) {
            continue;
        }
        around_.emplace(nest->element_id(), std::move(around));
    }
}

std::unique_ptr<StructuredVELK> NestsAlone::copy(const StructuredVELK& function,
                                                 const scf::ControlFlowNode& nest) const {
    const Around& around = around_.at(nest.element_id());
    const scf::Sequence& parent = *around.parent;
    std::unique_ptr<StructuredVELK> copy =
        function.clone_part(parent, static_cast<std::size_t>(parent.index(nest)), around.named);
    builder::StructuredVELKBuilder builder(*copy);
    scf::Sequence& root = copy->root();
    Assignments before, after;
    for (const std::string& name : around.before) {
        if (integer_scalar(copy->type(name))) {
            before[symbolic::symbol(name)] = symbolic::symbol(name);
        } else {
            add_marker(builder, builder.add_block_before(root, root.at(0).first, {}), name);
        }
    }
    if (!before.empty()) builder.add_block_before(root, root.at(0).first, before, {});
    for (const std::string& name : around.after) {
        if (integer_scalar(copy->type(name))) after[symbolic::symbol(name)] = symbolic::symbol(name);
    }
    if (!after.empty()) builder.add_block(root, after);
    for (const std::string& name : around.after) {
        if (!integer_scalar(copy->type(name))) add_marker(builder, builder.add_block(root), name);
    }
    return copy;
}

}  // namespace velk::transformations
