/*
 * Enters the math library nodes into two registries: one that finds the emitter for a node at code
 * generation, and one that finds the converter between a node and its JSON object. Emitters are
 * looked up by node code together with implementation type, converters by node code alone. The two
 * functions share no state and do not call each other, so the registry passed in is where their
 * effect lands. CMath, DOT and GEMM get entries in both, while the tensor kinds get a converter
 * here and no emitter, since they are meant to be expanded into loops first.
 */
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
#include "library_nodes/math/tensor/abs_node.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/broadcast_node_serializer.h"
#include "library_nodes/math/tensor/cast_node_serializer.h"
#include "library_nodes/math/tensor/conv_node.h"
#include "library_nodes/math/tensor/conv_node_serializer.h"
#include "library_nodes/math/tensor/div_node.h"
#include "library_nodes/math/tensor/element_wise_binary_node_serializer.h"
#include "library_nodes/math/tensor/element_wise_unary_node_serializer.h"
#include "library_nodes/math/tensor/elu_node.h"
#include "library_nodes/math/tensor/erf_node.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "library_nodes/math/tensor/hard_sigmoid_node.h"
#include "library_nodes/math/tensor/leaky_relu_node.h"
#include "library_nodes/math/tensor/max_node.h"
#include "library_nodes/math/tensor/maximum_node.h"
#include "library_nodes/math/tensor/mean_node.h"
#include "library_nodes/math/tensor/min_node.h"
#include "library_nodes/math/tensor/minimum_node.h"
#include "library_nodes/math/tensor/mul_node.h"
#include "library_nodes/math/tensor/pow_node.h"
#include "library_nodes/math/tensor/reduce_node_serializer.h"
#include "library_nodes/math/tensor/relu_node.h"
#include "library_nodes/math/tensor/sigmoid_node.h"
#include "library_nodes/math/tensor/softmax_node.h"
#include "library_nodes/math/tensor/sqrt_node.h"
#include "library_nodes/math/tensor/std_node.h"
#include "library_nodes/math/tensor/sub_node.h"
#include "library_nodes/math/tensor/sum_node.h"
#include "library_nodes/math/tensor/tanh_node.h"
#include "library_nodes/math/tensor/transpose_node_serializer.h"

