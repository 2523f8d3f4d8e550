#include "python/function_snapshot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "analysis/loop_analysis.h"
#include "python/call_transaction.h"
#include "python/py_analysis_manager.h"
#include "python/py_structured_velk.h"
#include "python/python_object_fixture.h"
#include "serializer/json_serializer.h"
#include "support/expect_error.h"

namespace velk::python {
namespace {

using namespace test_support;
using nlohmann::json;

json document_of(const StructuredVELK& function) {
    return serializer::JSONSerializer().serialize(function, nullptr, nullptr);
}

// simplify() short of ids for its new elements, run as a call from Python is, is refused and
// leaves the function as it was, in the same object: a manager made over it before still analyses it.
TEST(FunctionSnapshot, AnOperationShortOfIdsLeavesTheFunctionAsItWas) {
    auto b = builder_object("edge");
    b->add_container("k", types::Scalar(types::PrimitiveType::Int64), false);
    b->add_transition("k", "2", DebugInfo());
    add_increment_loop(*b, "i", "A");
    b->add_assignment("B(k)", "A(0) + 1", DebugInfo());
    json document = document_of(b->move().function());

    int refused = 0;
    for (std::uint64_t left = 0; left < 32; ++left) {
        SCOPED_TRACE(left);
        document["element_counter"] = std::numeric_limits<std::uint64_t>::max() - left;
        auto function =
            std::make_shared<PyStructuredVELK>(PyStructuredVELK::parse(document.dump()));
        PyAnalysisManager manager(function);
        manager.loop_analysis();
        const std::string error =
            error_of([&] { transaction(*function, [&] { function->simplify(); }); });
        function->validate();
        EXPECT_EQ(manager.loop_analysis()->analysis()->outermost_loops().size(), 1u);
        if (error.empty()) break;
        EXPECT_NE(error.find("leaves no id for a new element"), std::string::npos) << error;
        EXPECT_EQ(document_of(function->function()), document);
        ++refused;
    }
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace velk::python
