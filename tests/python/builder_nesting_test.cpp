#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "builder/structured_velk_builder.h"
#include "ir/debug_info.h"
#include "ir/function_type.h"
#include "python/py_structured_velk.h"
#include "python/py_structured_velk_builder.h"
#include "python/python_object_fixture.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "support/expect_error.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::python {
namespace {

using namespace test_support;
namespace scf = structured_control_flow;
using Builder = PyStructuredVELKBuilder;

const types::Scalar int64(types::PrimitiveType::Int64);

// A fresh folder, removed with what the test wrote there.
struct Folder {
    std::filesystem::path path =
        std::filesystem::path(testing::TempDir()) /
        ("velk_nesting_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    Folder() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

// Validation, the dump and reading the dump back, as the module does them.
void round_trip(PyStructuredVELK& function, const Folder& folder) {
    function.validate();
    function.dump(folder.path.string());
    const std::string file = (folder.path / (function.function().name() + ".json")).string();
    PyStructuredVELK loaded = PyStructuredVELK::from_file(file);
    loaded.validate();
    EXPECT_EQ(serializer::JSONSerializer().serialize(loaded.function(), nullptr, nullptr).at("root"),
              serializer::JSONSerializer().serialize(function.function(), nullptr, nullptr).at("root"));
}

// The builder makes nothing its own dump cannot load back: regions nest at most
// max_region_nesting deep, and a function that deep goes through move(), validation, the dump
// and back without running out of stack (the sanitizer's build has larger frames). Before,
// 16,000 nested ifs crashed move() and 120 gave a dump the reader refused.
TEST(BuilderNesting, TheDeepestFunctionsLoadBackFromTheirDumps) {
    const std::string refusal = "Control flow nested more than " +
                                std::to_string(Builder::max_region_nesting) +
                                " regions deep: the function would not load back from its own dump";
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "ifs, elses, whiles and fors" : "ifs");
        auto b = builder_object("deepest");
        b->add_container("i", int64, false);
        for (std::size_t level = 0; level < Builder::max_region_nesting; ++level) {
            switch (mixed ? level % 4 : 0) {
            case 0: b->begin_if("n > " + std::to_string(level), DebugInfo()); break;
            case 1:
                b->begin_if("n < " + std::to_string(level), DebugInfo());
                b->begin_else(DebugInfo());
                break;
            case 2: b->begin_while("n > 0", DebugInfo()); break;
            default: b->begin_for("i", "0", "n", "1", DebugInfo()); break;
            }
        }
        b->add_assignment("A(i)", "A(i) + 1", DebugInfo());
        const std::uint64_t before = b->builder().subject().element_counter();
        EXPECT_EQ(error_of([&] { b->begin_if("n > 0", DebugInfo()); }), refusal);
        EXPECT_EQ(error_of([&] { b->begin_while("n > 0", DebugInfo()); }), refusal);
        EXPECT_EQ(error_of([&] { b->begin_for("i", "0", "n", "1", DebugInfo()); }), refusal);
        EXPECT_EQ(b->builder().subject().element_counter(), before);  // nothing was added
        b->add_assignment("B(i)", "A(i)", DebugInfo());               // the region stays open

        PyStructuredVELK function = b->move();
        Folder folder;
        round_trip(function, folder);
    }
}

// The types that take the most document levels (functions whose parameter is a function, as
// deep as types nest) at the deepest statement the builder makes: a memlet in the innermost
// region. The function loads back from its dump.
TEST(BuilderNesting, TheDeepestTypesAtTheDeepestStatementLoadBackFromTheDump) {
    std::unique_ptr<types::IType> deepest = int64.clone();
    while (deepest->nesting() < types::max_type_nesting) {
        types::Function around(types::Scalar(types::PrimitiveType::Void), false);
        around.add_param(*deepest);
        deepest = around.clone();
    }
    auto b = builder_object("deepest");
    b->add_container("P", types::Pointer(types::Scalar(types::PrimitiveType::Int8)), false);
    b->add_container("Q", types::Pointer(types::Scalar(types::PrimitiveType::Int8)), false);
    for (std::size_t level = 0; level < Builder::max_region_nesting; ++level) {
        b->begin_if("n > " + std::to_string(level), DebugInfo());
    }
    const Builder::Handle block = b->add_block(DebugInfo());
    b->add_reference_memlet(block, b->add_access(block, "P", DebugInfo()),
                            b->add_access(block, "Q", DebugInfo()), "", deepest.get(),
                            DebugInfo());
    PyStructuredVELK function = b->move();
    Folder folder;
    function.dump(folder.path.string());
    const std::string file = (folder.path / "deepest.json").string();
    PyStructuredVELK loaded = PyStructuredVELK::from_file(file);
    const auto root = [](const PyStructuredVELK& f) {
        return serializer::JSONSerializer().serialize(f.function(), nullptr, nullptr).at("root");
    };
    EXPECT_EQ(root(loaded), root(function));
}

// for i < n nested depth deep around an empty block.
std::unique_ptr<StructuredVELK> nested_loops(std::size_t depth) {
    builder::StructuredVELKBuilder b("loops", FunctionType_CPU);
    b.add_container("n", int64, true, false);
    b.add_container("i", int64, false, false);
    const symbolic::Symbol i = symbolic::symbol("i");
    scf::Sequence* body = &b.subject().root();
    for (std::size_t level = 0; level < depth; ++level) {
        body = &b.add_for(*body, i, symbolic::Lt(i, symbolic::symbol("n")), symbolic::zero(),
                          symbolic::add(i, symbolic::one()))
                    .root();
    }
    b.add_block(*body);
    return b.move();
}

// A loaded document may nest loops deeper than the builder's regions: up to the reader's cap,
// validation and the dump stay within the stack too.
TEST(BuilderNesting, DocumentsAsDeepAsTheReaderTakesValidateAndDump) {
    // Every loop nests its body three levels deeper in the document.
    const auto document_of = [](std::size_t depth) {
        return serializer::JSONSerializer().serialize(*nested_loops(depth), nullptr, nullptr);
    };
    const auto levels = [](const nlohmann::json& document) {
        std::size_t limit = 1;
        while (!error_of([&] { serializer::reading::check_nesting(document, limit); }).empty()) {
            ++limit;
        }
        return limit;
    };
    const std::size_t around = levels(document_of(0));
    const std::size_t depth = (serializer::max_document_nesting - around) / 3;
    const nlohmann::json document = document_of(depth);
    ASSERT_GT(levels(document), serializer::max_document_nesting - 3);
    ASSERT_LE(levels(document), serializer::max_document_nesting);
    EXPECT_GT(depth, Builder::max_region_nesting + 50);
    const std::string deepest = document.dump();
    PyStructuredVELK function = PyStructuredVELK::parse(deepest);
    Folder folder;
    round_trip(function, folder);
}

}  // namespace
}  // namespace velk::python
