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
#include <typeinfo>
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

// std::sort after a linear check that spares it input already in strictly increasing order,
// the common case where nodes are added in id order. Only strict order is kept as it is, since
// std::sort may move equal elements and the result must be the one it gives.
template <class Iterator, class Less = std::less<>>
void sort_unless_sorted(Iterator first, Iterator last, Less less = {}) {
    auto out_of_order = [&](const auto& a, const auto& b) { return !less(a, b); };
    if (std::adjacent_find(first, last, out_of_order) != last) {
        std::sort(first, last, less);
    }
}

enum class Kind { tasklet, library, access, other };

Kind kind_of(const DataFlowNode& node) {
    // The common exact classes by their type_info object, far cheaper than a dynamic_cast;
    // anything else (a subclass, a type_info duplicated by another library) takes the casts.
    const std::type_info& type = typeid(node);
    if (&type == &typeid(AccessNode)) {
        return Kind::access;
    }
    if (&type == &typeid(Tasklet)) {
        return Kind::tasklet;
    }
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

const CodeNode* code_node(const DataFlowNode& node, Kind kind) {
    if (kind == Kind::tasklet || kind == Kind::library) {
        return static_cast<const CodeNode*>(&node);
    }
    if (&typeid(node) == &typeid(AccessNode)) {
        return nullptr;
    }
    return dynamic_cast<const CodeNode*>(&node);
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

// The first eight bytes of a text, big-endian and zero-padded, so that prefixes order as the
// texts do.
std::uint64_t prefix_of(const std::string& text) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        prefix <<= 8;
        if (i < text.size()) {
            prefix |= static_cast<unsigned char>(text[i]);
        }
    }
    return prefix;
}

// A connector name taken while its node or memlet is in cache. Names of at most eight bytes,
// nearly all of them, compare exactly on length and prefix, without going back to the text.
struct ConnectorName {
    std::uint64_t length;
    std::uint64_t prefix;
    const std::string* text;

    explicit ConnectorName(const std::string& name)
        : length(name.size()), prefix(prefix_of(name)), text(&name) {}

    bool operator==(const ConnectorName& other) const {
        return length == other.length && prefix == other.prefix &&
               (length <= 8 || *text == *other.text);
    }
};

// What the sink order compares, taken from a node once. Texts compare byte-wise (as unsigned
// chars, like std::string), so the order is the same on every machine; their first eight bytes
// are kept in the key, so that sorting many sinks seldom goes back to the nodes.
struct SinkKey {
    Kind kind;
    std::uint64_t code = 0;
    std::uint64_t prefix = 0;
    const std::string* text = nullptr;
    std::size_t length = 0;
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
            length = text->size();
            prefix = prefix_of(*text);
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
            int order = length <= 8 && other.length <= 8
                            ? (length < other.length ? -1 : length > other.length ? 1 : 0)
                            : text->compare(*other.text);
            if (order != 0) {
                return order < 0;
            }
        }
        return id < other.id;
    }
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

    // Longer lists are hashed.
    static constexpr std::size_t linear_limit = 8;

