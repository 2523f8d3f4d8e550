/*
 * Builds a function with thirteen library nodes, one per kind, for tests that need to go over all
 * of them. The constructor calls add once per node; add makes a block, puts the node in it, wires
 * the node to containers of the fixture and records its id and class in kinds. The debug line
 * comes from the size of kinds, so the order of the calls fixes the line of each node.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "library_nodes/data_flow/barrier_local_node.h"
#include "library_nodes/data_flow/call_node.h"
#include "library_nodes/data_flow/invoke_node.h"
#include "library_nodes/data_flow/metadata_node.h"
#include "library_nodes/stdlib/alloca_node.h"
#include "library_nodes/stdlib/calloc_node.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "library_nodes/stdlib/memcpy_node.h"
#include "library_nodes/stdlib/memmove_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "library_nodes/stdlib/trap_node.h"
#include "library_nodes/stdlib/unreachable_node.h"
#include "library_nodes/library_node_fixture.h"

namespace velk::test_support {

// A function holding one node of every built-in kind, each in a block of its own with the
// memlets code generation needs.
struct AllKinds : LibraryNodeFixture {
    using Strings = std::vector<std::string>;

    std::map<std::uint64_t, std::type_index> kinds;

    template <class Node, class... Args>
    data_flow::LibraryNode& add(const Strings& loads, const Strings& stores, Args... args) {
        auto& here = b.add_block(f.root());
        const DebugInfo debug_info("kernel.py", "kernel", kinds.size() + 1, 1, 2, 3);
        auto& node = b.add_library_node<Node>(here, debug_info, std::move(args)...);
        // Containers are matched to connectors by position, so loads must not be longer than the
        // node's inputs. The same holds for stores and outputs.
        for (std::size_t i = 0; i < loads.size(); ++i) {
            auto& access = b.add_access(here, loads[i]);
            b.add_computational_memlet(here, access, node, node.input(i), {}, f.type(loads[i]));
        }
        for (std::size_t i = 0; i < stores.size(); ++i) {
            auto& access = b.add_access(here, stores[i]);
            b.add_computational_memlet(here, node, node.output(i), access, {}, f.type(stores[i]));
        }
        kinds.emplace(node.element_id(), std::type_index(typeid(node)));
        return node;
    }

    AllKinds() {
        using namespace stdlib;
        const auto N = symbolic::symbol("N");
        add<AllocaNode>({}, {"p"}, symbolic::mul(symbolic::integer(8), N));
        add<CallocNode>({}, {"p"}, N, symbolic::integer(8));
        add<FreeNode>({"p"}, {"p"});
        add<MallocNode>({}, {"p"}, N).implementation_type() = data_flow::ImplementationType_BLAS;
        add<MemcpyNode>({"x"}, {"y"}, N);
        add<MemmoveNode>({"x"}, {"y"}, N);
        add<MemsetNode>({}, {"y"}, symbolic::zero(), N);
        add<TrapNode>({}, {});
        add<UnreachableNode>({}, {});
        add<data_flow::MetadataNode>({"b"}, {"r"}, Strings{"_out"}, Strings{"_in"},
                                     std::unordered_map<std::string, std::string>{{"k", "v"}});
        add<data_flow::BarrierLocalNode>({}, {});
        // The node's own arguments take outputs before inputs, the reverse of the load and store
        // lists: a and b feed _in1 and _in2, and _ret goes to r.
        add<data_flow::CallNode>({"a", "b"}, {"r"}, std::string("foo"), Strings{"_ret"},
                                 Strings{"_in1", "_in2"});
        // Two stores for one listed output: the node appends _unwind itself, and that connector
        // goes to u.
        add<data_flow::InvokeNode>({"b"}, {"r", "u"}, std::string("fp"), Strings{"_ret"},
                                   Strings{"_x"});
    }
};

} // namespace velk::test_support
