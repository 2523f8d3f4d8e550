/*
 * Builds small functions in memory, generates C++ from them and compares the header and source
 * text, largely character for character. Where the two texts are enough, a test calls
 * generate_files; where it needs the generator itself, to ask for the function head, fill snippets
 * or write to disk, it sets up a Generation and runs generate() before as_source(). The order of
 * the output is part of what is checked, for structures and declarations as well as for
 * allocations and frees. Input that cannot become code has to end in an exception, whose type or
 * message is pinned.
 */
#include "codegen/cpp_code_generator.h"

#include <gtest/gtest.h>

#include <boost/graph/exception.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "codegen/generated_code.h"
#include "ir/exceptions.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk::codegen {
namespace {

using test_support::generate_files;
using types::PrimitiveType;
using types::Scalar;

Scalar scalar(PrimitiveType type) {
    return Scalar(type);
}
types::Pointer pointer_to(const types::IType& pointee) {
    return types::Pointer(pointee);
}

const char* const kIncludes =
    "#include <alloca.h>\n#include <malloc.h>\n#include <cmath>\n#include <cstdio>\n"
    "#include <cstdlib>\n#include <cstring>\n#include <cstdint>\n#include <cblas.h>\n"
    "#include <tovan_rtl/tovan_rtl.h>\n";

// The statements between the function's braces.
std::string body(const test_support::GeneratedFiles& files) {
    // The opening mark "\n{\n" is three characters long, so the text starts at open + 3 and stops
    // just before the last closing brace; an empty function gives "\n". The constructor of the
    // capture context has its brace at the end of a line, so it does not match the mark.
    const std::string& source = files.source;
    const auto open = source.find("\n{\n");
    const auto close = source.rfind("}\n");
    return source.substr(open + 3, close - open - 3);
}

// A capture plan naming chosen nodes, each without variables.
class CapturePlan : public ArgCapturePlan {
public:
    // regions_of is static because it runs while the base class is still being constructed, when
    // no CapturePlan member may be used yet.
    CapturePlan(StructuredVELK& function, const std::vector<const Element*>& nodes)
        : ArgCapturePlan(function, regions_of(nodes)) {}

private:
    static Regions regions_of(const std::vector<const Element*>& nodes) {
        Regions regions;
        // The cast down from Element is unchecked, so callers may pass only elements that really
        // are control flow nodes, such as a function's root. Each gets an empty variable list,
        // since the presence of a region is what matters here.
        for (const Element* node : nodes) {
            regions.emplace(static_cast<const structured_control_flow::ControlFlowNode*>(node),
                            Variables{});
        }
        return regions;
    }
};

// One generator over a function with plans of its own, for the operations the files alone
// do not show.
struct Generation {
    explicit Generation(StructuredVELK& function, const std::string& prefix = "")
        : manager(function), instrumentation(InstrumentationPlan::none(function)),
          capture(ArgCapturePlan::none(function)), snippets(std::make_shared<CodeSnippetFactory>()),
          generator(function, manager, *instrumentation, *capture, snippets, prefix) {
        // The dispatchers are registered after the generator is built but before a test can call
        // generate(), which needs them to write the nodes.
        register_default_dispatchers();
    }

    // The order of these members matters: they are initialised from top to bottom, and the
    // generator is built from the four above it. Being last, it is also destroyed first, while
    // what it was given still exists.
    analysis::AnalysisManager manager;
    std::unique_ptr<InstrumentationPlan> instrumentation;
    std::unique_ptr<ArgCapturePlan> capture;
    std::shared_ptr<CodeSnippetFactory> snippets;
    CPPCodeGenerator generator;
};

// A file that cannot be opened gives an empty string, the same as an empty file, so callers check
// existence or the result of as_source() separately.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CPPCodeGenerator, FilesOfAnEmptyFunction) {
    builder::StructuredVELKBuilder b("foo", FunctionType_CPU);
    auto files = generate_files(b.subject());
    EXPECT_EQ(files.header, std::string("#pragma once\n") + kIncludes + "\n\n");
    // Even without statements the body holds one line end, which is why the expected bodies
    // further down finish with a blank line. An empty parameter list is written as void.
    EXPECT_EQ(files.source, "#include \"foo.h\"\n\nextern \"C\" void foo(void)\n{\n\n}\n");
}

