#pragma once

// Stages one container that a loop accesses at a single index S into a container of the loop's
// own: a scalar when S does not depend on the induction variable, else an array with one
// element per iteration, indexed from the loop's start (i - init). A copy-in before the loop
// fills it, the loop works on it, a copy-out after the loop writes it back. The array's copies
// are loops with the loop's own header; the scalar's copies stand under the loop's first test
// unless the loop surely runs, so an empty loop touches nothing it did not touch before.
//
// The copies run unconditionally, so every access of the staged container in the body must
// run on every iteration: none under an if-else, inside a nested loop or while, or after a
// possible Break, Continue or Return (if (j < len) A[j] += 1 would be copied in and out of
// bounds), and the body must not leave the loop (a Return would skip the copy-out). Refused as
// well: views or moves of the container (an alias would bypass the local copy), an element
// that is not a scalar, a header or following transition that changes what the copies read,
// loops that count down, by a mirrored condition, or not at all, local arrays above
// max_local_array_bytes (they live on the stack), and names that are taken.
// Tests: tests/transformations/out_local_storage_test.cpp.

#include <cstdint>
#include <string>

#include "symbolic/symbolic.h"
#include "transformations/transformation.h"

namespace velk {
namespace structured_control_flow {
class StructuredLoop;
}

// The distance from the loop's start to the bound of its first clause indvar < bound whose
// distance is an integer constant (in a conjunction, up to the first clause that is not a
// strict less-than); empty when there is none, or for a single clause bound < indvar.
symbolic::Expression get_iteration_count(structured_control_flow::StructuredLoop& loop);

namespace transformations {

class LoopsById;

class OutLocalStorage : public Transformation {
public:
    // The largest local array, in bytes: it is allocated on the stack of every thread that
    // runs the loop (8192 doubles).
    static constexpr std::uint64_t max_local_array_bytes = 65536;
    // Prefix of the local container and of the copy loops' induction variable.
    static constexpr const char* prefix = "__tovan_out_local_storage_";

    OutLocalStorage(structured_control_flow::StructuredLoop& loop, std::string container);

    std::string name() const override { return "OutLocalStorage"; }
    // Also decides between the two forms for apply.
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager) override;
    void apply_array(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager);
    void apply_scalar(builder::StructuredVELKBuilder& builder,
                      analysis::AnalysisManager& analysis_manager);

    // "OutLocalStorage", "subgraph" -> "0" the loop, and "container". An unknown loop kind is
    // refused with std::runtime_error.
    void to_json(nlohmann::json& description) const override;
    static OutLocalStorage from_json(builder::StructuredVELKBuilder& builder,
                                     const nlohmann::json& description,
                                     LoopsById* loops = nullptr);

    bool requires_array() const { return requires_array_; }

private:
    structured_control_flow::StructuredLoop& loop_;
    std::string container_;
    bool requires_array_ = false;
};

}  // namespace transformations
}  // namespace velk
