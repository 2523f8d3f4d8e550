// Nests that write through a pointer set to point into an array they read: as built, simplified,
// normalized and scheduled for OpenMP threads (alone and after simplify()), run on four threads
// at a size that starts them, against the function as built. A loop that carries a value
// through the pointer and the array stays sequential; views of one buffer that lie apart keep
// their loop on threads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ir/structured_control_flow/map.h"
#include "pass_fixture.h"
#include "support/differential_test.h"
#include "support/random_program.h"
#include "targets/openmp/schedule_type_omp.h"

namespace velk::test_support {
namespace {

// void f(double* E, double* D, int64 n, int64 m) with double* locals P, Q.
struct Fixture : PassFixture {
    explicit Fixture(const std::string& name) : PassFixture(name) {
        arg("E", ptr(f64()));
        arg("D", ptr(f64()));
        arg("n", i64());
        arg("m", i64());
        for (const char* name : {"P", "Q"}) local(name, ptr(f64()));
        for (const char* name : {"i", "j"}) local(name, i64());
    }
    // view = &source[offset].
    void point(scf::Sequence& parent, const std::string& view, const std::string& source,
               const std::string& offset = "0") {
        scf::Block& block = b.add_block(parent);
        b.add_reference_memlet(block, b.add_access(block, source), b.add_access(block, view),
                               {ex(offset)}, ptr(f64()));
    }
    // for i in [first, last) { for j in [0, n) { out = in * 0.5 } ... }, one j loop for each
    // (out, in).
    void nest(const std::string& first, const std::string& last,
              const std::vector<std::pair<std::string, std::string>>& statements) {
        auto& outer = b.add_for(root, sym("i"), symbolic::Lt(sym("i"), ex(last)), ex(first),
                                ex("i + 1"));
        for (const auto& [out, in] : statements) {
            auto& inner = b.add_for(outer.root(), sym("j"), symbolic::Lt(sym("j"), ex("n")),
                                    num(0), ex("j + 1"));
            compute(inner.root(), out, df::fp_mul, {in, "0.5"});
        }
    }
};

// Row i is half of row i - 1: with P pointing into E, the i loop carries a value.
void carried_rows(Fixture& t) { t.nest("1", "n", {{"P[i*n + j]", "E[(i - 1)*n + j]"}}); }

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    bool outer_on_threads;  // the i loop runs on threads after schedule("openmp")
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"set under if/else",
         [](Fixture& t) {
             auto& branch = t.b.add_if_else(t.root);
             t.point(t.b.add_case(branch, cond("2 < m")), "P", "E");
             t.point(t.b.add_case(branch, cond("m <= 2")), "P", "D");
             carried_rows(t);
         },
         false},
        {"set unconditionally",
         [](Fixture& t) {
             t.point(t.root, "P", "E");
             carried_rows(t);
         },
         false},
        {"through a second pointer",
         [](Fixture& t) {
             t.point(t.root, "Q", "E");
             t.point(t.root, "P", "Q");
             carried_rows(t);
         },
         false},
        {"a view one row further, overlapping",
         [](Fixture& t) {
             t.point(t.root, "P", "E", "n");
             t.nest("0", "n - 1", {{"P[i*n + j]", "E[i*n + j]"}});
         },
         false},
        {"moved by arithmetic",
         [](Fixture& t) {
             t.point(t.root, "P", "E");
             t.point(t.root, "P", "P", "n");
             t.nest("0", "n - 1", {{"P[i*n + j]", "E[i*n + j]"}});
         },
         false},
        // Each element comes from the row before, one column on: the loops may not trade
        // places either.
        {"a row back and a column on",
         [](Fixture& t) {
             t.point(t.root, "P", "E");
             t.nest("1", "n", {{"P[i*n + j]", "E[(i - 1)*n + j + 1]"}});
         },
         false},
        // Splitting the i loop would run every read of E before the writes through P.
        {"read and written in two loops of the nest",
         [](Fixture& t) {
             t.point(t.root, "P", "E");
             t.nest("1", "n", {{"D[i*n + j]", "E[(i - 1)*n + j]"}, {"P[i*n + j]", "D[i*n + j]"}});
         },
         false},
        {"views that lie apart",
         [](Fixture& t) {
             t.point(t.root, "P", "E");
             t.point(t.root, "Q", "E", "n*n");
             t.nest("0", "n", {{"Q[i*n + j]", "P[i*n + j]"}});
         },
         true},
    };
    return table;
}

// The variables of the maps scheduled on threads.
void threaded(const scf::ControlFlowNode& node, std::vector<std::string>& found) {
    if (const auto* map = dynamic_cast<const scf::Map*>(&node)) {
        if (map->schedule_type().value() == omp::ScheduleType_OMP::value()) {
            found.push_back(map->indvar()->get_name());
        }
    }
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t k = 0; k < sequence->size(); ++k) threaded(sequence->at(k).first, found);
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t k = 0; k < if_else->size(); ++k) threaded(if_else->at(k).first, found);
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        threaded(loop->root(), found);
    }
}

TEST(AliasedNestsTest, PointerCopiesKeepCarriedLoopsSequential) {
    setenv("OMP_NUM_THREADS", "4", 0);
    std::vector<NamedRewrite> rewrites = module_operations();
    rewrites.push_back({"schedule(\"openmp\")", schedule_openmp});
    const auto build = [](const Case& c, const std::string& name) {
        Fixture t(name);
        c.build(t);
        return t.take();
    };
    // Every version in one library: one compiler run.
    std::vector<std::unique_ptr<StructuredVELK>> functions;
    std::vector<std::pair<const StructuredVELK*, const StructuredVELK*>> pairs;
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < cases().size(); ++k) {
        const Case& c = cases()[k];
        functions.push_back(build(c, "nest" + std::to_string(k)));
        const StructuredVELK& built = *functions.back();
        for (std::size_t r = 0; r < rewrites.size(); ++r) {
            const std::string label = std::string(c.name) + ", " + rewrites[r].name;
            std::unique_ptr<StructuredVELK> rewritten =
                build(c, "nest" + std::to_string(k) + "_" + std::to_string(r));
            builder::StructuredVELKBuilder builder(*rewritten);
            analysis::AnalysisManager analysis_manager(*rewritten);
            rewrites[r].rewrite(builder, analysis_manager);
            ASSERT_NO_THROW(rewritten->validate()) << label;
            if (rewrites[r].name.find("schedule") != std::string::npos) {
                std::vector<std::string> on_threads;
                threaded(rewritten->root(), on_threads);
                const bool outer = !on_threads.empty() && on_threads.front() == "i";
                EXPECT_EQ(outer, c.outer_on_threads) << label;
            }
            pairs.emplace_back(&built, rewritten.get());
            labels.push_back(label);
            functions.push_back(std::move(rewritten));
        }
    }
    const std::vector<std::string> reports =
        compare_results(pairs,
                        {Argument::array("E", "2*size*size"), Argument::array("D", "size*size"),
                         Argument::value("m", "3")},
                        {600});
    for (std::size_t k = 0; k < reports.size(); ++k) EXPECT_EQ(reports[k], "") << labels[k];
}

}  // namespace
}  // namespace velk::test_support
