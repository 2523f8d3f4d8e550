#pragma once

// Differential tests of rewrites: a copy of a function is rewritten (by a pass, a pipeline, a
// transformation or any callable), both versions are compiled as the compile driver compiles
// them, run on equal random inputs for several sizes, and every pointer argument's memory and
// the return value must agree afterwards. Sizes 0 and 1 always run, since loops that run zero
// times or once are where rewrites most often go wrong.
//
// With VELK_VALIDATE_EACH_PASS=1 in the environment a pipeline is validated after every member
// pass, not only at the end, so the report names the first pass that broke the function.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ir/structured_velk.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}
namespace analysis {
class AnalysisManager;
}
namespace passes {
class Pass;
}

namespace test_support {

// How one argument is filled for a given size. Arguments left out of the list get a default:
// integer scalars are the size, other scalars random in [-10, 10] (Bool 0 or 1), pointers
// `size` random pointees in [-10, 10] (a pointee array counts all its scalars) and array
// arguments their own length. Integer texts are symbolic expressions: a scalar's value over
// `size`, an array's element count over `size` and the integer scalar arguments. Values are
// drawn from a fixed seed per size, so a failure repeats.
struct Argument {
    enum class Kind { Value, Random, Array };

    // An integer scalar set to the expression, e.g. value("m", "size + 3").
    static Argument value(const std::string& name, const std::string& expression);
    // A scalar drawn from [low, high]; integer kinds draw the integers in it, and so do
    // floating-point kinds when `integral` is set.
    static Argument random(const std::string& name, double low, double high,
                           bool integral = false);
    // A pointer to count elements of its innermost scalar kind (so a 2-D array is flattened,
    // e.g. array("A", "n*m")), each drawn from [low, high], as integers when `integral` is
    // set: then sums and products stay exact, so a rewrite that reorders a floating-point
    // reduction must still give the same bits.
    static Argument array(const std::string& name, const std::string& count, double low = -10,
                          double high = 10, bool integral = false);

    std::string name;
    Kind kind = Kind::Value;
    std::string expression;  // Value: the value; Array: the element count
    double low = -10;
    double high = 10;
    bool integral = false;  // floating-point kinds draw integers
};

// Something that rewrites a function through a builder and a manager and reports whether it
// changed it. A pass is run through Pass::run, a pipeline through its own run (pass either by
// reference, or a temporary such as Pipeline::dead_code_elimination(), which the rewrite then
// owns). A callable may return bool (applied) or nothing (counted as applied).
class Rewrite {
public:
    using Step = std::function<bool(builder::StructuredVELKBuilder&, analysis::AnalysisManager&)>;

    Rewrite(passes::Pass& pass);

    template <class P>
        requires(std::derived_from<std::remove_cvref_t<P>, passes::Pass> &&
                 !std::is_lvalue_reference_v<P>)
    Rewrite(P&& pass)
        : owned_(std::make_shared<std::remove_cvref_t<P>>(std::move(pass))),
          step_(step_of(*owned_)) {}

    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Rewrite> &&
                 std::invocable<F&, builder::StructuredVELKBuilder&, analysis::AnalysisManager&>)
    Rewrite(F step) {
        step_ = [step = std::move(step)](builder::StructuredVELKBuilder& builder,
                                         analysis::AnalysisManager& analysis_manager) mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, builder::StructuredVELKBuilder&,
                                                              analysis::AnalysisManager&>>) {
                step(builder, analysis_manager);
                return true;
            } else {
                return static_cast<bool>(step(builder, analysis_manager));
            }
        };
    }

    bool operator()(builder::StructuredVELKBuilder& builder,
                    analysis::AnalysisManager& analysis_manager) const {
        return step_(builder, analysis_manager);
    }

private:
    static Step step_of(passes::Pass& pass);

    std::shared_ptr<passes::Pass> owned_;  // a pass handed over as a temporary
    Step step_;
};

// Runs a pass or a pipeline as the helper does, for callables that chain several of them:
// with VELK_VALIDATE_EACH_PASS=1 a pipeline's function is validated after every member run,
// and the first failure throws std::runtime_error naming the pass.
bool run_checked(passes::Pass& pass, builder::StructuredVELKBuilder& builder,
                 analysis::AnalysisManager& analysis_manager);

// The sizes run besides 0 and 1 when a test names none.
inline const std::vector<std::int64_t> default_sizes = {2, 3, 7, 16};

// Floating-point results agree within 4 units in the last place; NaN agrees with NaN and
// +0 with -0.
bool same_float(double a, double b);
bool same_float(float a, float b);

// Compiles both functions and runs them on equal inputs for 0, 1 and each size. Returns a
// report of every difference (argument, index, both values, the size and the scalar inputs,
// where the two generated sources were kept and their diff), or "" when they agree. Writes
// past the end of an array are reported as well (a sanitizer build reports them itself).
// The functions must have the same arguments; neither is changed. Throws
// std::invalid_argument for an argument list that does not fit the function.
std::string compare_results(const StructuredVELK& before, const StructuredVELK& after,
                            const std::vector<Argument>& arguments = {},
                            const std::vector<std::int64_t>& sizes = default_sizes);

// compare_results for many pairs at once: every function goes into one library, so that one
// compiler run serves them all (all names must differ). One report per pair, "" where the two
// agree.
std::vector<std::string> compare_results(
    const std::vector<std::pair<const StructuredVELK*, const StructuredVELK*>>& pairs,
    const std::vector<Argument>& arguments = {},
    const std::vector<std::int64_t>& sizes = default_sizes);

struct DifferentialResult {
    bool applied = false;                       // what the rewrite reported
    std::unique_ptr<StructuredVELK> rewritten;  // the rewritten copy, for further checks
    std::string failure;                        // "" when the rewrite kept every result
};

// Rewrites a copy of function (the original is kept), checks that the copy still validates,
// then compares both as compare_results does. A rewrite that throws is reported too. The copy
// keeps the element ids, so a rewrite finds the nodes it was written for through
// builder.find_element_by_id(id).
DifferentialResult differential_run(const StructuredVELK& function, const Rewrite& rewrite,
                                    const std::vector<Argument>& arguments = {},
                                    const std::vector<std::int64_t>& sizes = default_sizes);

// differential_run that adds a test failure holding the report.
DifferentialResult expect_same_results(const StructuredVELK& function, const Rewrite& rewrite,
                                       const std::vector<Argument>& arguments = {},
                                       const std::vector<std::int64_t>& sizes = default_sizes);

}  // namespace test_support
}  // namespace velk