private:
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
    // The graph's tables of nodes and memlets.
    NodeOrder(const HandleMap<DataFlowNode>& nodes, const HandleMap<Memlet>& memlets);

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
    // A memlet among the in-edges of its destination, with the destination's input
    // connector it names if that is a code node (`unresolved` for a long connector list).
    struct InMemlet {
        std::size_t src;
        const Memlet* memlet;
        std::size_t slot;
    };
    static constexpr std::size_t unresolved = none - 1;
    // A memlet leaving a fork.
    struct ForkMemlet {
        std::size_t successor;
        const Memlet* memlet;
    };
    struct Sink {
        SinkKey key;
        std::size_t node;
    };
    struct ComponentList {
        std::size_t begin, size;
        std::uint64_t first_id;
    };

    // Puts the node numbers from `begin` on into neighbour order (weight descending, then id
    // ascending), each number once.
    void neighbour_order(std::vector<std::size_t>& numbers, std::size_t begin);

    void read_nodes(const HandleMap<DataFlowNode>& nodes);
    void read_memlets(const HandleMap<DataFlowNode>& nodes, const HandleMap<Memlet>& memlets);
    void collect_producers();
    void collect_fork_memlets();
    // Orders one component of `size` nodes, given its sinks (places in sinks_) in vertex order.
    void order_component(std::size_t size, std::span<std::size_t> sinks);
    void walk(std::vector<std::size_t>& queue);
    std::size_t branch(std::size_t fork_node, std::size_t via);
    std::vector<std::size_t> emit(std::span<std::size_t> sinks);
    void keep_dependencies(std::vector<std::size_t>& sequence, std::size_t first_chain) const;

    std::vector<const DataFlowNode*> nodes_;
    std::vector<Kind> kind_;
    std::vector<const CodeNode*> code_;
    std::vector<std::uint64_t> out_degree_;
    std::vector<std::uint64_t> weight_;
    std::vector<std::uint64_t> id_;
    // The sinks in vertex order, with their sort keys.
    std::vector<Sink> sinks_;
    // Node numbers by place in the node table's order, where that order has holes.
    std::vector<std::size_t> number_at_;
    // The input connectors of each code node, node after node.
    std::vector<std::size_t> input_begin_;
    std::vector<ConnectorName> inputs_;
    // The memlets entering each node, node after node, in the order they were added.
    std::vector<std::size_t> in_begin_;
    std::vector<InMemlet> in_memlets_;
    // The producers of each node (the sources of its memlets, each once) in the order the walk
    // pushes them, node after node.
    std::vector<std::size_t> producer_begin_;
    std::vector<std::size_t> producers_;
    // The memlets leaving each fork, fork after fork; for one successor in the order they
    // were added. Empty when the graph has no fork.
    std::vector<std::size_t> fork_memlet_begin_;
    std::vector<ForkMemlet> fork_memlets_;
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

// Everything the order needs from the graph is read in two passes, over the nodes and over the
// memlets, each in the order they were added, from the flat order arrays of the graph's tables:
// on a graph too large for the cache, walking the vertex and edge lists of the graph instead
// costs a dependent miss per element. All later steps work on flat arrays by node number.
NodeOrder::NodeOrder(const HandleMap<DataFlowNode>& nodes, const HandleMap<Memlet>& memlets) {
    read_nodes(nodes);
    read_memlets(nodes, memlets);
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        if (out_degree_[node] == 0) {
            sinks_.push_back({SinkKey(*nodes_[node], kind_[node]), node});
        }
    }
    collect_producers();
    collect_fork_memlets();

    std::size_t count = nodes_.size();
    chain_of_.assign(count, none);
    pushed_for_.assign(count, none);
    fork_of_.assign(count, none);
}

void NodeOrder::read_nodes(const HandleMap<DataFlowNode>& nodes) {
    std::size_t count = nodes.size();
    nodes_.reserve(count);
    kind_.reserve(count);
    code_.reserve(count);
    weight_.reserve(count);
    id_.reserve(count);
    input_begin_.reserve(count + 1);
    input_begin_.push_back(0);
    std::span<const HandleMap<DataFlowNode>::Entry> entries = nodes.in_order();
    if (entries.size() != count) {
        number_at_.assign(entries.size(), none);
    }
    for (std::size_t place = 0; place < entries.size(); ++place) {
        const DataFlowNode* node = entries[place].value;
        if (node == nullptr) {
            continue;
        }
        if (!number_at_.empty()) {
            number_at_[place] = nodes_.size();
        }
        Kind kind = kind_of(*node);
        const CodeNode* code = code_node(*node, kind);
        nodes_.push_back(node);
        kind_.push_back(kind);
        code_.push_back(code);
        weight_.push_back(weight(*node, kind));
        id_.push_back(node->element_id());
        if (code != nullptr) {
            for (const std::string& input : code->inputs()) {
                inputs_.emplace_back(input);
            }
        }
        input_begin_.push_back(inputs_.size());
    }
}