TEST(CPPCodeGenerator, FunctionHead) {
    builder::StructuredVELKBuilder b("foo", FunctionType_CPU);
    // The last argument marks a container as a parameter. A and n carry it and appear in the head
    // in the order they were added; t does not and stays out.
    b.add_container("A", pointer_to(scalar(PrimitiveType::Double)), true);
    b.add_container("n", scalar(PrimitiveType::Int64), true);
    b.add_container("t", scalar(PrimitiveType::Int64));
    EXPECT_EQ(Generation(b.subject()).generator.function_definition(),
              "extern \"C\" void foo(double *A, int64_t n)");
    // The prefix goes in front of the function's name and leaves the parameter names alone.
    EXPECT_EQ(Generation(b.subject(), "p_").generator.function_definition(),
              "extern \"C\" void p_foo(double *A, int64_t n)");

    builder::StructuredVELKBuilder r("bar", FunctionType_CPU, scalar(PrimitiveType::Int32));
    EXPECT_EQ(Generation(r.subject()).generator.function_definition(),
              "extern \"C\" int32_t bar(void)");
}

TEST(CPPCodeGenerator, RefusesFunctionsThatAreNotForTheCPU) {
    builder::StructuredVELKBuilder b("k", FunctionType_NV_GLOBAL);
    try {
        // The refusal comes from constructing the generator, before any code is generated.
        Generation generation(b.subject());
        FAIL() << "constructed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CStyleBaseCodeGenerator can only be used for CPU VELKs");
    }
}

TEST(CPPCodeGenerator, SnippetsOpenAndCloseTheBody) {
    builder::StructuredVELKBuilder b("foo", FunctionType_CPU);
    Generation g(b.subject());
    // The snippets have to be in the shared factory before generate() runs. The init_once text
    // opens the body and the deinit_once text closes it; "other" is not a name the body picks up,
    // so z(); must not show in the source.
    g.snippets->require("init_once", "cpp", false).stream() << "x();";
    g.snippets->require("deinit_once", "cpp", false).stream() << "y();";
    g.snippets->require("other", "cpp", false).stream() << "z();";
    g.generator.generate();
    const auto folder = std::filesystem::temp_directory_path() / "velk_cgb_snippets";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(g.generator.as_source(folder / "foo.h", folder / "foo.cpp"));
    EXPECT_EQ(read(folder / "foo.cpp"),
              "#include \"foo.h\"\n\nextern \"C\" void foo(void)\n{\nx();\n\ny();\n}\n");
    std::filesystem::remove_all(folder);
}

TEST(CPPCodeGenerator, UnwritableSourceLeavesAnEmptyHeader) {
    builder::StructuredVELKBuilder b("foo", FunctionType_CPU);
    Generation g(b.subject());
    g.generator.generate();
    const auto folder = std::filesystem::temp_directory_path() / "velk_cgb_unwritable";
    std::filesystem::create_directories(folder);
    // The subfolder "missing" is never created, so the source file cannot be opened and
    // as_source() reports false. The header has been created by then, but no text has gone into
    // it.
    EXPECT_FALSE(g.generator.as_source(folder / "foo.h", folder / "missing" / "foo.cpp"));
    EXPECT_TRUE(std::filesystem::exists(folder / "foo.h"));
    EXPECT_EQ(std::filesystem::file_size(folder / "foo.h"), 0u);
    std::filesystem::remove_all(folder);
}

TEST(CPPCodeGenerator, CaptureContextOnlyWithCaptureRegions) {
    // The quote in the name, and the backslash in the path below, show that both are escaped as C
    // literals: fo"o becomes fo\"o and a\b becomes a\\b in the generated call.
    builder::StructuredVELKBuilder b("fo\"o", FunctionType_CPU);
    StructuredVELK& f = b.subject();
    auto none = InstrumentationPlan::none(f);
    CapturePlan capture(f, {&f.root()});

    // The path is read only when there is a region, and must be there then.
    EXPECT_THROW(generate_files(f, *none, capture), std::out_of_range);

    f.add_metadata("arg_capture_path", "/tmp/a\\b");
    const std::string source = generate_files(f, *none, capture).source;
    const std::string expected =
        "static __tovan_capture_t* __capture_ctx;\n"
        "static void __attribute__((constructor(1000))) __capture_ctx_init(void) {\n"
        "\t__capture_ctx = __tovan_capture_init(\"fo\\\"o\", \"/tmp/a\\\\b\");\n"
        "}\n\n";
    EXPECT_NE(source.find(expected), std::string::npos) << source;

    // The path metadata is still set here, so the context is absent purely because the plan has no
    // region.
    auto no_capture = ArgCapturePlan::none(f);
    EXPECT_EQ(generate_files(f, *none, *no_capture).source.find("__capture_ctx"),
              std::string::npos);
}

