#include "ir/data_flow/topological_order.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/graph/exception.hpp>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/code_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/tasklet.h"

namespace velk::data_flow {

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

enum class Kind { tasklet, library, access, other };

Kind kind_of(const DataFlowNode& node) {
    if (dynamic_cast<const Tasklet*>(&node) != nullptr) {
        return Kind::tasklet;
    }
    if (dynamic_cast<const LibraryNode*>(&node) != nullptr) {
        return Kind::library;
    }
    if (dynamic_cast<const AccessNode*>(&node) != nullptr) {
        return Kind::access;
    }
    return Kind::other;
}

// Heavier neighbours are walked first: library nodes, then tasklets by code, then data.
std::uint64_t weight(const DataFlowNode& node, Kind kind) {
    if (kind == Kind::tasklet) {
        return static_cast<const Tasklet&>(node).code();
    }
    if (kind == Kind::library) {
        // Bytes count as signed chars, wrapping in 64 bits, so the weight is the same whatever
        // the signedness of char on the machine.
        std::uint64_t sum = 52;
        for (char byte : static_cast<const LibraryNode&>(node).code().value()) {
            auto value = static_cast<std::int64_t>(static_cast<std::int8_t>(byte));
            sum += static_cast<std::uint64_t>(value);
        }
        return sum;
    }
    return 0;
}

// What the sink order compares, taken from a node once. Texts compare byte-wise (as unsigned
// chars, like std::string), so the order is the same on every machine; their first eight bytes
// are kept in the key, so that sorting many sinks seldom goes back to the nodes.
struct SinkKey {
    Kind kind;
    std::uint64_t code = 0;
    std::uint64_t prefix = 0;
    const std::string* text = nullptr;
    std::uint64_t id;

    SinkKey(const DataFlowNode& node, Kind node_kind) : kind(node_kind), id(node.element_id()) {
        if (kind == Kind::tasklet) {
            code = static_cast<const Tasklet&>(node).code();
        } else if (kind == Kind::library) {
            text = &static_cast<const LibraryNode&>(node).code().value();
        } else if (kind == Kind::access) {
            text = &static_cast<const AccessNode&>(node).data();
        }
        if (text != nullptr) {
            for (std::size_t i = 0; i < 8; ++i) {
                prefix <<= 8;
                if (i < text->size()) {
                    prefix |= static_cast<unsigned char>((*text)[i]);
                }
            }
        }
    }

    bool operator<(const SinkKey& other) const {
        if (kind != other.kind) {
            return kind < other.kind;
        }
        if (code != other.code) {
            return code < other.code;
        }
        if (prefix != other.prefix) {
            return prefix < other.prefix;
        }
        if (text != nullptr) {
            int order = text->size() <= 8 && other.text->size() <= 8
                            ? (text->size() < other.text->size()   ? -1
                               : text->size() > other.text->size() ? 1
                                                                     : 0)
                            : text->compare(*other.text);
            if (order != 0) {
                return order < 0;
            }
        }
        return id < other.id;
    }
};

// Dense numbers of the graph's nodes, looked up by node. The element ids of one graph's nodes
// are unique and, as the builders draw them, nearly contiguous, so a node's number normally
// sits at its id in one flat array: lookups in creation order then read the array almost
// sequentially, however large the graph. Ids that are spread too far apart or repeated (a
// graph not built through the builders) fall back to a hash table over the node addresses.
class NodeNumbers {
public:
    explicit NodeNumbers(const std::vector<const DataFlowNode*>& nodes) : nodes_(nodes) {
        if (nodes.empty()) {
            return;
        }
        std::uint64_t low = nodes[0]->element_id();
        std::uint64_t high = low;
        for (const DataFlowNode* node : nodes) {
            low = std::min(low, node->element_id());
            high = std::max(high, node->element_id());
        }
        if (high - low < 4 * nodes.size() + 64) {
            low_ = low;
            by_id_.assign(high - low + 1, none);
            bool unique = true;
            for (std::size_t i = 0; i < nodes.size() && unique; ++i) {
                std::size_t& entry = by_id_[nodes[i]->element_id() - low];
                unique = entry == none;
                entry = i;
            }
            if (unique) {
                return;
            }
            by_id_.clear();
        }
        std::size_t capacity = 16;
        bits_ = 4;
        while (capacity < 2 * nodes.size()) {
            capacity *= 2;
            ++bits_;
        }
        by_address_.resize(capacity);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            std::size_t slot = home(nodes[i]);
            while (by_address_[slot].node != nullptr) {
                slot = (slot + 1) & (capacity - 1);
            }
            by_address_[slot] = {nodes[i], i};
        }
    }