void NodeOrder::read_memlets(const HandleMap<DataFlowNode>& nodes,
                             const HandleMap<Memlet>& memlets) {
    std::size_t count = nodes_.size();
    auto number_of = [&](graph::Vertex vertex) {
        std::size_t place = nodes.position(vertex);
        return number_at_.empty() ? place : number_at_[place];
    };
    // The input connector of `dst` named `name`, as ConnectorIndex finds it; left to
    // ConnectorIndex for a long list, which it hashes.
    auto input_slot = [&](std::size_t dst, const std::string& name) {
        std::size_t begin = input_begin_[dst];
        std::size_t size = input_begin_[dst + 1] - begin;
        if (size > ConnectorIndex::linear_limit) {
            return unresolved;
        }
        ConnectorName key(name);
        for (std::size_t i = 0; i < size; ++i) {
            if (inputs_[begin + i] == key) {
                return i;
            }
        }
        return size;
    };
    // Each memlet's ends and slot, and the number of memlets entering each node.
    std::vector<std::array<std::size_t, 3>> ends;
    ends.reserve(memlets.size());
    out_degree_.assign(count, 0);
    in_begin_.assign(count + 1, 0);
    for (const HandleMap<Memlet>::Entry& entry : memlets.in_order()) {
        if (entry.value == nullptr) {
            continue;
        }
        const Memlet& memlet = *entry.value;
        graph::Edge edge = memlet.edge();
        std::size_t src = number_of(edge.m_source);
        std::size_t dst = number_of(edge.m_target);
        std::size_t slot = code_[dst] != nullptr ? input_slot(dst, memlet.dst_conn()) : 0;
        ends.push_back({src, dst, slot});
        ++out_degree_[src];
        ++in_begin_[dst + 1];
    }
    for (std::size_t node = 0; node < count; ++node) {
        in_begin_[node + 1] += in_begin_[node];
    }
    // Grouped by destination, each group in the order the memlets were added: the order of
    // the destination's in-edges.
    in_memlets_.resize(ends.size());
    std::vector<std::size_t> fill(in_begin_.begin(), in_begin_.end() - 1);
    std::size_t k = 0;
    for (const HandleMap<Memlet>::Entry& entry : memlets.in_order()) {
        if (entry.value != nullptr) {
            auto [src, dst, slot] = ends[k++];
            in_memlets_[fill[dst]++] = {src, entry.value, slot};
        }
    }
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
    sort_unless_sorted(sort_keys_.begin(), sort_keys_.end());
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
    producers_.reserve(in_memlets_.size());
    // (input connector, memlet) pairs of one code node.
    std::vector<std::pair<std::size_t, std::size_t>> scratch;
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        std::size_t begin = in_begin_[node];
        std::size_t end = in_begin_[node + 1];
        if (const CodeNode* code = code_[node]) {
            // Input-connector order. A further memlet into an input that is already fed, or
            // into no input at all, comes after those: its producer must still be ordered
            // before this node, and would otherwise be missing from the order.
            scratch.clear();
            for (std::size_t k = begin; k < end; ++k) {
                scratch.emplace_back(in_memlets_[k].slot, k);
            }
            if (!scratch.empty() && scratch.front().first == unresolved) {
                ConnectorIndex inputs(code->inputs());
                for (auto& [slot, k] : scratch) {
                    slot = inputs.find(in_memlets_[k].memlet->dst_conn());
                }
            }
            std::sort(scratch.begin(), scratch.end());
            for (const auto& [slot, k] : scratch) {
                producers_.push_back(in_memlets_[k].src);
            }
        } else {
            std::size_t first = producers_.size();
            for (std::size_t k = begin; k < end; ++k) {
                producers_.push_back(in_memlets_[k].src);
            }
            neighbour_order(producers_, first);
        }
        producer_begin_.push_back(producers_.size());
    }
}

