/*
 * Builds functions, dumps them to JSON, and checks a folder of such dumps. The three builders run
 * only when the test is asked to write seeds; the checks work from the files on disk, so a changed
 * builder has no effect on them until the seeds are written again. The codes and property names
 * found in the files gather in two sets shared by the whole folder, so a kind needs to occur in
 * just one seed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "library_nodes/all_kinds_fixture.h"
#include "library_nodes/math/blas/blas_fixture.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "serializer/json_serializer.h"

// The seed documents of the JSON reader's fuzzer are dumps of functions built here. Without
// library nodes and schedule properties in its seeds the fuzzer rarely reaches their readers.
// VELK_WRITE_FUZZ_SEEDS=1 writes them anew; every run checks that the stored seeds read,
// validate and hold every kind.

namespace velk {
namespace {

namespace scf = structured_control_flow;
using serializer::json;
using types::PrimitiveType;

// Lies in the source tree, so writing seeds changes files there and not in the build folder.
const std::filesystem::path seed_folder =
    std::filesystem::path(VELK_SOURCE_DIR) / "fuzz" / "json_reader_seeds";

json dump(const StructuredVELK& function) {
    return serializer::JSONSerializer().serialize(function, nullptr, nullptr);
}

json built_in_kinds() {
    test_support::AllKinds x;
    return dump(x.f);
}

// DOT and GEMM in both layouts and with transposes, and the C math functions of one, two and
// three arguments, in both precisions of their containers.
json blas_and_cmath_kinds() {
    math::blas::test::BlasFunction x;
    x.dot(symbolic::symbol("N"), symbolic::integer(1), symbolic::integer(2));
    x.gemm();
    x.gemm({.layout = math::blas::BLAS_Layout::ColMajor,
            .trans_a = math::blas::BLAS_Transpose::Trans,
            .trans_b = math::blas::BLAS_Transpose::ConjTrans,
            .lda = "M"});
    // The scalars of the fixture are Double; a single-precision call needs this Float container.
    x.b.add_container("s", types::Scalar(PrimitiveType::Float), true);
    using math::cmath::CMathFunction;
    const std::vector<std::pair<CMathFunction, std::vector<std::string>>> calls = {
        {CMathFunction::sqrt, {"alpha"}}, {CMathFunction::pow, {"alpha", "r"}},
        {CMathFunction::fma, {"alpha", "r", "r"}}, {CMathFunction::sin, {"s"}}};
    for (const auto& [function, inputs] : calls) {
        // The output container follows the first input, which keeps both ends of a call in one
        // precision: sin reads and writes s as Float, the others write r as Double.
        const std::string output = inputs.front() == "s" ? "s" : "r";
        const PrimitiveType type =
            output == "s" ? PrimitiveType::Float : PrimitiveType::Double;
        scf::Block& block = x.b.add_block(x.f.root());
        auto& node = x.b.add_library_node<math::cmath::CMathNode>(block, DebugInfo(), function,
                                                                  type);
        // One access node per name read. For fma, with alpha, r, r, that gives two nodes and three
        // memlets, _in2 and _in3 both leaving the node of r. The output gets a further node of its
        // own, even where it is r again.
        std::map<std::string, data_flow::AccessNode*> reads;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            auto [it, fresh] = reads.try_emplace(inputs[k], nullptr);
            if (fresh) it->second = &x.b.add_access(block, inputs[k]);
            x.b.add_computational_memlet(block, *it->second, node,
                                         "_in" + std::to_string(k + 1), {}, x.f.type(inputs[k]));
        }
        x.b.add_computational_memlet(block, node, "_out", x.b.add_access(block, output), {},
                                     x.f.type(output));
    }
    return dump(x.f);
}

// Parallel maps with every OpenMP schedule property.
json openmp_maps() {
    builder::StructuredVELKBuilder b("maps", FunctionType_CPU);
    b.add_container("N", types::Scalar(PrimitiveType::Int64), true);
    b.add_container("i", types::Scalar(PrimitiveType::Int64));
    const auto i = symbolic::symbol("i");
    for (const auto& [threads, schedule] :
         std::vector<std::pair<std::string, std::string>>{{"4", "1"}, {"2*N", "2"}, {"N", "0"}}) {
        scf::ScheduleType schedule_type("CPU_PARALLEL");
        schedule_type.properties()["num_threads"] = threads;
        schedule_type.properties()["omp_schedule"] = schedule;
        b.add_map(b.subject().root(), i, symbolic::Lt(i, symbolic::symbol("N")),
                  symbolic::zero(), symbolic::add(i, symbolic::one()), schedule_type);
    }
    return dump(b.subject());
}

// Every library-node code and every schedule property the documents hold.
void collect(const json& value, std::set<std::string>& codes, std::set<std::string>& properties) {
    if (value.is_object()) {
        // contains must come first: operator[] on a const JSON object requires the key to exist.
        if (value.contains("type") && value["type"] == "library_node") {
            codes.insert(value.at("code").get<std::string>());
        }
        if (value.contains("schedule_type")) {
            for (const auto& [key, text] : value["schedule_type"].at("properties").items()) {
                properties.insert(key);
            }
        }
    }
    // Also entered for objects handled above, so nodes nested in other nodes or maps are found.
    // Iterating an object gives its member values; plain values end the recursion.
    if (value.is_structured()) {
        for (const json& child : value) collect(child, codes, properties);
    }
}

TEST(FuzzSeeds, HoldEveryLibraryNodeKindAndScheduleProperty) {
    // Only the presence of the variable counts; a value of 0 writes the seeds too.
    if (std::getenv("VELK_WRITE_FUZZ_SEEDS") != nullptr) {
        for (const auto& [name, document] :
             std::vector<std::pair<std::string, json>>{{"built_in_kinds", built_in_kinds()},
                                                       {"blas_and_cmath", blas_and_cmath_kinds()},
                                                       {"openmp_maps", openmp_maps()}}) {
            // Replaces a file of the same name but does not create the folder; if that is absent,
            // the assertion below fails.
            std::ofstream file(seed_folder / (name + ".json"));
            file << document.dump();
            // Closing flushes the buffer, so a failed write shows in the stream state before it is
            // tested.
            file.close();
            ASSERT_TRUE(file) << name;
        }
    }

    std::set<std::string> codes;
    std::set<std::string> properties;
    std::size_t seeds = 0;
    // Each entry of the folder is taken as a seed whatever its extension, so a stray file that is
    // not JSON makes parse throw and fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(seed_folder)) {
        std::ifstream file(entry.path());
        json document = json::parse(file);
        // Collects from the raw JSON, so the result does not depend on what the reader keeps.
        collect(document, codes, properties);
        auto function = serializer::JSONSerializer().deserialize(document);
        EXPECT_NO_THROW(function->validate()) << entry.path();
        ++seeds;
    }
    // The builders supply three files; the folder must hold at least two more.
    EXPECT_GE(seeds, 5u);
    const std::set<std::string> expected = {
        "Alloca", "Calloc", "Free", "Malloc", "Memcpy", "Memmove", "Memset", "Trap",
        "Unreachable", "Metadata", "barrier_local", "Call", "Invoke", "DOT", "GEMM", "CMath"};
    // Further codes in the seeds pass unnoticed here, whereas the property names below must match
    // exactly: a new one fails the test until it is listed.
    for (const std::string& code : expected) EXPECT_EQ(codes.count(code), 1u) << code;
    EXPECT_EQ(properties, (std::set<std::string>{"num_threads", "omp_schedule"}));
}

} // namespace
} // namespace velk
