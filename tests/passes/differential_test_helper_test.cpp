/*
 * Builds small functions, applies rewrites that damage or preserve them, and checks what the
 * differential helper says. Each sample carries the ids of the elements to edit; a rewrite
 * captures such an id and looks it up again in the builder it is handed, since the helper edits a
 * copy. The helper returns a failure text, the rewritten function and whether the rewrite applied,
 * and the tests mainly compare the text. Reports that name source files have those files removed
 * again before the text is judged. The rest covers guards behind arrays, validation between
 * passes, comparison of floating point values and refused arguments.
 */
#include "support/differential_test.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "passes/debug_info_propagation.h"
#include "passes/pass.h"
#include "passes/pipeline.h"
#include "types/pointer.h"
#include "types/scalar.h"

// The differential helper must catch a rewrite that changes what a function computes, on any
// output and at the sizes where loops run zero times or once, and must accept one that does not.

namespace velk::test_support {
namespace {

namespace scf = structured_control_flow;
namespace df = data_flow;
using analysis::AnalysisManager;
using builder::StructuredVELKBuilder;
using symbolic::Expression;
using symbolic::Symbol;
using types::PrimitiveType;
using types::Scalar;

Symbol sym(const std::string& name) {
    return symbolic::symbol(name);
}
Expression num(std::int64_t value) {
    return symbolic::integer(value);
}

// Runs i from 0 in steps of 1 while i < bound, so a bound of 0 skips the body. The container for i
// is not created here; the samples add it themselves.
scf::For& counting_loop(StructuredVELKBuilder& b, scf::Sequence& parent, const char* i,
                        const Expression& bound) {
    return b.add_for(parent, sym(i), symbolic::Lt(sym(i), bound), num(0),
                     symbolic::add(sym(i), num(1)));
}

// A built function with the ids of the elements its wrong rewrites edit.
struct Sample {
    std::unique_ptr<StructuredVELK> function;
    // Stays 0 in total() and count(), which record no literal.
    std::uint64_t constant = 0;  // the literal of the loop body, when there is one
    // In grid() this is the inner loop, over j; the id of the outer one is not kept.
    std::uint64_t loop = 0;
};

// out[index] = in[index] <code> literal, in one block; scalars are read and written whole.
std::uint64_t update(StructuredVELKBuilder& b, scf::Block& block, df::TaskletCode code,
                     const std::string& out, const std::string& in, const std::string& literal,
                     const symbolic::Subset& index, PrimitiveType kind) {
    const Scalar element(kind);
    const types::Pointer array(element);
    // Scalars get an empty subset and arrays the caller's index, which lets the same code build
    // B[i] = A[i] * 2.0 and r = x * 2.0.
    auto subset = [&](const std::string& name) {
        return b.subject().type(name).type_id() == types::TypeID::Scalar ? symbolic::Subset{}
                                                                          : index;
    };
    // Hands out references to the two locals above, so the results are good only within this call.
    // The cast gives the conditional one common type for its two branches.
    auto base = [&](const std::string& name) -> const types::IType& {
        return b.subject().type(name).type_id() == types::TypeID::Scalar
                   ? static_cast<const types::IType&>(element)
                   : array;
    };
    auto& tasklet = b.add_tasklet(block, code, "_out", {"_in1", "_in2"});
    b.add_computational_memlet(block, b.add_access(block, in), tasklet, "_in1", subset(in),
                               base(in));
    auto& constant = b.add_constant(block, literal, element);
    b.add_computational_memlet(block, constant, tasklet, "_in2", {}, element);
    b.add_computational_memlet(block, tasklet, "_out", b.add_access(block, out), subset(out),
                               base(out));
    // The id rather than the node goes back to the caller, because the same id also finds the
    // literal in a rewritten copy.
    return constant.element_id();
}

// void scale(float* A, float* B, int64 n): B[i] = A[i] * 2.0 for i < n.
Sample scale() {
    StructuredVELKBuilder b("scale", FunctionType_CPU);
    b.add_container("A", types::Pointer(Scalar(PrimitiveType::Float)), true);
    b.add_container("B", types::Pointer(Scalar(PrimitiveType::Float)), true);
    b.add_container("n", Scalar(PrimitiveType::Int64), true);
    // Without the trailing true a container is a local; A, B and n have it and become the
    // arguments in the order they are added.
    b.add_container("i", Scalar(PrimitiveType::Int64));
    auto& loop = counting_loop(b, b.subject().root(), "i", sym("n"));
    Sample sample;
    sample.loop = loop.element_id();
    sample.constant = update(b, b.add_block(loop.root()), df::fp_mul, "B", "A", "2.0", {sym("i")},
                             PrimitiveType::Float);
    // Ownership moves to the sample here; the ids were read before, while the builder still held
    // the function.
    sample.function = b.move();
    return sample;
}

// int32 total(int32* A, int64 n): the sum of A[0..n) plus 7.
Sample total() {
    StructuredVELKBuilder b("total", FunctionType_CPU, Scalar(PrimitiveType::Int32));
    b.add_container("A", types::Pointer(Scalar(PrimitiveType::Int32)), true);
    b.add_container("n", Scalar(PrimitiveType::Int64), true);
    b.add_container("i", Scalar(PrimitiveType::Int64));
    b.add_container("s", Scalar(PrimitiveType::Int32));
    auto& root = b.subject().root();
    Sample sample;
    // s = A[0] * 0 would read A at size 0; start from a literal instead.
    auto& start = b.add_block(root);
    auto& set = b.add_tasklet(start, df::assign, "_out", {"_in"});
    // With n = 0 the loop body does not run, so this 7 is the whole result.
    b.add_computational_memlet(start, b.add_constant(start, "7", Scalar(PrimitiveType::Int32)),
                               set, "_in", {}, Scalar(PrimitiveType::Int32));
    b.add_computational_memlet(start, set, "_out", b.add_access(start, "s"), {},
                               Scalar(PrimitiveType::Int32));
    auto& loop = counting_loop(b, root, "i", sym("n"));
    sample.loop = loop.element_id();
    auto& body = b.add_block(loop.root());
    auto& add = b.add_tasklet(body, df::int_add, "_out", {"_in1", "_in2"});
    // The old and the new value of s have an access node each. A single shared node would close a
    // cycle through the tasklet.
    b.add_computational_memlet(body, b.add_access(body, "s"), add, "_in1", {},
                               Scalar(PrimitiveType::Int32));
    b.add_computational_memlet(body, b.add_access(body, "A"), add, "_in2", {sym("i")},
                               types::Pointer(Scalar(PrimitiveType::Int32)));
    b.add_computational_memlet(body, add, "_out", b.add_access(body, "s"), {},
                               Scalar(PrimitiveType::Int32));
    b.add_return(root, "s");
    sample.function = b.move();
    return sample;
}

// double grid(double* A, int64 n, int64 m, double x): A[i*m + j] += 0.5 over an n x m grid,
// then returns x * 2.0 for a scalar argument x.
Sample grid() {
    StructuredVELKBuilder b("grid", FunctionType_CPU, Scalar(PrimitiveType::Double));
    b.add_container("A", types::Pointer(Scalar(PrimitiveType::Double)), true);
    b.add_container("n", Scalar(PrimitiveType::Int64), true);
    b.add_container("m", Scalar(PrimitiveType::Int64), true);
    b.add_container("x", Scalar(PrimitiveType::Double), true);
    b.add_container("r", Scalar(PrimitiveType::Double));
    b.add_container("i", Scalar(PrimitiveType::Int64));
    b.add_container("j", Scalar(PrimitiveType::Int64));
    auto& root = b.subject().root();
    auto& rows = counting_loop(b, root, "i", sym("n"));
    auto& columns = counting_loop(b, rows.root(), "j", sym("m"));
    Sample sample;
    sample.loop = columns.element_id();
    // The id of the 0.5 literal is dropped. The one kept below belongs to the 2.0, so changing it
    // alters the return value and leaves A alone. The index is row times row length plus column:
    // with m = 3, row 1 and column 2 give element 5.
    update(b, b.add_block(columns.root()), df::fp_add, "A", "A", "0.5",
           {symbolic::add(symbolic::mul(sym("i"), sym("m")), sym("j"))}, PrimitiveType::Double);
    sample.constant = update(b, b.add_block(root), df::fp_mul, "r", "x", "2.0", {},
                             PrimitiveType::Double);
    b.add_return(root, "r");
    sample.function = b.move();
    return sample;
}

// int64 count(int64 n): counts the iterations of a loop over [0, n) in a transition.
Sample count() {
    StructuredVELKBuilder b("count", FunctionType_CPU, Scalar(PrimitiveType::Int64));
    b.add_container("n", Scalar(PrimitiveType::Int64), true);
    b.add_container("i", Scalar(PrimitiveType::Int64));
    b.add_container("s", Scalar(PrimitiveType::Int64));
    auto& root = b.subject().root();
    // Both updates of s are assignments on the transition after an empty block, so this sample
    // computes its result without tasklets or memlets.
    b.add_block(root, {{sym("s"), num(0)}});
    auto& loop = counting_loop(b, root, "i", sym("n"));
    b.add_block(loop.root(), {{sym("s"), symbolic::add(sym("s"), num(1))}});
    b.add_return(root, "s");
    Sample sample;
    sample.loop = loop.element_id();
    sample.function = b.move();
    return sample;
}

// The id has to exist in the builder's function. The cast is by reference, so an element of
// another kind throws std::bad_cast.
template <class T>
T& element(StructuredVELKBuilder& b, std::uint64_t id) {
    return dynamic_cast<T&>(*b.find_element_by_id(id));
}

// A rewrite that sets the literal of the constant with this id.
Rewrite set_literal(std::uint64_t id, const std::string& literal) {
    // The lambda returns nothing and the helper still counts the rewrite as applied, as the first
    // test checks. Both values are captured by copy because the lambda outlives this call.
    return [id, literal](StructuredVELKBuilder& b, AnalysisManager&) {
        element<df::ConstantNode>(b, id).data(literal);
    };
}

// A rewrite that gives the loop with this id another condition over its own variable and n.
Rewrite set_condition(std::uint64_t id, symbolic::Condition (*condition)(const Symbol&)) {
    // The condition is a plain function pointer, so the lambdas passed in cannot capture anything;
    // they reach n or m by name through sym.
    return [id, condition](StructuredVELKBuilder& b, AnalysisManager&) {
        auto& loop = element<scf::StructuredLoop>(b, id);
        // Start value and step are handed back unchanged, so the condition is the one thing that
        // differs afterwards.
        b.update_loop(loop, loop.indvar(), condition(loop.indvar()), loop.init(), loop.update());
    };
}

// The sources a report names are kept for whoever reads it; these tests remove them again.
void forget_sources(const std::string& report) {
    const auto at = report.find("sources: ");
    // Some reports name no sources, for example the one about a function that does not validate.
    if (at == std::string::npos) return;
    // The text reads "sources: X and Y". The 9 is the length of "sources: ", and X ends at the
    // next " and ", so the path must not contain that word between spaces.
    const std::string before = report.substr(at + 9, report.find(" and ", at) - at - 9);
    EXPECT_TRUE(std::filesystem::exists(before)) << before;
    // Removes the directory of the first source with everything in it, which relies on the sources
    // having that directory to themselves.
    std::filesystem::remove_all(std::filesystem::path(before).parent_path());
}

// The report of a differential run of the sample.
std::string report_of(const Sample& sample, const Rewrite& rewrite,
                      const std::vector<Argument>& arguments = {},
                      const std::vector<std::int64_t>& sizes = default_sizes) {
    const std::string report =
        differential_run(*sample.function, rewrite, arguments, sizes).failure;
    // Cleaning up here, before the caller checks the text, means that a failed expectation leaves
    // no files behind.
    forget_sources(report);
    return report;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(DifferentialTest, ReportsAWrongRewriteWithArgumentIndexValuesSizeAndSources) {
    const Sample sample = scale();
    const DifferentialResult result =
        differential_run(*sample.function, set_literal(sample.constant, "3.0"));
    const std::string& report = result.failure;
    // The files can go at once: the diff examined further down is part of the report text.
    forget_sources(report);
    // A holds its input; B[0] is 2 * A[0] before and 3 * A[0] after.
    EXPECT_TRUE(contains(report, "size 1 (n = 1):\n  B[0]: before ")) << report;
    EXPECT_FALSE(contains(report, "A[")) << report;
    // With n = 0 neither version enters its loop, so the changed literal has no effect.
    EXPECT_FALSE(contains(report, "size 0")) << report;
    EXPECT_TRUE(contains(report, "size 16 (n = 16):")) << report;
    // Long lists are cut off: with 16 differing elements, a remainder of 11 means that five were
    // printed one by one.
    EXPECT_TRUE(contains(report, "  B: 11 more elements differ")) << report;
    // The sources are named and their diff shows the changed literal.
    ASSERT_TRUE(contains(report, "sources: ")) << report;
    // Looks for a removed or added line of the diff. Requiring a different second character skips
    // the header lines, which start with --- and +++.
    auto diff_line = [&](char side, const std::string& literal) {
        std::istringstream lines(report.substr(report.find("sources: ")));
        for (std::string line; std::getline(lines, line);) {
            if (line.size() > 1 && line[0] == side && line[1] != side && contains(line, literal)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(diff_line('-', "2.0") && diff_line('+', "3.0")) << report;

    // The original is kept; the rewritten copy is handed back.
    auto& kept = dynamic_cast<df::ConstantNode&>(
        *StructuredVELKBuilder(*sample.function).find_element_by_id(sample.constant));
    EXPECT_EQ(kept.data(), "2.0");
    // The id recorded when the sample was built finds the same constant in the copy, so copying
    // keeps element ids.
    StructuredVELKBuilder rewritten(*result.rewritten);
    EXPECT_EQ(element<df::ConstantNode>(rewritten, sample.constant).data(), "3.0");
    EXPECT_TRUE(result.applied);
}

TEST(DifferentialTest, ReportsIntegerReturnValuesAndFlattenedArrays) {
    {
        SCOPED_TRACE("integer array, integer return");
        const Sample sample = total();
        // The last element is left out of the sum.
        const Rewrite short_loop = set_condition(sample.loop, [](const Symbol& i) {
            // With n = 1 the condition 0 + 1 < 1 fails at once and the result is 7 instead of 7 +
            // A[0].
            return symbolic::Lt(symbolic::add(i, num(1)), sym("n"));
        });
        // A is filled with values from 1 to 10. A zero in the skipped element would make both sums
        // equal and hide the difference.
        const std::string report =
            report_of(sample, short_loop, {Argument::array("A", "n", 1, 10)});
        EXPECT_TRUE(contains(report, "size 1 (n = 1):\n  return value: before ")) << report;
        // At size 0 both versions return the bare 7.
        EXPECT_FALSE(contains(report, "size 0")) << report;
    }
    {
        SCOPED_TRACE("2-D array flattened, scalar arguments described");
        const Sample sample = grid();
        // The last column is skipped: with n = 1 and m = 3 that is A[2].
        const Rewrite short_rows = set_condition(sample.loop, [](const Symbol& j) {
            // For m = 3 the columns 0 and 1 still get their 0.5 and column 2 does not.
            return symbolic::Lt(symbolic::add(j, num(1)), sym("m"));
        });
        // Making m differ from n shows that the count expression n*m is evaluated: at size 1 it
        // gives 1 * 3 elements.
        const std::string report =
            report_of(sample, short_rows,
                      {Argument::value("m", "size + 2"), Argument::array("A", "n*m", 0, 1),
                       Argument::random("x", 1, 2)});
        EXPECT_FALSE(contains(report, "size 0")) << report;
        EXPECT_TRUE(contains(report, "size 1 (n = 1, m = 3, x = ")) << report;
        EXPECT_TRUE(contains(report, ":\n  A[2]: before ")) << report;
        // The return value depends on x alone, which the shortened rows do not touch.
        EXPECT_FALSE(contains(report, "return value")) << report;
    }
    {
        SCOPED_TRACE("floating return");
        const Sample sample = grid();
        // The empty size list leaves sizes 0 and 1, which run regardless. Here x lies between 1
        // and 2, so x * 2.0 and x * 2.5 differ even where the grid is empty. Left undescribed, m
        // takes the value of the size.
        const std::string report = report_of(sample, set_literal(sample.constant, "2.5"),
                                             {Argument::random("x", 1, 2)}, {});
        for (const char* size : {"size 0 (n = 0, m = 0, x = ", "size 1 (n = 1, m = 1, x = "}) {
            EXPECT_TRUE(contains(report, size)) << report;
        }
        EXPECT_TRUE(contains(report, "  return value: before ")) << report;
    }
}

TEST(DifferentialTest, SizesZeroAndOneAlwaysRun) {
    {
        SCOPED_TRACE("wrong only when the loop runs once");
        const Sample sample = scale();
        // i + 1 < n or 1 <= i < n: skips i = 0 only when n is 1.
        const Rewrite skip_single = set_condition(sample.loop, [](const Symbol& i) {
            // For n = 1 and i = 0 both halves fail, since 1 < 1 and 1 <= 0 are false. For n = 5
            // the first half admits i = 0 to 3 and the second admits i = 4, so nothing is lost.
            return symbolic::Or(symbolic::Lt(symbolic::add(i, num(1)), sym("n")),
                                symbolic::And(symbolic::Le(num(1), i), symbolic::Lt(i, sym("n"))));
        });
        // Neither 5 nor 8 shows the difference; the report can come only from size 1, which the
        // list does not name.
        const std::string report = report_of(sample, skip_single, {}, {5, 8});
        EXPECT_TRUE(contains(report, "size 1 (n = 1):\n  B[0]: before ")) << report;
        EXPECT_FALSE(contains(report, "size 5")) << report;
    }
    {
        SCOPED_TRACE("wrong only when the loop runs zero times");
        const Sample sample = count();
        const Rewrite at_least_once = set_condition(sample.loop, [](const Symbol& i) {
            // For n = 0 the bound becomes 1 and the loop runs once; for n of 1 or more it is n as
            // before.
            return symbolic::Lt(i, symbolic::max(sym("n"), num(1)));
        });
        const std::string report = report_of(sample, at_least_once, {}, {5, 8});
        // Comparing the whole text up to the sources also shows that sizes 1, 5 and 8 contributed
        // no lines.
        EXPECT_EQ(report.substr(0, report.find("sources: ")),
                  "Results of count differ before and after the rewrite\n"
                  "size 0 (n = 0):\n  return value: before 0, after 1\n");
    }
}

// Sets the literal of one constant, once; with `repair` it instead puts the literal back
// whenever it differs.
class SetLiteral : public passes::Pass {
public:
    SetLiteral(std::string name, std::uint64_t id, std::string literal, bool repair)
        : name_(std::move(name)), id_(id), literal_(std::move(literal)), repair_(repair) {}

    std::string name() const override { return name_; }
    bool run_pass(StructuredVELKBuilder& b, AnalysisManager&) override {
        auto& constant = element<df::ConstantNode>(b, id_);
        // Either mode comes to rest: after one change the breaking pass returns false, and the
        // repairing one does so once the literal matches. A pipeline that repeats its passes while
        // something changes can therefore finish.
        if (repair_ ? constant.data() == literal_ : done_) return false;
        constant.data(literal_);
        done_ = true;
        return true;
    }

private:
    std::string name_;
    std::uint64_t id_;
    std::string literal_;
    bool repair_;
    // Kept for the life of the object, so a pass that has broken one function will not break
    // another; break_and_mend builds new passes for each use.
    bool done_ = false;
};

// The literal "2.0 +" does not validate, so the function is invalid between the two passes and
// valid after the second. The id must name a literal that was 2.0 to begin with, or the results
// would change.
passes::Pipeline break_and_mend(std::uint64_t id) {
    passes::Pipeline pipeline("BreakAndMend");
    pipeline.register_pass(std::make_unique<SetLiteral>("Breaker", id, "2.0 +", false));
    pipeline.register_pass(std::make_unique<SetLiteral>("Mender", id, "2.0", true));
    return pipeline;
}

// Sets the variable for one scope and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string, because setenv or unsetenv may invalidate what
        // getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Holds the pointer, not a copy, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set before, in which case the destructor removes it again
    // rather than setting it to an empty string.
    std::optional<std::string> old_;
};

TEST(DifferentialTest, AcceptsRewritesThatKeepTheResults) {
    const Sample sample = grid();
    const std::vector<Argument> arguments = {Argument::value("m", "size + 1"),
                                             Argument::array("A", "n*m")};
    {
        SCOPED_TRACE("identity");
        const DifferentialResult result = expect_same_results(
            *sample.function, [](StructuredVELKBuilder&, AnalysisManager&) { return false; },
            arguments);
        EXPECT_FALSE(result.applied);
    }
    {
        SCOPED_TRACE("a real pass, by reference");
        passes::DebugInfoPropagation pass;
        EXPECT_TRUE(expect_same_results(*sample.function, pass, arguments).applied);
    }
    {
        SCOPED_TRACE("a pipeline handed over as a temporary, which mends what it breaks");
        // If the variable were set from outside, the run would stop after the first pass, before
        // the second could mend the literal.
        ScopedEnvironment off("VELK_VALIDATE_EACH_PASS", nullptr);
        EXPECT_TRUE(
            expect_same_results(*sample.function, break_and_mend(sample.constant), arguments)
                .applied);
    }
}

TEST(DifferentialTest, ReportsWritesPastTheEndOfAnArray) {
    // Looks for the sanitizer's start function in the running process, which is there when its
    // runtime is loaded.
    if (dlsym(RTLD_DEFAULT, "__asan_init") != nullptr) {
        GTEST_SKIP() << "the address sanitizer reports these itself";
    }
    {
        SCOPED_TRACE("an array described too small");
        const Sample sample = grid();
        // A is left undescribed although a row now has size + 1 elements. The function writes size
        // * (size + 1) of them, 6 at size 2, more than A holds by default. The rewrite does
        // nothing, so the function before it gets the blame. Limits of 1 and 1 fix x for the text
        // checked below.
        const std::string report =
            report_of(sample, [](StructuredVELKBuilder&, AnalysisManager&) {},
                      {Argument::value("m", "size + 1"), Argument::random("x", 1, 1)});
        // The first size whose stray writes change the guard's bytes is named.
        EXPECT_TRUE(report.starts_with(
            "The function before the rewrite writes past the end of A (count "))
            << report;
        EXPECT_TRUE(contains(report, ", x = 1): describe larger arrays")) << report;
    }
    {
        SCOPED_TRACE("a rewrite that runs one iteration too many");
        const Sample sample = scale();
        // With n = 0 the condition 0 <= 0 holds once, so B[0] is written although B has no
        // elements.
        const Rewrite one_more = set_condition(
            sample.loop, [](const Symbol& i) { return symbolic::Le(i, sym("n")); });
        const std::string report = report_of(sample, one_more);
        EXPECT_TRUE(contains(report, "size 0 (n = 0):\n  written past the end of B (count 0)\n"))
            << report;
    }
}

TEST(DifferentialTest, ReportsARewriteThatBreaksValidation) {
    const Sample sample = scale();
    const DifferentialResult result =
        differential_run(*sample.function, set_literal(sample.constant, "2.0 +"));
    // Validation stops the run early, so the report names no sources and there is nothing to
    // remove.
    EXPECT_EQ(result.failure,
              "The function does not validate after the rewrite: ConstantNode 2.0 + is not a "
              "valid literal");
}

TEST(DifferentialTest, ValidateEachPassNamesThePassThatBrokeTheFunction) {
    const Sample sample = scale();
    ScopedEnvironment on("VELK_VALIDATE_EACH_PASS", "1");
    const DifferentialResult result =
        differential_run(*sample.function, break_and_mend(sample.constant));
    // The check between the passes fires before the mending pass gets its turn. The exception does
    // not escape: its message becomes the failure text.
    EXPECT_EQ(result.failure,
              "The rewrite failed: The function does not validate after pass \"Breaker\" of "
              "pipeline \"BreakAndMend\" (applied): ConstantNode 2.0 + is not a valid literal");
}

TEST(DifferentialTest, FloatingPointResultsAgreeWithinAFewUlps) {
    const double one = 1.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto ulps_above = [](double x, int k) {
        // The target 2 * x + 1 lies above x for the value used here, so each step moves up to the
        // next representable number.
        for (int i = 0; i < k; ++i) x = std::nextafter(x, 2 * x + 1);
        return x;
    };
    struct Case {
        double a, b;
        bool same;
    };
    // The limit lies between 4 and 5 steps. The smallest positive and negative values are two
    // steps apart across zero and agree, while infinity and the largest finite value are
    // neighbours in bit pattern and must still differ.
    const Case cases[] = {
        {one, ulps_above(one, 4), true},
        {one, ulps_above(one, 5), false},
        {-one, -ulps_above(one, 4), true},
        {0.0, -0.0, true},
        {std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
         true},
        {nan, nan, true},
        {nan, one, false},
        {inf, inf, true},
        {inf, std::numeric_limits<double>::max(), false},
        {inf, -inf, false},
        {one, 2.0, false},
    };
    // Both orders are tried because the comparison has to be symmetric.
    for (const Case& c : cases) {
        EXPECT_EQ(same_float(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_float(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
    // Floats are measured in float steps: the neighbour of 1 passes, while 1.001 is more than 8000
    // steps away.
    EXPECT_TRUE(same_float(1.0f, std::nextafter(1.0f, 2.0f)));
    EXPECT_FALSE(same_float(1.0f, 1.001f));
}

TEST(DifferentialTest, RefusesArgumentsThatDoNotFitTheFunction) {
    const Sample sample = grid();
    const Rewrite none = [](StructuredVELKBuilder&, AnalysisManager&) { return false; };
    // Unlike a bad rewrite, a bad description is thrown as an exception and does not come back in
    // the result. The name k is unknown both as an argument and inside a count expression.
    const std::pair<std::vector<Argument>, std::string> cases[] = {
        {{Argument::value("k", "size")}, "No argument k in function grid"},
        {{Argument::array("n", "size")},
         "Argument n of type Scalar(Int64) cannot be filled that way"},
        {{Argument::value("x", "1")},
         "Argument x of type Scalar(Double) cannot be filled that way"},
        {{Argument::value("m", "size"), Argument::value("m", "1")},
         "Argument m is described twice"},
        {{Argument::array("A", "n*k")},
         "Element count of argument A: \"n*k\" is no integer here (k)"},
    };
    for (const auto& [arguments, message] : cases) {
        try {
            differential_run(*sample.function, none, arguments);
            // Unlike FAIL, this does not return from the test, so the remaining cases still run.
            ADD_FAILURE() << "expected: " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace
}  // namespace velk::test_support