    // Throws std::out_of_range for a node of another graph.
    std::size_t at(const DataFlowNode& node) const {
        if (!by_id_.empty()) {
            std::uint64_t offset = node.element_id() - low_;
            if (offset < by_id_.size()) {
                std::size_t number = by_id_[offset];
                if (number != none && nodes_[number] == &node) {
                    return number;
                }
            }
        } else if (!by_address_.empty()) {
            for (std::size_t slot = home(&node);; slot = (slot + 1) & (by_address_.size() - 1)) {
                if (by_address_[slot].node == &node) {
                    return by_address_[slot].number;
                }
                if (by_address_[slot].node == nullptr) {
                    break;
                }
            }
        }
        throw std::out_of_range("DataFlowGraph: memlet end outside the graph");
    }

private:
    struct Slot {
        const DataFlowNode* node = nullptr;
        std::size_t number = 0;
    };

    // Multiplicative, since node addresses come at regular strides that a mask alone would
    // pile into a few long runs of slots.
    std::size_t home(const DataFlowNode* node) const {
        auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
        return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }

    const std::vector<const DataFlowNode*>& nodes_;
    std::uint64_t low_ = 0;
    std::vector<std::size_t> by_id_;
    std::vector<Slot> by_address_;
    int bits_ = 0;
};

// The position of the first connector of a given name, or the number of connectors. Hashed
// only for long lists, so that a node with many connectors stays linear in its memlets.
class ConnectorIndex {
public:
    explicit ConnectorIndex(const std::vector<std::string>& connectors) : connectors_(connectors) {
        if (connectors.size() > linear_limit) {
            for (std::size_t i = 0; i < connectors.size(); ++i) {
                by_name_.try_emplace(connectors[i], i);
            }
        }
    }

    std::size_t size() const { return connectors_.size(); }

    std::size_t find(const std::string& name) const {
        if (connectors_.size() > linear_limit) {
            auto it = by_name_.find(name);
            return it == by_name_.end() ? connectors_.size() : it->second;
        }
        for (std::size_t i = 0; i < connectors_.size(); ++i) {
            if (connectors_[i] == name) {
                return i;
            }
        }
        return connectors_.size();
    }

private:
    static constexpr std::size_t linear_limit = 8;
    const std::vector<std::string>& connectors_;
    std::unordered_map<std::string, std::size_t> by_name_;
};

// Orders the nodes of one graph. The graph is cut into chains, each ending at a sink or at a
// fork (a node with several outgoing memlets) and holding the ancestors up to the next forks;
// chains are then emitted so that each follows the chains of its forks and, at a fork, lower
// branches come first. Nodes are numbered by their place in the vertex list so that all
// working state is held in flat arrays: every step is linear in the graph, and a large graph
// costs about as much per node as a small one.
class NodeOrder {
public:
    explicit NodeOrder(const DataFlowGraph& graph);

