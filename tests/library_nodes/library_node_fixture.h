#pragma once

#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "builder/structured_velk_builder.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "codegen/language_extensions/c_language_extension.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "codegen/pretty_printer.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_serializer_registry.h"
#include "targets/cuda/cuda_language_extension.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::test_support {

namespace scf = structured_control_flow;
using types::PrimitiveType;
using types::Scalar;

// A language no emitter knows.
class TestOtherLanguageExtension : public codegen::CPPLanguageExtension {
public:
    using CPPLanguageExtension::CPPLanguageExtension;
    std::string language() const override { return "Fortran"; }
};

enum class Language { C, CPP, CUDA, Other };

inline std::unique_ptr<codegen::LanguageExtension>
make_extension(Language language, const Function& function, const std::string& prefix = "") {
    switch (language) {
    case Language::C: return std::make_unique<codegen::CLanguageExtension>(function, prefix);
    case Language::CPP: return std::make_unique<codegen::CPPLanguageExtension>(function, prefix);
    case Language::CUDA: return std::make_unique<codegen::CUDALanguageExtension>(function, prefix);
    case Language::Other: return std::make_unique<TestOtherLanguageExtension>(function, prefix);
    }
    return nullptr;
}

// One function with a block to put library nodes in. Containers: arguments x, y (pointers to
// double), N (int64); transients p (pointer to double), n (int64), a (int32), b and r
// (double), u (bool), fp (opaque pointer); externals foo (double (int32, double)) and vfoo
// (variadic int (int32, double)); notext, a function type that is no external.
struct LibraryNodeFixture {
    builder::StructuredVELKBuilder b{"f", FunctionType_CPU};
    StructuredVELK& f = b.subject();
    scf::Block& block;

    LibraryNodeFixture() : block(b.add_block(b.subject().root())) {
        const Scalar f64(PrimitiveType::Double), i64(PrimitiveType::Int64);
        const Scalar i32(PrimitiveType::Int32);
        b.add_container("x", types::Pointer(f64), true);
        b.add_container("y", types::Pointer(f64), true);
        b.add_container("N", i64, true);
        b.add_container("p", types::Pointer(f64));
        b.add_container("n", i64);
        b.add_container("a", i32);
        b.add_container("b", f64);
        b.add_container("r", f64);
        b.add_container("u", Scalar(PrimitiveType::Bool));
        b.add_container("fp", types::Pointer());
        types::Function foo(f64, false);
        foo.add_param(i32);
        foo.add_param(f64);
        b.add_external("foo", foo, LinkageType_External);
        types::Function vfoo(Scalar(PrimitiveType::Int32), true);
        vfoo.add_param(i32);
        vfoo.add_param(f64);
        b.add_external("vfoo", vfoo, LinkageType_External);
        b.add_container("notext", foo);
    }

    // A memlet from `node`'s output `connector` into a new access node of `container`, with
    // an empty subset and the container's type as base type.
    void store(data_flow::LibraryNode& node, const std::string& connector,
               const std::string& container) {
        auto& access = b.add_access(block, container);
        b.add_computational_memlet(block, node, connector, access, {}, f.type(container));
    }
    // A memlet from a new access node of `container` into `node`'s input `connector`.
    void load(data_flow::LibraryNode& node, const std::string& connector,
              const std::string& container) {
        auto& access = b.add_access(block, container);
        b.add_computational_memlet(block, access, node, connector, {}, f.type(container));
    }

    // The statements of the node's own code (`dispatch_code`), through its registered emitter.
    std::string code_of(const data_flow::LibraryNode& node, Language language = Language::CPP,
                        const std::string& prefix = "") {
        codegen::PrettyPrinter main, globals;
        codegen::CodeSnippetFactory snippets;
        auto extension = make_extension(language, f, prefix);
        emitter(*extension, node)->dispatch_code(main, globals, snippets);
        return main.str();
    }
    // The whole emission of the node, frame included.
    std::string dispatch_of(const data_flow::LibraryNode& node, Language language = Language::CPP) {
        codegen::PrettyPrinter main, globals;
        codegen::CodeSnippetFactory snippets;
        auto extension = make_extension(language, f);
        emitter(*extension, node)->dispatch(main, globals, snippets);
        return main.str();
    }

    std::unique_ptr<codegen::LibraryNodeDispatcher> emitter(codegen::LanguageExtension& extension,
                                                            const data_flow::LibraryNode& node) {
        codegen::register_default_dispatchers();
        auto factory =
            codegen::LibraryNodeDispatcherRegistry::instance().get_library_node_dispatcher(
                codegen::LibraryNodeDispatcherRegistry::key(node.code(),
                                                            node.implementation_type()));
        if (!factory) throw std::runtime_error("no emitter for " + node.code().value());
        return factory(extension, f, block.dataflow(), node);
    }

    // The node's own JSON members, through its registered converter.
    serializer::json json_of(const data_flow::LibraryNode& node) {
        return converter(node.code().value())->serialize(node);
    }
    // A node read by the converter registered under `code`, into this fixture's block.
    data_flow::LibraryNode& read(const std::string& code, const serializer::json& object) {
        return converter(code)->deserialize(object, b, block);
    }
    static std::unique_ptr<serializer::LibraryNodeSerializer> converter(const std::string& code) {
        auto factory =
            serializer::LibraryNodeSerializerRegistry::instance().get_library_node_serializer(code);
        if (!factory) throw std::runtime_error("no converter for " + code);
        return factory();
    }
};

inline std::size_t node_count(const data_flow::DataFlowGraph& graph) {
    std::size_t count = 0;
    for (const auto& node : graph.nodes()) {
        (void)node;
        ++count;
    }
    return count;
}

inline std::set<std::string> names(const symbolic::SymbolSet& symbols) {
    std::set<std::string> result;
    for (const auto& symbol : symbols) result.insert(symbol->get_name());
    return result;
}

// A node object as the data-flow writer gives it to a reader: the kind's members plus
// "debug_info" (and the generic keys, which readers ignore).
inline serializer::json node_object(serializer::json members, const DebugInfo& debug_info = {}) {
    serializer::JSONSerializer writer;
    writer.debug_info_to_json(members["debug_info"], debug_info);
    members["type"] = "library_node";
    members["element_id"] = 1;
    members["implementation_type"] = "";
    return members;
}

} // namespace velk::test_support
