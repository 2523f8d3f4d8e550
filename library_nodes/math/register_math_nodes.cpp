#include "library_nodes/math/register_math_nodes.h"

#include "library_nodes/math/blas/dot_node.h"
#include "library_nodes/math/blas/dot_node_dispatcher_blas.h"
#include "library_nodes/math/blas/dot_node_serializer.h"
#include "library_nodes/math/blas/gemm_node.h"
#include "library_nodes/math/blas/gemm_node_dispatcher_blas.h"
#include "library_nodes/math/blas/gemm_node_serializer.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/math/cmath/cmath_node_dispatcher.h"
#include "library_nodes/math/cmath/cmath_node_serializer.h"
#include "library_nodes/library_node_registration.h"

namespace velk::math {

using library_nodes::register_dispatcher;
using library_nodes::register_serializer;

void register_math_dispatchers(codegen::LibraryNodeDispatcherRegistry& registry) {
    register_dispatcher<cmath::CMathNodeDispatcher, cmath::CMathNode>(
        registry, cmath::LibraryNodeType_CMath, data_flow::ImplementationType_NONE);
    register_dispatcher<blas::DotNodeDispatcher_BLAS, blas::DotNode>(
        registry, blas::LibraryNodeType_DOT, data_flow::ImplementationType_BLAS);
    register_dispatcher<blas::GEMMNodeDispatcher_BLAS, blas::GEMMNode>(
        registry, blas::LibraryNodeType_GEMM, data_flow::ImplementationType_BLAS);
}

void register_math_serializers(serializer::LibraryNodeSerializerRegistry& registry) {
    register_serializer<cmath::CMathNodeSerializer>(registry, cmath::LibraryNodeType_CMath);
    register_serializer<cmath::CMathNodeSerializer>(registry, cmath::LibraryNodeType_Intrinsic);
    register_serializer<blas::DotNodeSerializer>(registry, blas::LibraryNodeType_DOT);
    register_serializer<blas::GEMMNodeSerializer>(registry, blas::LibraryNodeType_GEMM);
}

} // namespace velk::math