TEST(CPPCodeGenerator, StructuresInDependencyOrder) {
    builder::StructuredVELKBuilder b("foo", FunctionType_CPU);
    auto& a = b.add_structure("A", false);
    // A holds four B by value, so B has to be complete first although it is added later. The
    // pointer to A itself needs just the forward declaration and makes no cycle.
    a.add_member(types::Array(types::Structure("B"), symbolic::integer(4)));
    a.add_member(scalar(PrimitiveType::Int32));
    a.add_member(pointer_to(types::Structure("A")));
    b.add_structure("B", false).add_member(scalar(PrimitiveType::Double));
    auto& c = b.add_structure("C", true);
    c.add_member(types::Structure("A"));
    c.add_member(scalar(PrimitiveType::Int8));

    const std::string header = generate_files(b.subject()).header;
    // The 14 skips the search text itself: twelve characters of "tovan_rtl.h>" and two line ends,
    // which leaves the structures alone.
    std::string classes = header.substr(header.find("tovan_rtl.h>\n\n") + 14);
    std::set<std::string> forward;
    // The three forward declarations are cut off and compared as a set, leaving their order open
    // here. The definitions that remain are compared exactly: C holds A and A holds B, so B, A, C
    // is the one order that works.
    for (int i = 0; i < 3; ++i) {
        const auto end = classes.find('\n');
        forward.insert(classes.substr(0, end));
        classes.erase(0, end + 1);
    }
    EXPECT_EQ(forward, (std::set<std::string>{"struct A;", "struct B;", "struct C;"}));
    EXPECT_EQ(classes,
              "struct B\n{\ndouble member_0;\n};\n"
              "struct A\n{\nB member_0[4];\nint32_t member_1;\nA *member_2;\n};\n"
              "struct __attribute__((packed)) C\n{\nstruct A member_0;\nint8_t member_1;\n};\n"
              "\n");
}

TEST(CPPCodeGenerator, StructureDefinitionsInReverseFinishingOrder) {
    auto classes = [](builder::StructuredVELKBuilder& b) {
        const std::string header = generate_files(b.subject()).header;
        return header.substr(header.find("tovan_rtl.h>\n\n") + 14);
    };
    // A holds four B and an Int32; B holds a Double: B must be complete first.
    builder::StructuredVELKBuilder held("f", FunctionType_CPU);
    auto& a = held.add_structure("A", false);
    a.add_member(types::Array(types::Structure("B"), symbolic::integer(4)));
    a.add_member(scalar(PrimitiveType::Int32));
    held.add_structure("B", false).add_member(scalar(PrimitiveType::Double));
    EXPECT_EQ(classes(held),
              "struct A;\nstruct B;\n"
              "struct B\n{\ndouble member_0;\n};\n"
              "struct A\n{\nB member_0[4];\nint32_t member_1;\n};\n\n");

    // Two unrelated structures come out in the reverse of their table order.
    builder::StructuredVELKBuilder unrelated("g", FunctionType_CPU);
    // The search finishes A first and B second, and reversing that puts B in front. The forward
    // declarations keep the order of addition.
    unrelated.add_structure("A", false).add_member(scalar(PrimitiveType::Int8));
    unrelated.add_structure("B", false).add_member(scalar(PrimitiveType::Int16));
    EXPECT_EQ(classes(unrelated),
              "struct A;\nstruct B;\n"
              "struct B\n{\nint16_t member_0;\n};\n"
              "struct A\n{\nint8_t member_0;\n};\n\n");
}