    std::vector<const DataFlowNode*> run();

private:
    struct Fork {
        // (successor, branch it hangs on), sorted by successor; none for no branch.
        std::vector<std::pair<std::size_t, std::size_t>> branch_of;
        // Branch -> chain that hangs there.
        std::vector<std::size_t> owners;
        // Every branch below this one is ownerless or its chain is marked; marks are never
        // taken back, so the emission never looks at a branch twice.
        std::size_t settled = 0;
    };
    struct Requirement {
        std::size_t fork_node;
        std::size_t branch;
    };
    struct Chain {
        std::size_t nodes_begin, nodes_end;
        std::size_t requirements_begin, requirements_end;
        std::size_t next_requirement;
    };
    // A predecessor of one node with its sort keys.
    struct Producer {
        std::size_t slot, sequence, node;
    };
    struct ComponentList {
        std::size_t begin, size;
        std::uint64_t first_id;
    };

    std::size_t number_of(const DataFlowNode& node) const { return numbers_.at(node); }
    // Puts the node numbers from `begin` on into neighbour order (weight descending, then id
    // ascending), each number once.
    void neighbour_order(std::vector<std::size_t>& numbers, std::size_t begin);

    void order_component(std::span<const std::size_t> members);
    void walk(std::vector<std::size_t>& queue);
    std::size_t branch(std::size_t fork_node, std::size_t via);
    void collect_producers();
    std::vector<std::size_t> emit(std::span<const std::size_t> starts);
    void keep_dependencies(std::vector<std::size_t>& sequence, std::size_t first_chain) const;

    const DataFlowGraph& graph_;
    std::vector<const DataFlowNode*> nodes_;
    NodeNumbers numbers_;
    std::vector<Kind> kind_;
    std::vector<const CodeNode*> code_;
    std::vector<std::uint64_t> out_degree_;
    std::vector<std::uint64_t> weight_;
    std::vector<std::uint64_t> id_;
    // The producers of each node (the sources of its memlets, each once) in the order the walk
    // pushes them, node after node: read from the graph once, so the walk never goes back to
    // the memlets.
    std::vector<std::size_t> producer_begin_;
    std::vector<std::size_t> producers_;
    // Per node: its chain, the node it was last pushed for by the walk, and its fork record.
    std::vector<std::size_t> chain_of_;
    std::vector<std::size_t> pushed_for_;
    std::vector<std::size_t> fork_of_;
    std::vector<Fork> forks_;
    std::vector<Chain> chains_;
    // The nodes of each chain in walk order, chain after chain; a chain is emitted backwards.
    std::vector<std::size_t> chain_nodes_;
    std::vector<Requirement> requirements_;
    std::vector<char> marked_;
    std::vector<std::pair<std::size_t, std::size_t>> walk_stack_;
    std::vector<std::array<std::uint64_t, 3>> sort_keys_;
    // The component lists back to back, in the order they were built.
    std::vector<const DataFlowNode*> emitted_;
    std::vector<ComponentList> components_;
};

std::vector<const DataFlowNode*> all_nodes(const DataFlowGraph& graph) {
    std::vector<const DataFlowNode*> nodes;
    for (const DataFlowNode& node : graph.nodes()) {
        nodes.push_back(&node);
    }
    return nodes;
}

NodeOrder::NodeOrder(const DataFlowGraph& graph)
    : graph_(graph), nodes_(all_nodes(graph)), numbers_(nodes_) {
    std::size_t count = nodes_.size();
    kind_.reserve(count);
    code_.reserve(count);
    out_degree_.reserve(count);
    weight_.reserve(count);
    id_.reserve(count);
    for (const DataFlowNode* node : nodes_) {
        id_.push_back(node->element_id());
        Kind kind = kind_of(*node);
        kind_.push_back(kind);
        code_.push_back(kind == Kind::tasklet || kind == Kind::library
                            ? static_cast<const CodeNode*>(node)
                            : dynamic_cast<const CodeNode*>(node));
        out_degree_.push_back(graph.out_degree(*node));
        weight_.push_back(weight(*node, kind));
    }
    collect_producers();
    chain_of_.assign(count, none);
    pushed_for_.assign(count, none);
    fork_of_.assign(count, none);
}

