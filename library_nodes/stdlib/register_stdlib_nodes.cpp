/*
 * Fills the two registries through which stdlib nodes are turned into code and into JSON. The same
 * nine node kinds appear in both functions, one giving each kind its emitter and the other its
 * JSON converter. Neither function depends on the other having run, but a new kind needs a line in
 * both to be emitted as well as stored.
 */
#include "library_nodes/stdlib/register_stdlib_nodes.h"

#include "library_nodes/library_node_registration.h"
#include "library_nodes/stdlib/alloca_node_dispatcher.h"
#include "library_nodes/stdlib/alloca_node_serializer.h"
#include "library_nodes/stdlib/calloc_node_dispatcher.h"
#include "library_nodes/stdlib/calloc_node_serializer.h"
#include "library_nodes/stdlib/free_node_dispatcher.h"
#include "library_nodes/stdlib/free_node_serializer.h"
#include "library_nodes/stdlib/malloc_node_dispatcher.h"
#include "library_nodes/stdlib/malloc_node_serializer.h"
#include "library_nodes/stdlib/memcpy_node_dispatcher.h"
#include "library_nodes/stdlib/memcpy_node_serializer.h"
#include "library_nodes/stdlib/memmove_node_dispatcher.h"
#include "library_nodes/stdlib/memmove_node_serializer.h"
#include "library_nodes/stdlib/memset_node_dispatcher.h"
#include "library_nodes/stdlib/memset_node_serializer.h"
#include "library_nodes/stdlib/trap_node_dispatcher.h"
#include "library_nodes/stdlib/trap_node_serializer.h"
#include "library_nodes/stdlib/unreachable_node_dispatcher.h"
#include "library_nodes/stdlib/unreachable_node_serializer.h"

namespace velk::stdlib {

using library_nodes::register_dispatcher;
using library_nodes::register_serializer;

// Each line names a node class besides the emitter, because an emitter's constructor takes a
// concrete class such as MemsetNode and not the base class.
void register_stdlib_dispatchers(codegen::LibraryNodeDispatcherRegistry& registry) {
    register_dispatcher<AllocaNodeDispatcher, AllocaNode>(registry, LibraryNodeType_Alloca);
    register_dispatcher<CallocNodeDispatcher, CallocNode>(registry, LibraryNodeType_Calloc);
    register_dispatcher<FreeNodeDispatcher, FreeNode>(registry, LibraryNodeType_Free);
    // Node class and code must name the same kind: the code identifies the entry, and the class
    // decides what the node is treated as.
    register_dispatcher<MallocNodeDispatcher, MallocNode>(registry, LibraryNodeType_Malloc);
    register_dispatcher<MemcpyNodeDispatcher, MemcpyNode>(registry, LibraryNodeType_Memcpy);
    register_dispatcher<MemmoveNodeDispatcher, MemmoveNode>(registry, LibraryNodeType_Memmove);
    register_dispatcher<MemsetNodeDispatcher, MemsetNode>(registry, LibraryNodeType_Memset);
    register_dispatcher<TrapNodeDispatcher, TrapNode>(registry, LibraryNodeType_Trap);
    register_dispatcher<UnreachableNodeDispatcher, UnreachableNode>(registry,
                                                                    LibraryNodeType_Unreachable);
}

// No node class is needed here, since serialize() takes the base node and casts it itself.
void register_stdlib_serializers(serializer::LibraryNodeSerializerRegistry& registry) {
    register_serializer<AllocaNodeSerializer>(registry, LibraryNodeType_Alloca);
    register_serializer<CallocNodeSerializer>(registry, LibraryNodeType_Calloc);
    register_serializer<FreeNodeSerializer>(registry, LibraryNodeType_Free);
    register_serializer<MallocNodeSerializer>(registry, LibraryNodeType_Malloc);
    // The code must be the one that deserialize() checks for; listed under the Memmove code, this
    // class would be given objects that fail its own check.
    register_serializer<MemcpyNodeSerializer>(registry, LibraryNodeType_Memcpy);
    register_serializer<MemmoveNodeSerializer>(registry, LibraryNodeType_Memmove);
    register_serializer<MemsetNodeSerializer>(registry, LibraryNodeType_Memset);
    register_serializer<TrapNodeSerializer>(registry, LibraryNodeType_Trap);
    register_serializer<UnreachableNodeSerializer>(registry, LibraryNodeType_Unreachable);
}

} // namespace velk::stdlib