// Structures are forward-declared and containers declared in the order they were added, so
// the same function gives the same text in every run; definitions come in reverse finishing
// order of a search in that order: a held structure before its holder, unrelated ones
// reversed.
TEST(CPPCodeGenerator, DeclarationsFollowTheOrderOfAddition) {
    builder::StructuredVELKBuilder b("foo", FunctionType_CPU);
    // The search runs from a held structure to its holder. Zeta finishes first, then Alpha, then
    // Mid, which leads to Alpha; reversed, this gives Mid, Alpha, Zeta. None of the names are
    // added in alphabetical order, so sorting by name would show up as a failure.
    b.add_structure("Zeta", false).add_member(scalar(PrimitiveType::Int32));
    b.add_structure("Alpha", false).add_member(types::Structure("Mid"));
    b.add_structure("Mid", false).add_member(scalar(PrimitiveType::Double));
    for (const char* name : {"z", "a", "m", "b"}) {
        b.add_container(name, scalar(PrimitiveType::Int64));
    }
    // A renamed container keeps its place: y is declared second, where a was added, and not at the
    // end.
    b.rename_container("a", "y");

    const auto files = generate_files(b.subject());
    EXPECT_EQ(files.header.substr(files.header.find("tovan_rtl.h>\n\n") + 14),
              "struct Zeta;\nstruct Alpha;\nstruct Mid;\n"
              "struct Mid\n{\ndouble member_0;\n};\n"
              "struct Alpha\n{\nstruct Mid member_0;\n};\n"
              "struct Zeta\n{\nint32_t member_0;\n};\n\n");
    EXPECT_EQ(body(files), "int64_t z;\nint64_t y;\nint64_t m;\nint64_t b;\n\n");
}

TEST(CPPCodeGenerator, StructureCyclesAndUnknownMembersAreRefused) {
    builder::StructuredVELKBuilder self("f", FunctionType_CPU);
    // A structure that holds itself by value could never be complete, unlike one that holds a
    // pointer to itself.
    self.add_structure("A", false).add_member(types::Structure("A"));
    EXPECT_THROW(generate_files(self.subject()), boost::not_a_dag);

    builder::StructuredVELKBuilder mutual("g", FunctionType_CPU);
    mutual.add_structure("A", false).add_member(types::Structure("B"));
    mutual.add_structure("B", false)
        .add_member(types::Array(types::Structure("A"), symbolic::integer(2)));
    // boost::not_a_dag derives from std::invalid_argument, so this check also accepts the
    // exception named above. The cycle runs through an array, which counts as holding its element
    // by value.
    EXPECT_THROW(generate_files(mutual.subject()), std::invalid_argument);

    builder::StructuredVELKBuilder unknown("h", FunctionType_CPU);
    // No structure called Missing was added, so looking up the member's type fails with
    // std::out_of_range.
    unknown.add_structure("A", false).add_member(types::Structure("Missing"));
    EXPECT_THROW(generate_files(unknown.subject()), std::out_of_range);
}

TEST(CPPCodeGenerator, ExternalsBecomeGlobals) {
    builder::StructuredVELKBuilder b("foo", FunctionType_CPU);
    const Scalar f64 = scalar(PrimitiveType::Double);
    // An external's type is that of its address, so a pointer to double declares a double. With
    // internal linkage the variable is static and takes its initial value 0.5.
    b.add_external("X", types::Pointer(types::StorageType(), 0, "0.5", f64), LinkageType_Internal);
    // The same initial value is left out here, because an initialiser would turn the extern
    // declaration into a definition.
    b.add_external("Y", types::Pointer(types::StorageType(), 0, "0.5", f64), LinkageType_External);
    b.add_external("Z", pointer_to(f64), LinkageType_Internal);
    types::Function fn(f64, false);
    fn.add_param(f64);
    b.add_external("g", fn, LinkageType_External);

    // The cut is made at the function's own head, which returns void; the declaration of g returns
    // double and so stays in the compared part. The prefix is put on each external, the function
    // included.
    const std::string source = generate_files(b.subject(), "p_").source;
    EXPECT_EQ(source.substr(0, source.find("\nextern \"C\" void")),
              "#include \"foo.h\"\n"
              "static double p_X = 0.5;\n"
              "extern double p_Y;\n"
              "static double p_Z;\n"
              "extern \"C\" double p_g(double );\n");

    builder::StructuredVELKBuilder bad("bar", FunctionType_CPU);
    // An external has to be a pointer or a function. A plain scalar fails the cast to a reference
    // type, which throws std::bad_cast.
    bad.add_external("S", f64, LinkageType_External);
    EXPECT_THROW(generate_files(bad.subject()), std::bad_cast);
}