void NodeOrder::neighbour_order(std::vector<std::size_t>& numbers, std::size_t begin) {
    if (numbers.size() - begin < 2) {
        return;
    }
    // Sorted on copies of the keys, so the sort reads no node.
    sort_keys_.clear();
    for (std::size_t i = begin; i < numbers.size(); ++i) {
        sort_keys_.push_back({~weight_[numbers[i]], id_[numbers[i]], numbers[i]});
    }
    std::sort(sort_keys_.begin(), sort_keys_.end());
    numbers.resize(begin);
    for (const auto& key : sort_keys_) {
        if (numbers.size() == begin || numbers.back() != key[2]) {
            numbers.push_back(key[2]);
        }
    }
}

void NodeOrder::collect_producers() {
    producer_begin_.reserve(nodes_.size() + 1);
    producer_begin_.push_back(0);
    std::vector<Producer> scratch;
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        const DataFlowNode& n = *nodes_[node];
        scratch.clear();
        if (const CodeNode* code = code_[node]) {
            // Input-connector order. A further memlet into an input that is already fed, or
            // into no input at all, comes after those: its producer must still be ordered
            // before this node, and would otherwise be missing from the order.
            ConnectorIndex inputs(code->inputs());
            for (const Memlet& memlet : graph_.in_edges(n)) {
                scratch.push_back(
                    {inputs.find(memlet.dst_conn()), scratch.size(), number_of(memlet.src())});
            }
            std::sort(scratch.begin(), scratch.end(), [](const Producer& a, const Producer& b) {
                return a.slot != b.slot ? a.slot < b.slot : a.sequence < b.sequence;
            });
            for (const Producer& producer : scratch) {
                producers_.push_back(producer.node);
            }
        } else {
            std::size_t begin = producers_.size();
            for (const Memlet& memlet : graph_.in_edges(n)) {
                producers_.push_back(number_of(memlet.src()));
            }
            neighbour_order(producers_, begin);
        }
        producer_begin_.push_back(producers_.size());
    }
}

std::vector<const DataFlowNode*> NodeOrder::run() {
    std::size_t count = nodes_.size();
    if (count == 0) {
        return {};
    }
    // Weakly connected components by union-find over the memlets. Only the partition matters:
    // each component is ordered on its own and the lists are sorted by size and first id.
    std::vector<std::size_t> root(count);
    for (std::size_t i = 0; i < count; ++i) {
        root[i] = i;
    }
    auto find = [&](std::size_t i) {
        while (root[i] != i) {
            root[i] = root[root[i]];
            i = root[i];
        }
        return i;
    };
    for (std::size_t node = 0; node < count; ++node) {
        for (std::size_t k = producer_begin_[node]; k < producer_begin_[node + 1]; ++k) {
            std::size_t a = find(node);
            std::size_t b = find(producers_[k]);
            // The smaller number as root: roots are then the first node of their component.
            if (a < b) {
                root[b] = a;
            } else if (b < a) {
                root[a] = b;
            }
        }
    }
    // Components numbered by their first node in vertex order; members side by side, each
    // component's in vertex order.
    std::vector<std::size_t> component(count);
    std::vector<std::size_t> offsets(1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t r = find(i);
        if (r == i) {
            component[i] = offsets.size() - 1;
            offsets.push_back(0);
        } else {
            component[i] = component[r];
        }
        ++offsets[component[i] + 1];
    }
    std::size_t components = offsets.size() - 1;
    for (std::size_t k = 0; k < components; ++k) {
        offsets[k + 1] += offsets[k];
    }
    std::vector<std::size_t> members(count);
    std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        members[fill[component[i]]++] = i;
    }

    emitted_.reserve(count);
    for (std::size_t k = 0; k < components; ++k) {
        order_component(
            std::span<const std::size_t>(members.data() + offsets[k], offsets[k + 1] - offsets[k]));
    }

    std::sort(components_.begin(), components_.end(),
              [](const ComponentList& a, const ComponentList& b) {
                  if (a.size != b.size) {
                      return a.size > b.size;
                  }
                  return a.first_id < b.first_id;
              });
    std::vector<const DataFlowNode*> result;
    result.reserve(emitted_.size());
    for (const ComponentList& list : components_) {
        result.insert(result.end(), emitted_.begin() + list.begin,
                      emitted_.begin() + list.begin + list.size);
    }
    return result;
}

