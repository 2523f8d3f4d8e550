#include "library_nodes/math/register_math_nodes.h"

#include <memory>

#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "library_nodes/math/blas/dot_node.h"
#include "library_nodes/math/blas/dot_node_dispatcher_blas.h"
#include "library_nodes/math/blas/dot_node_serializer.h"
#include "library_nodes/math/blas/gemm_node.h"
#include "library_nodes/math/blas/gemm_node_dispatcher_blas.h"
#include "library_nodes/math/blas/gemm_node_serializer.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/math/cmath/cmath_node_dispatcher.h"
#include "library_nodes/math/cmath/cmath_node_serializer.h"
#include "serializer/library_node_serializer_registry.h"

namespace velk::math {

namespace {

// A node of another class under the key fails the cast with std::bad_cast.
template <class Dispatcher, class Node>
void register_dispatcher(const data_flow::LibraryNodeCode& code,
                         const data_flow::ImplementationType& implementation_type) {
    codegen::LibraryNodeDispatcherRegistry::instance().register_library_node_dispatcher(
        codegen::LibraryNodeDispatcherRegistry::key(code, implementation_type),
        [](codegen::LanguageExtension& language_extension, const Function& function,
           const data_flow::DataFlowGraph& graph,
           const data_flow::LibraryNode& node) -> std::unique_ptr<codegen::LibraryNodeDispatcher> {
            return std::make_unique<Dispatcher>(language_extension, function, graph,
                                                dynamic_cast<const Node&>(node));
        });
}

template <class Serializer>
void register_serializer(const data_flow::LibraryNodeCode& code) {
    serializer::LibraryNodeSerializerRegistry::instance().register_library_node_serializer(
        code.value(), [] { return std::make_unique<Serializer>(); });
}

} // namespace

void register_math_dispatchers() {
    register_dispatcher<cmath::CMathNodeDispatcher, cmath::CMathNode>(
        cmath::LibraryNodeType_CMath, data_flow::ImplementationType_NONE);
    register_dispatcher<blas::DotNodeDispatcher_BLAS, blas::DotNode>(
        blas::LibraryNodeType_DOT, data_flow::ImplementationType_BLAS);
    register_dispatcher<blas::GEMMNodeDispatcher_BLAS, blas::GEMMNode>(
        blas::LibraryNodeType_GEMM, data_flow::ImplementationType_BLAS);
}

void register_math_serializers() {
    register_serializer<cmath::CMathNodeSerializer>(cmath::LibraryNodeType_CMath);
    register_serializer<cmath::CMathNodeSerializer>(cmath::LibraryNodeType_Intrinsic);
    register_serializer<blas::DotNodeSerializer>(blas::LibraryNodeType_DOT);
    register_serializer<blas::GEMMNodeSerializer>(blas::LibraryNodeType_GEMM);
}

} // namespace velk::math