// tmp: managed storage of the given kind, size N.
std::unique_ptr<builder::StructuredVELKBuilder>
managed(const std::string& storage, const types::IType& pointee, bool with_size = true) {
    // N is added as a parameter because it is the symbol the allocation size refers to; as a
    // parameter it leaves no declaration in the body.
    auto owner = std::make_unique<builder::StructuredVELKBuilder>("foo", FunctionType_CPU);
    builder::StructuredVELKBuilder& b = *owner;
    b.add_container("N", scalar(PrimitiveType::Int64), true);
    // Without a size the storage type gets a default-constructed expression, the case that
    // generation refuses.
    types::StorageType kind(storage, with_size ? symbolic::symbol("N") : symbolic::Expression(),
                            types::AllocationType_Managed, types::AllocationType_Managed);
    // A void pointee is expressed by a pointer type without any pointee, which prints as void*.
    // The type id is tested first, so the primitive type is asked for just when the pointee is a
    // scalar.
    if (pointee.type_id() == types::TypeID::Scalar &&
        pointee.primitive_type() == PrimitiveType::Void) {
        b.add_container("tmp", types::Pointer(kind, 0, ""));
    } else {
        b.add_container("tmp", types::Pointer(kind, 0, "", pointee));
    }
    return owner;
}

TEST(CPPCodeGenerator, ManagedStorage) {
    const Scalar none = scalar(PrimitiveType::Void);
    const Scalar f64 = scalar(PrimitiveType::Double);
    struct Case {
        std::string storage;
        const types::IType* pointee;
        std::string expected;
    };
    // Heap memory is freed at the end of the body, while alloca memory goes away when the function
    // returns and gets no free. N = 0 still calls the allocator, as the test is >= 0. cudaMalloc
    // stores the address through &tmp, and both CUDA calls are preceded by selecting device 0. An
    // unknown storage kind gives the declaration alone.
    const Case cases[] = {
        {"CPU_Heap", &none, "void* tmp;\ntmp = (N) >= 0 ? malloc(N) : 0;\nfree(tmp);\n\n"},
        // Allocators return void*, which C++ turns into a typed pointer only through a cast.
        {"CPU_Heap", &f64,
         "double *tmp;\ntmp = (N) >= 0 ? reinterpret_cast<double *>(malloc(N)) : 0;\n"
         "free(tmp);\n\n"},
        // A size below 0 at run time allocates nothing: a null pointer.
        {"CPU_Stack", &none, "void* tmp;\ntmp = (N) >= 0 ? alloca(N) : 0;\n\n"},
        {"NV_Generic", &none,
         "void* tmp;\ncudaSetDevice(0);\ncudaMalloc(&tmp, N);\ncudaSetDevice(0);\n"
         "cudaFree(tmp);\n\n"},
        {"Other", &none, "void* tmp;\n\n"},
    };
    for (const Case& c : cases) {
        auto b = managed(c.storage, *c.pointee);
        // An empty block writes nothing, so the expected text holds just the declaration and the
        // memory handling around it.
        b->add_block(b->subject().root());
        EXPECT_EQ(body(generate_files(b->subject())), c.expected) << c.storage;
    }

    // With a prefix the heap calls are the prefixed ones.
    auto prefixed = managed("CPU_Heap", none);
    // This function has no block at all, and the allocation and the free appear all the same.
    EXPECT_EQ(body(generate_files(prefixed->subject(), "p_")),
              "void* tmp;\ntmp = (N) >= 0 ? p_malloc(N) : 0;\np_free(tmp);\n\n");
}

TEST(CPPCodeGenerator, TopLevelReturnFreesBeforeItsStatement) {
    auto b = managed("CPU_Heap", scalar(PrimitiveType::Void));
    b->set_return_type(scalar(PrimitiveType::Int64));
    b->add_block(b->subject().root());
    b->add_return(b->subject().root(), "N");
    // The free is written once, in front of the return and at its depth of four spaces; nothing
    // more is freed behind it, where it could not be reached.
    EXPECT_EQ(body(generate_files(b->subject())),
              "void* tmp;\ntmp = (N) >= 0 ? malloc(N) : 0;\n    free(tmp);\n    return N;\n\n");
}

TEST(CPPCodeGenerator, ManagedAllocationWithoutSizeIsRefused) {
    // The false leaves the size out while the allocation stays managed, so there is nothing to
    // pass to malloc and generation has to stop with an error naming the container.
    auto b = managed("CPU_Heap", scalar(PrimitiveType::Void), false);
    try {
        generate_files(b->subject());
        FAIL() << "generated";
    } catch (const InvalidVELKException& e) {
        EXPECT_STREQ(e.what(),
                     "Codegen: Container tmp has a managed allocation without an allocation size");
    }
}

} // namespace
} // namespace velk::codegen