void NodeOrder::order_component(std::span<const std::size_t> members) {
    std::vector<std::size_t> queue;
    for (std::size_t node : members) {
        if (out_degree_[node] == 0) {
            queue.push_back(node);
        }
    }
    if (queue.empty()) {
        throw boost::not_a_dag();
    }
    std::size_t start_count = queue.size();

    std::size_t first_chain = chains_.size();
    std::size_t first_node = chain_nodes_.size();
    walk(queue);
    // The walk follows every memlet backwards from the sinks, and in an acyclic graph every
    // node reaches a sink, so a node that was never reached lies on a cycle.
    if (chain_nodes_.size() - first_node != members.size()) {
        throw boost::not_a_dag();
    }

    marked_.resize(chains_.size(), 0);
    std::vector<std::size_t> sequence = emit(std::span(queue.data(), start_count));
    // Every fork's chain is pulled in by the chain that found the fork.
    if (sequence.size() != chains_.size() - first_chain) {
        throw boost::not_a_dag();
    }
    keep_dependencies(sequence, first_chain);

    std::size_t begin = emitted_.size();
    for (std::size_t chain : sequence) {
        const Chain& c = chains_[chain];
        for (std::size_t i = c.nodes_end; i-- > c.nodes_begin;) {
            emitted_.push_back(nodes_[chain_nodes_[i]]);
        }
    }
    components_.push_back({begin, members.size(), emitted_[begin]->element_id()});
}

void NodeOrder::walk(std::vector<std::size_t>& queue) {
    // Forks join the queue as they are found, so it grows while it is read.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        std::size_t start = queue[head];
        if (chain_of_[start] != none) {
            continue;
        }
        std::size_t chain = chains_.size();
        chains_.push_back({chain_nodes_.size(), 0, requirements_.size(), 0, requirements_.size()});
        walk_stack_.emplace_back(start, none);
        while (!walk_stack_.empty()) {
            auto [node, via] = walk_stack_.back();
            walk_stack_.pop_back();
            if (node != start && out_degree_[node] > 1) {
                // A fork heads a chain of its own; this chain hangs on the branch towards `via`.
                queue.push_back(node);
                std::size_t b = branch(node, via);
                std::vector<std::size_t>& owners = forks_[fork_of_[node]].owners;
                if (b == none || owners[b] != none) {
                    throw std::runtime_error("Could not create dependency in topological sort");
                }
                owners[b] = chain;
                requirements_.push_back({node, b});
                continue;
            }
            if (chain_of_[node] != none) {
                throw boost::not_a_dag();
            }
            chain_of_[node] = chain;
            chain_nodes_.push_back(node);
            for (std::size_t k = producer_begin_[node]; k < producer_begin_[node + 1]; ++k) {
                // Each producer once, however many memlets it sends here.
                std::size_t producer = producers_[k];
                if (pushed_for_[producer] != node) {
                    pushed_for_[producer] = node;
                    walk_stack_.emplace_back(producer, node);
                }
            }
        }
        chains_[chain].nodes_end = chain_nodes_.size();
        chains_[chain].requirements_end = requirements_.size();
    }
}