namespace velk::math {

using library_nodes::register_dispatcher;
using library_nodes::register_serializer;

// The key is the pair of code and implementation type, so one emitter class may stand under
// several keys: DOT and GEMM each appear once with BLAS and once with NONE.
void register_math_dispatchers(codegen::LibraryNodeDispatcherRegistry& registry) {
    register_dispatcher<cmath::CMathNodeDispatcher, cmath::CMathNode>(
        registry, cmath::LibraryNodeType_CMath, data_flow::ImplementationType_NONE);
    // Emitter class, node class and node code in one call must belong together. The code is a
    // separate argument, so a mismatched pair is not evident from the template arguments.
    register_dispatcher<blas::DotNodeDispatcher_BLAS, blas::DotNode>(
        registry, blas::LibraryNodeType_DOT, data_flow::ImplementationType_BLAS);
    register_dispatcher<blas::GEMMNodeDispatcher_BLAS, blas::GEMMNode>(
        registry, blas::LibraryNodeType_GEMM, data_flow::ImplementationType_BLAS);
    // A node without an implementation type that the expansion leaves (a transposed or
    // column-major product, an integer alpha, a negative increment) becomes the same call.
    register_dispatcher<blas::DotNodeDispatcher_BLAS, blas::DotNode>(
        registry, blas::LibraryNodeType_DOT, data_flow::ImplementationType_NONE);
    // Without this entry a GEMM node whose implementation type is still NONE would match no key
    // registered here, because the BLAS entry covers that type alone.
    register_dispatcher<blas::GEMMNodeDispatcher_BLAS, blas::GEMMNode>(
        registry, blas::LibraryNodeType_GEMM, data_flow::ImplementationType_NONE);
}

// One converter per code has to handle a node whatever its implementation type: DOT has two
// emitter entries above but a single entry here.
void register_math_serializers(serializer::LibraryNodeSerializerRegistry& registry) {
    register_serializer<cmath::CMathNodeSerializer>(registry, cmath::LibraryNodeType_CMath);
    // The same converter class under a second code, so objects stored with either code are read by
    // it. This second code has no emitter entry above.
    register_serializer<cmath::CMathNodeSerializer>(registry, cmath::LibraryNodeType_Intrinsic);
    register_serializer<blas::DotNodeSerializer>(registry, blas::LibraryNodeType_DOT);
    register_serializer<blas::GEMMNodeSerializer>(registry, blas::LibraryNodeType_GEMM);

    // Tensor kinds, in the order of the default registration table.
    using namespace tensor;
    // Broadcast, Conv, Transpose and Cast have converter classes of their own; the other tensor
    // kinds are instances of three templates chosen by the form of the operation: unary, binary or
    // reduction.
    register_serializer<BroadcastNodeSerializer>(registry, LibraryNodeType_Broadcast);
    register_serializer<ConvNodeSerializer>(registry, LibraryNodeType_Conv);
    register_serializer<TransposeNodeSerializer>(registry, LibraryNodeType_Transpose);
    // The template argument decides which node class is built on reading, the second argument
    // which stored code leads there. Pairing AbsNode with the code of another unary kind would
    // turn that kind into Abs when a document is loaded.
    register_serializer<ElementWiseUnaryNodeSerializer<AbsNode>>(registry, LibraryNodeType_Abs);
    register_serializer<ElementWiseBinaryNodeSerializer<AddNode>>(registry, LibraryNodeType_Add);
    register_serializer<ElementWiseBinaryNodeSerializer<DivNode>>(registry, LibraryNodeType_Div);
    register_serializer<ElementWiseUnaryNodeSerializer<EluNode>>(registry, LibraryNodeType_Elu);
    register_serializer<ElementWiseUnaryNodeSerializer<ExpNode>>(registry, LibraryNodeType_Exp);
    register_serializer<ElementWiseUnaryNodeSerializer<ErfNode>>(registry, LibraryNodeType_Erf);
    register_serializer<ElementWiseUnaryNodeSerializer<HardSigmoidNode>>(
        registry, LibraryNodeType_HardSigmoid);
    register_serializer<ElementWiseUnaryNodeSerializer<LeakyReLUNode>>(registry,
                                                                       LibraryNodeType_LeakyReLU);
    register_serializer<ElementWiseBinaryNodeSerializer<MulNode>>(registry, LibraryNodeType_Mul);
    register_serializer<ElementWiseBinaryNodeSerializer<PowNode>>(registry, LibraryNodeType_Pow);
    register_serializer<ElementWiseUnaryNodeSerializer<ReLUNode>>(registry, LibraryNodeType_ReLU);
    register_serializer<ElementWiseUnaryNodeSerializer<SigmoidNode>>(registry,
                                                                     LibraryNodeType_Sigmoid);
    register_serializer<ElementWiseUnaryNodeSerializer<SqrtNode>>(registry, LibraryNodeType_Sqrt);
    register_serializer<ElementWiseBinaryNodeSerializer<SubNode>>(registry, LibraryNodeType_Sub);
    register_serializer<ElementWiseUnaryNodeSerializer<TanhNode>>(registry, LibraryNodeType_Tanh);
    // Minimum and Maximum combine two operands and use the binary converter. Min and Max further
    // down are different kinds that use the reduce converter, so the similar names must not be
    // swapped.
    register_serializer<ElementWiseBinaryNodeSerializer<MinimumNode>>(registry,
                                                                      LibraryNodeType_Minimum);
    register_serializer<ElementWiseBinaryNodeSerializer<MaximumNode>>(registry,
                                                                      LibraryNodeType_Maximum);
    register_serializer<ReduceNodeSerializer<SumNode>>(registry, LibraryNodeType_Sum);
    register_serializer<ReduceNodeSerializer<MaxNode>>(registry, LibraryNodeType_Max);
    register_serializer<ReduceNodeSerializer<MinNode>>(registry, LibraryNodeType_Min);
    // Softmax shares the reduce converter with Sum and Mean, so a change to the JSON members of
    // that template changes stored Softmax nodes too.
    register_serializer<ReduceNodeSerializer<SoftmaxNode>>(registry, LibraryNodeType_Softmax);
    register_serializer<ReduceNodeSerializer<MeanNode>>(registry, LibraryNodeType_Mean);
    register_serializer<ReduceNodeSerializer<StdNode>>(registry, LibraryNodeType_Std);
    // CastNode is an element-wise unary node, yet it needs its own converter because its target
    // type has to be stored beside the shape.
    register_serializer<CastNodeSerializer>(registry, LibraryNodeType_Cast);
}

} // namespace velk::math
