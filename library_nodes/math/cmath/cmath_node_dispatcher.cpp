/*
 * Writes the source text of a C math node as a braced block that sets the output connector.
 * Normally the block holds one assignment from the C call. For a 16-bit type with nextafter or
 * nexttoward it holds a chain of branches that steps the value's bit pattern instead. Both paths
 * share the printer, and each restores the indentation it found.
 */
#include "library_nodes/math/cmath/cmath_node_dispatcher.h"

#include <ostream>
#include <string>

namespace velk::math::cmath {

CMathNodeDispatcher::CMathNodeDispatcher(codegen::LanguageExtension& language_extension,
                                         const Function& function,
                                         const data_flow::DataFlowGraph& data_flow_graph,
                                         const CMathNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void CMathNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                        codegen::CodeSnippetFactory&) {
    const auto& node = static_cast<const CMathNode&>(node_);
    node.check_callable();
    main << "{" << std::endl;
    main.setIndent(main.indent() + 4);
    const bool narrow = node.primitive_type() == types::PrimitiveType::Half ||
                        node.primitive_type() == types::PrimitiveType::BFloat;
    const bool steps = node.function() == CMathFunction::nextafter ||
                       node.function() == CMathFunction::nexttoward;
    if (narrow && steps) {
        step_in_own_type(main, node);
    } else {
        // For atan2 on Float this writes "_out = atan2f(_in1, _in2);".
        main << node.output(0) << " = " << node.name() << "(";
        for (std::size_t i = 0; i < node.inputs().size(); ++i) {
            main << (i == 0 ? "" : ", ") << node.input(i);
        }
        main << ");" << std::endl;
    }
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

void CMathNodeDispatcher::step_in_own_type(codegen::PrettyPrinter& main, const CMathNode& node) {
    // The float neighbour of a Half or BFloat value rounds back to the value itself: the step
    // is taken on the 16 bits, where the next pattern up or down in magnitude is the
    // neighbour, infinity and the largest finite value included.
    const std::string& x = node.input(0);
    const std::string& y = node.input(1);
    const std::string& out = node.output(0);
    // The local is declared inside the innermost else block of the emitted text, so several such
    // nodes in one function do not clash.
    const std::string bits = "__tovan_bits";
    const auto line = [&](const std::string& text) { main << text << std::endl; };
    const auto indented = [&](const std::string& text) {
        main.setIndent(main.indent() + 4);
        line(text);
        main.setIndent(main.indent() - 4);
    };
    // Only a NaN differs from itself, and the sum passes it on. Without this branch a NaN would
    // fail the equality test below and have its bits stepped.
    line("if (" + x + " != " + x + " || " + y + " != " + y + ") {");
    indented(out + " = " + x + " + " + y + ";");
    // Returning y rather than x matters for zeros: from +0 towards -0 the result is -0.
    line("} else if (" + x + " == " + y + ") {");
    indented(out + " = " + y + ";");
    line("} else {");
    main.setIndent(main.indent() + 4);
    line("unsigned short " + bits + ";");
    line("__builtin_memcpy(&" + bits + ", &" + x + ", sizeof " + bits + ");");
    // From a zero, the smallest subnormal number of y's sign.
    line("if (" + x + " == 0) {");
    // Zeros need their own branch because stepping their pattern goes wrong: -0 is 0x8000, and one
    // less is 0x7FFF, a NaN.
    indented(bits + " = " + y + " > 0 ? 0x0001 : 0x8001;");
    // Moving away from zero raises the pattern, moving towards it lowers it. Half 1.0 (0x3C00)
    // towards 2 becomes 0x3C01; -1.0 (0xBC00) towards 0 has x < y but not x > 0, so it drops to
    // 0xBBFF.
    line("} else if ((" + x + " < " + y + ") == (" + x + " > 0)) {");
    indented("++" + bits + ";");
    line("} else {");
    indented("--" + bits + ";");
    line("}");
    line("__builtin_memcpy(&" + out + ", &" + bits + ", sizeof " + bits + ");");
    main.setIndent(main.indent() - 4);
    line("}");
}

} // namespace velk::math::cmath