std::size_t NodeOrder::branch(std::size_t fork_node, std::size_t via) {
    if (fork_of_[fork_node] == none) {
        // Branches are computed once per fork, however many chains hang on it.
        fork_of_[fork_node] = forks_.size();
        Fork& f = forks_.emplace_back();
        const DataFlowNode& n = *nodes_[fork_node];
        if (const CodeNode* code = code_[fork_node]) {
            // A code node's branch is the output connector of its first memlet to the successor.
            ConnectorIndex outputs(code->outputs());
            // (successor, memlet position, branch): sorted, the first memlet to each
            // successor comes first and alone decides its branch.
            std::vector<std::array<std::size_t, 3>> memlets;
            for (const Memlet& memlet : graph_.out_edges(n)) {
                std::size_t output = outputs.find(memlet.src_conn());
                memlets.push_back({number_of(memlet.dst()), memlets.size(),
                                   output == outputs.size() ? none : output});
            }
            std::sort(memlets.begin(), memlets.end());
            for (const auto& [successor, position, output] : memlets) {
                if (f.branch_of.empty() || f.branch_of.back().first != successor) {
                    f.branch_of.emplace_back(successor, output);
                }
            }
            f.owners.assign(outputs.size(), none);
        } else {
            // Any other node's branch is the successor's place in neighbour order.
            std::vector<std::size_t> successors;
            for (const Memlet& memlet : graph_.out_edges(n)) {
                successors.push_back(number_of(memlet.dst()));
            }
            neighbour_order(successors, 0);
            for (std::size_t i = 0; i < successors.size(); ++i) {
                f.branch_of.emplace_back(successors[i], i);
            }
            std::sort(f.branch_of.begin(), f.branch_of.end());
            f.owners.assign(successors.size(), none);
        }
    }
    const Fork& f = forks_[fork_of_[fork_node]];
    auto it = std::lower_bound(f.branch_of.begin(), f.branch_of.end(), via,
                               [](const auto& entry, std::size_t key) { return entry.first < key; });
    return it != f.branch_of.end() && it->first == via ? it->second : none;
}

std::vector<std::size_t> NodeOrder::emit(std::span<const std::size_t> starts) {
    std::vector<std::pair<SinkKey, std::size_t>> sorted;
    sorted.reserve(starts.size());
    for (std::size_t start : starts) {
        sorted.emplace_back(SinkKey(*nodes_[start], kind_[start]), start);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::size_t> sequence;
    std::vector<std::size_t> stack;
    // A chain counts as marked from the moment it is entered.
    auto enter = [&](std::size_t chain) {
        marked_[chain] = 1;
        stack.push_back(chain);
    };
    for (const auto& [key, start] : sorted) {
        if (marked_[chain_of_[start]] != 0) {
            continue;
        }
        enter(chain_of_[start]);
        while (!stack.empty()) {
            std::size_t top = stack.back();
            Chain& chain = chains_[top];
            bool entered = false;
            // A requirement once passed stays met, so each chain resumes where it stopped.
            for (; chain.next_requirement < chain.requirements_end; ++chain.next_requirement) {
                const Requirement& requirement = requirements_[chain.next_requirement];
                std::size_t fork_chain = chain_of_[requirement.fork_node];
                if (marked_[fork_chain] == 0) {
                    enter(fork_chain);
                    entered = true;
                    break;
                }
                Fork& f = forks_[fork_of_[requirement.fork_node]];
                while (f.settled < requirement.branch &&
                       (f.owners[f.settled] == none || marked_[f.owners[f.settled]] != 0)) {
                    ++f.settled;
                }
                if (f.settled < requirement.branch) {
                    enter(f.owners[f.settled]);
                    entered = true;
                    break;
                }
            }
            if (!entered) {
                sequence.push_back(top);
                stack.pop_back();
            }
        }
    }
    return sequence;
}

// The branch order at one fork can contradict a data dependency through another: a chain that
// is pulled in early for the sake of branch order may need a fork whose chain is still waiting
// on the stack. Every chain must follow the chains of its forks, so then the chains are
// re-ordered: always the earliest emitted chain whose forks are all placed goes next, which
// leaves the emitted order as it is wherever it is sound.
void NodeOrder::keep_dependencies(std::vector<std::size_t>& sequence,
                                  std::size_t first_chain) const {
    std::size_t count = sequence.size();
    std::vector<std::size_t> position(count, none);
    for (std::size_t i = 0; i < count; ++i) {
        position[sequence[i] - first_chain] = i;
    }
    auto fork_position = [&](const Requirement& requirement) {
        return position[chain_of_[requirement.fork_node] - first_chain];
    };

    bool sound = true;
    for (std::size_t i = 0; i < count && sound; ++i) {
        const Chain& chain = chains_[sequence[i]];
        for (std::size_t r = chain.requirements_begin; r < chain.requirements_end; ++r) {
            if (fork_position(requirements_[r]) > i) {
                sound = false;
                break;
            }
        }
    }
    if (sound) {
        return;
    }

    // Chains that wait for the chain at each position, by position.
    std::vector<std::size_t> waiting(count, 0);
    std::vector<std::size_t> offsets(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const Chain& chain = chains_[sequence[i]];
        for (std::size_t r = chain.requirements_begin; r < chain.requirements_end; ++r) {
            ++offsets[fork_position(requirements_[r]) + 1];
            ++waiting[i];
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        offsets[i + 1] += offsets[i];
    }
    std::vector<std::size_t> dependents(offsets[count]);
    std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const Chain& chain = chains_[sequence[i]];
        for (std::size_t r = chain.requirements_begin; r < chain.requirements_end; ++r) {
            dependents[fill[fork_position(requirements_[r])]++] = i;
        }
    }

    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < count; ++i) {
        if (waiting[i] == 0) {
            ready.push(i);
        }
    }
    std::vector<std::size_t> reordered;
    reordered.reserve(count);
    while (!ready.empty()) {
        std::size_t i = ready.top();
        ready.pop();
        reordered.push_back(sequence[i]);
        for (std::size_t d = offsets[i]; d < offsets[i + 1]; ++d) {
            if (--waiting[dependents[d]] == 0) {
                ready.push(dependents[d]);
            }
        }
    }
    if (reordered.size() != count) {
        throw boost::not_a_dag();
    }
    sequence = std::move(reordered);
}