void NodeOrder::collect_fork_memlets() {
    std::size_t count = nodes_.size();
    if (std::none_of(out_degree_.begin(), out_degree_.end(),
                     [](std::uint64_t degree) { return degree > 1; })) {
        return;
    }
    // Grouped by fork and taken from the in-edges node after node: by successor, and the
    // memlets from one fork to one successor in the order they were added.
    fork_memlet_begin_.assign(count + 1, 0);
    for (const InMemlet& in : in_memlets_) {
        if (out_degree_[in.src] > 1) {
            ++fork_memlet_begin_[in.src + 1];
        }
    }
    for (std::size_t node = 0; node < count; ++node) {
        fork_memlet_begin_[node + 1] += fork_memlet_begin_[node];
    }
    fork_memlets_.resize(fork_memlet_begin_[count]);
    std::vector<std::size_t> fill(fork_memlet_begin_.begin(), fork_memlet_begin_.end() - 1);
    for (std::size_t node = 0; node < count; ++node) {
        for (std::size_t k = in_begin_[node]; k < in_begin_[node + 1]; ++k) {
            std::size_t src = in_memlets_[k].src;
            if (out_degree_[src] > 1) {
                fork_memlets_[fill[src]++] = {node, in_memlets_[k].memlet};
            }
        }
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
    // Components numbered by their first node in vertex order, with their sizes; the sinks
    // side by side, each component's in vertex order.
    std::vector<std::size_t> component(count);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t r = find(i);
        if (r == i) {
            component[i] = sizes.size();
            sizes.push_back(0);
        } else {
            component[i] = component[r];
        }
        ++sizes[component[i]];
    }
    std::size_t components = sizes.size();
    std::vector<std::size_t> offsets(components + 1, 0);
    for (const Sink& sink : sinks_) {
        ++offsets[component[sink.node] + 1];
    }
    for (std::size_t k = 0; k < components; ++k) {
        offsets[k + 1] += offsets[k];
    }
    std::vector<std::size_t> sinks(sinks_.size());
    std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
        sinks[fill[component[sinks_[i].node]]++] = i;
    }

    emitted_.reserve(count);
    for (std::size_t k = 0; k < components; ++k) {
        order_component(sizes[k],
                        std::span(sinks.data() + offsets[k], offsets[k + 1] - offsets[k]));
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

void NodeOrder::order_component(std::size_t size, std::span<std::size_t> sinks) {
    std::vector<std::size_t> queue;
    queue.reserve(sinks.size());
    for (std::size_t sink : sinks) {
        queue.push_back(sinks_[sink].node);
    }
    if (queue.empty()) {
        throw boost::not_a_dag();
    }

    std::size_t first_chain = chains_.size();
    std::size_t first_node = chain_nodes_.size();
    walk(queue);
    // The walk follows every memlet backwards from the sinks, and in an acyclic graph every
    // node reaches a sink, so a node that was never reached lies on a cycle.
    if (chain_nodes_.size() - first_node != size) {
        throw boost::not_a_dag();
    }

    marked_.resize(chains_.size(), 0);
    std::vector<std::size_t> sequence = emit(sinks);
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
    std::size_t first = chain_nodes_[chains_[sequence.front()].nodes_end - 1];
    components_.push_back({begin, size, id_[first]});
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
        // By successor, and for one successor in the order the memlets were added.
        std::span<const ForkMemlet> memlets(fork_memlets_.data() + fork_memlet_begin_[fork_node],
                                            fork_memlet_begin_[fork_node + 1] -
                                                fork_memlet_begin_[fork_node]);
        if (const CodeNode* code = code_[fork_node]) {
            // A code node's branch is the output connector of its first memlet to the successor.
            ConnectorIndex outputs(code->outputs());
            for (const ForkMemlet& memlet : memlets) {
                if (f.branch_of.empty() || f.branch_of.back().first != memlet.successor) {
                    std::size_t output = outputs.find(memlet.memlet->src_conn());
                    f.branch_of.emplace_back(memlet.successor,
                                             output == outputs.size() ? none : output);
                }
            }
            f.owners.assign(outputs.size(), none);
        } else {
            // Any other node's branch is the successor's place in neighbour order.
            std::vector<std::size_t> successors;
            successors.reserve(memlets.size());
            for (const ForkMemlet& memlet : memlets) {
                successors.push_back(memlet.successor);
            }
            neighbour_order(successors, 0);
            for (std::size_t i = 0; i < successors.size(); ++i) {
                f.branch_of.emplace_back(successors[i], i);
            }
            sort_unless_sorted(f.branch_of.begin(), f.branch_of.end());
            f.owners.assign(successors.size(), none);
        }
    }
    const Fork& f = forks_[fork_of_[fork_node]];
    auto it = std::lower_bound(f.branch_of.begin(), f.branch_of.end(), via,
                               [](const auto& entry, std::size_t key) { return entry.first < key; });
    return it != f.branch_of.end() && it->first == via ? it->second : none;
}

std::vector<std::size_t> NodeOrder::emit(std::span<std::size_t> sinks) {
    sort_unless_sorted(sinks.begin(), sinks.end(), [this](std::size_t a, std::size_t b) {
        return sinks_[a].key < sinks_[b].key;
    });

    std::vector<std::size_t> sequence;
    std::vector<std::size_t> stack;
    // A chain counts as marked from the moment it is entered.
    auto enter = [&](std::size_t chain) {
        marked_[chain] = 1;
        stack.push_back(chain);
    };
    for (std::size_t sink : sinks) {
        std::size_t start = sinks_[sink].node;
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
    return NodeOrder(nodes_, edges_).run();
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