template <class Result>
std::unordered_map<std::string, Result> accesses(const std::vector<const DataFlowNode*>& order,
                                                 bool keep_first) {
    std::unordered_map<std::string, Result> result;
    for (const DataFlowNode* node : order) {
        if (const auto* access = dynamic_cast<const AccessNode*>(node)) {
            // The graph that asked owns the node, so a mutable answer is its to give.
            auto* entry = const_cast<AccessNode*>(access);
            if (keep_first) {
                result.try_emplace(access->data(), entry);
            } else {
                result.insert_or_assign(access->data(), entry);
            }
        }
    }
    return result;
}

} // namespace

bool topological_sort_less(const DataFlowNode* a, const DataFlowNode* b) {
    return SinkKey(*a, kind_of(*a)) < SinkKey(*b, kind_of(*b));
}

std::vector<const DataFlowNode*> DataFlowGraph::topological_sort() const {
    return NodeOrder(*this).run();
}

std::vector<DataFlowNode*> DataFlowGraph::topological_sort() {
    std::vector<const DataFlowNode*> order = std::as_const(*this).topological_sort();
    std::vector<DataFlowNode*> result;
    result.reserve(order.size());
    // Every node belongs to this graph, which is held mutably here.
    for (const DataFlowNode* node : order) {
        result.push_back(const_cast<DataFlowNode*>(node));
    }
    return result;
}

std::unordered_map<std::string, const AccessNode*> DataFlowGraph::dominators() const {
    return accesses<const AccessNode*>(topological_sort(), true);
}

std::unordered_map<std::string, const AccessNode*> DataFlowGraph::post_dominators() const {
    return accesses<const AccessNode*>(topological_sort(), false);
}

std::unordered_map<std::string, AccessNode*> DataFlowGraph::post_dominators() {
    return accesses<AccessNode*>(std::as_const(*this).topological_sort(), false);
}

} // namespace velk::data_flow
