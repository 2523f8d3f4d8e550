// Times the module's stages on functions that grow in one direction, built with the builder
// calls the module's own builder makes (begin_for, add_assignment, add_elementwise_op), raw as
// built. Each row runs at N and 2N and prints both times and the growth per doubling: a stage
// whose work grows with the function stays near 2; near 4 means it redoes work over the whole
// function for every part of it. Target: each row under its goal at N, growth at most 2.5.
//
//   1 for i < n: N sibling loops for j < m: A(i*m + j) = A(i*m + j) + c   schedule("openmp")
//   2 the same                                          simplify(), normalize()
//   3 N sibling loops for i < n: A(i) = A(i) + c        schedule("sequential"), ("openmp")
//   4 the same, loop k over its own variable i_k        simplify()
//   5 N element-wise nodes y = y + x over [n]           expand()
//   6 for i < n: X_c(i) = X_{c+1}(i) + 1, c < N         simplify()
//   7 t_0 = n, t_{k+1} = t_k + 1 for k < N, r(0) = t_N  simplify()
//   8 N sibling nests for i < n: for j < n: A(i*n + j) = A(i*n + j) + c  schedule("openmp")
//   9 row 3's loops after simplify() and schedule("openmp")   C++ source of an OpenMP compile
//  10 the nests of row 8                                  simplify()
//  11 the same, one replay entry tiling each outer loop   Replayer().apply
//  12 N element-wise nodes (add, mul, sub, exp) over [n], simplified first
//                                                       expand()
//  13 one transition k = x_0*x_1 + x_1*x_2 + ... of N terms, r(0) = k
//                                                       schedule("sequential"), simplify()
//  14 an N-deep nest over i_0..i_{N-1} < n: A(i_0 + ... + i_{N-1}) += c
//                                                       simplify(), schedule("openmp")
//
// Each measurement runs in a child process on a freshly built function (its heap starts
// clean, and one stuck stage cannot hold up the rest); a child still running after the limit
// (--limit seconds, default 300) is stopped and reported as "> limit", and the row's larger
// size is then not tried. A measurement under 2 s is the best of three. One row: --row K;
// other sizes: --sizes a,b,... Beside each time: the child's peak resident memory.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/cpp_code_generator.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "library_nodes/math/tensor/mul_node.h"
#include "library_nodes/math/tensor/sub_node.h"
#include "passes/dead_data_elimination.h"
#include "passes/debug_info_propagation.h"
#include "passes/perfect_loop_distribution.h"
#include "passes/pipeline.h"
#include "passes/scheduler/highway_scheduler.h"
#include "passes/scheduler/omp_scheduler.h"
#include "passes/scheduler/outer_map_rewrite.h"
#include "passes/simplify.h"
#include "passes/stride_minimization.h"
#include "passes/symbol_propagation.h"
#include "passes/visitor_pass.h"
#include "targets/highway/highway_map_dispatcher.h"
#include "targets/openmp/omp_map_dispatcher.h"
#include "transformations/loop_tiling.h"
#include "transformations/replayer.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace {

using namespace velk;
namespace scf = structured_control_flow;
namespace df = data_flow;
using symbolic::Expression;
using symbolic::Symbol;

const types::Scalar f64(types::PrimitiveType::Double);
const types::Scalar i64(types::PrimitiveType::Int64);
const types::Pointer doubles(f64);
const types::Pointer int64s(i64);

// The module's begin_for(var, "0", end, "1").
scf::For& add_loop(builder::StructuredVELKBuilder& b, scf::Sequence& parent, const std::string& var,
                   const std::string& end) {
    const Symbol indvar = symbolic::symbol(var);
    return b.add_for(parent, indvar, symbolic::Lt(indvar, symbolic::symbol(end)),
                     symbolic::zero(), symbolic::add(indvar, symbolic::one()));
}

// An operand of add_assignment: a container, an element of one, or a literal.
struct Operand {
    std::string name;
    std::optional<Expression> index;
    std::string literal;
};

// The module's add_assignment(target(index), first op second) for a binary code.
void add_assignment(builder::StructuredVELKBuilder& b, scf::Sequence& parent,
                    const Operand& target, df::TaskletCode code, const Operand& first,
                    const Operand& second) {
    const Function& function = b.subject();
    const types::IType& target_type = function.type(target.name);
    const types::IType& element =
        target.index ? static_cast<const types::Pointer&>(target_type).pointee_type() : target_type;
    scf::Block& block = b.add_block(parent);
    df::AccessNode& target_node = b.add_access(block, target.name);
    df::Tasklet& tasklet = b.add_tasklet(block, code, "_out", {"_in1", "_in2"});
    const auto read = [&](const Operand& operand, const char* connector) {
        if (operand.name.empty()) {
            b.add_computational_memlet(block, b.add_constant(block, operand.literal, element),
                                       tasklet, connector, {}, element);
            return;
        }
        const symbolic::Subset subset =
            operand.index ? symbolic::Subset{*operand.index} : symbolic::Subset{};
        b.add_computational_memlet(block, b.add_access(block, operand.name), tasklet, connector,
                                   subset, function.type(operand.name));
    };
    read(first, "_in1");
    read(second, "_in2");
    const symbolic::Subset subset = target.index ? symbolic::Subset{*target.index} : symbolic::Subset{};
    b.add_computational_memlet(block, tasklet, "_out", target_node, subset, target_type);
}

// A(index) = A(index) + c
void accumulate(builder::StructuredVELKBuilder& b, scf::Sequence& parent, const Expression& index) {
    add_assignment(b, parent, {"A", index, ""}, df::fp_add, {"A", index, ""}, {"c", {}, ""});
}

// The module's move(): debug information spread before the function is handed out.
std::unique_ptr<StructuredVELK> finish(builder::StructuredVELKBuilder& b) {
    analysis::AnalysisManager manager(b.subject());
    passes::DebugInfoPropagation().run(b, manager, false);
    return b.move();
}

void add_accumulator_containers(builder::StructuredVELKBuilder& b) {
    b.add_container("A", doubles, true);
    b.add_container("c", f64, true);
    b.add_container("n", i64, true);
}

// Row 1 and 2: one loop over i holding N loops over j.
std::unique_ptr<StructuredVELK> nest_of_siblings(std::size_t count) {
    builder::StructuredVELKBuilder b("nest_of_siblings", FunctionType_CPU);
    add_accumulator_containers(b);
    b.add_container("m", i64, true);
    b.add_container("i", i64);
    b.add_container("j", i64);
    scf::For& outer = add_loop(b, b.subject().root(), "i", "n");
    const Expression index = symbolic::add(
        symbolic::mul(symbolic::symbol("i"), symbolic::symbol("m")), symbolic::symbol("j"));
    for (std::size_t k = 0; k < count; ++k) {
        accumulate(b, add_loop(b, outer.root(), "j", "m").root(), index);
    }
    return finish(b);
}

// Row 3 and 4: N loops side by side, over one variable i or each over its own i_k.
std::unique_ptr<StructuredVELK> sibling_loops(std::size_t count, bool own_variables) {
    builder::StructuredVELKBuilder b("sibling_loops", FunctionType_CPU);
    add_accumulator_containers(b);
    if (!own_variables) b.add_container("i", i64);
    for (std::size_t k = 0; k < count; ++k) {
        const std::string var = own_variables ? "i_" + std::to_string(k) : "i";
        if (own_variables) b.add_container(var, i64);
        accumulate(b, add_loop(b, b.subject().root(), var, "n").root(), symbolic::symbol(var));
    }
    return finish(b);
}

// Row 5: the module's add_elementwise_op("add", "y", "x", "y", ["n"]), N times; mixed (row 8)
// takes add, mul, sub and add_elementwise_unary_op("exp", "y", "y", ["n"]) in turn.
std::unique_ptr<StructuredVELK> elementwise_chain(std::size_t count, bool mixed) {
    builder::StructuredVELKBuilder b("elementwise_chain", FunctionType_CPU);
    b.add_container("x", doubles, true);
    b.add_container("y", doubles, true);
    b.add_container("n", i64, true);
    const std::vector<Expression> shape{symbolic::symbol("n")};
    for (std::size_t k = 0; k < count; ++k) {
        scf::Block& block = b.add_block(b.subject().root());
        const std::size_t kind = mixed ? k % 4 : 0;
        const auto add_node = [&]() -> df::LibraryNode& {
            switch (kind) {
                case 0: return b.add_library_node<math::tensor::AddNode>(block, DebugInfo(), shape);
                case 1: return b.add_library_node<math::tensor::MulNode>(block, DebugInfo(), shape);
                case 2: return b.add_library_node<math::tensor::SubNode>(block, DebugInfo(), shape);
                default:
                    return b.add_library_node<math::tensor::ExpNode>(block, DebugInfo(), shape);
            }
        };
        df::LibraryNode& node = add_node();
        auto& result = b.add_access(block, "y");
        if (kind == 3) {
            b.add_computational_memlet(block, node, "Y", result, {}, doubles);
            b.add_computational_memlet(block, b.add_access(block, "y"), node, "X", {}, doubles);
            continue;
        }
        b.add_computational_memlet(block, node, "C", result, {}, doubles);
        b.add_computational_memlet(block, b.add_access(block, "y"), node, "A", {}, doubles);
        b.add_computational_memlet(block, b.add_access(block, "x"), node, "B", {}, doubles);
    }
    return finish(b);
}

// Row 6: one loop whose body copies each of N + 1 argument arrays into the one before it.
std::unique_ptr<StructuredVELK> argument_arrays(std::size_t count) {
    builder::StructuredVELKBuilder b("argument_arrays", FunctionType_CPU);
    for (std::size_t k = 0; k <= count; ++k) b.add_container("X_" + std::to_string(k), doubles, true);
    b.add_container("n", i64, true);
    b.add_container("i", i64);
    scf::For& loop = add_loop(b, b.subject().root(), "i", "n");
    const Expression i = symbolic::symbol("i");
    for (std::size_t k = 0; k < count; ++k) {
        add_assignment(b, loop.root(), {"X_" + std::to_string(k), i, ""}, df::fp_add,
                       {"X_" + std::to_string(k + 1), i, ""}, {"", {}, "1"});
    }
    return finish(b);
}

// Row 7: N integer temporaries, each the one before plus 1, the last stored into r(0).
std::unique_ptr<StructuredVELK> integer_chain(std::size_t count) {
    builder::StructuredVELKBuilder b("integer_chain", FunctionType_CPU);
    b.add_container("r", int64s, true);
    b.add_container("n", i64, true);
    for (std::size_t k = 0; k <= count; ++k) b.add_container("t_" + std::to_string(k), i64);
    scf::Sequence& root = b.subject().root();
    add_assignment(b, root, {"t_0", {}, ""}, df::int_add, {"n", {}, ""}, {"", {}, "0"});
    for (std::size_t k = 0; k < count; ++k) {
        add_assignment(b, root, {"t_" + std::to_string(k + 1), {}, ""}, df::int_add,
                       {"t_" + std::to_string(k), {}, ""}, {"", {}, "1"});
    }
    add_assignment(b, root, {"r", symbolic::zero(), ""}, df::int_add,
                   {"t_" + std::to_string(count), {}, ""}, {"", {}, "0"});
    return finish(b);
}

// Row 9: one block whose transition assigns k the sum of N products of neighbouring integer
// arguments; r(0) = k keeps it alive.
std::unique_ptr<StructuredVELK> long_transition(std::size_t count) {
    builder::StructuredVELKBuilder b("long_transition", FunctionType_CPU);
    b.add_container("r", int64s, true);
    b.add_container("k", i64);
    for (std::size_t j = 0; j <= count; ++j) b.add_container("x" + std::to_string(j), i64, true);
    symcore::vec_basic terms;
    for (std::size_t j = 0; j < count; ++j) {
        terms.push_back(symbolic::mul(symbolic::symbol("x" + std::to_string(j)),
                                      symbolic::symbol("x" + std::to_string(j + 1))));
    }
    scf::Sequence& root = b.subject().root();
    b.add_block(root, {{symbolic::symbol("k"), symcore::add(terms)}});
    add_assignment(b, root, {"r", symbolic::zero(), ""}, df::int_add, {"k", {}, ""},
                   {"", {}, "0"});
    return finish(b);
}

// Row 10: N nested loops i_0 .. i_{N-1} < n around A(i_0 + ... + i_{N-1}) += c.
std::unique_ptr<StructuredVELK> diagonal_nest(std::size_t depth) {
    builder::StructuredVELKBuilder b("diagonal_nest", FunctionType_CPU);
    add_accumulator_containers(b);
    scf::Sequence* body = &b.subject().root();
    Expression index = symbolic::zero();
    for (std::size_t d = 0; d < depth; ++d) {
        const std::string var = "i_" + std::to_string(d);
        b.add_container(var, i64);
        body = &add_loop(b, *body, var, "n").root();
        index = symbolic::add(index, symbolic::symbol(var));
    }
    accumulate(b, *body, index);
    return finish(b);
}

// The module's stages.
void expand(StructuredVELK& function) {
    builder::StructuredVELKBuilder b(function);
    analysis::AnalysisManager manager(function);
    passes::Pipeline::expansion().run(b, manager);
}

void simplify(StructuredVELK& function) {
    builder::StructuredVELKBuilder b(function);
    analysis::AnalysisManager manager(function);
    passes::simplify(b, manager);
}

void normalize(StructuredVELK& function) {
    builder::StructuredVELKBuilder b(function);
    analysis::AnalysisManager manager(function);
    passes::Pipeline pipeline("Loop Normalization");
    pipeline.register_pass(
        std::make_unique<passes::VisitorPass<passes::normalization::PerfectLoopDistribution>>());
    pipeline.register_pass(std::make_unique<passes::normalization::StrideMinimization>());
    pipeline.run(b, manager);
}

void schedule(StructuredVELK& function, bool openmp) {
    builder::StructuredVELKBuilder b(function);
    analysis::AnalysisManager manager(function);
    passes::SymbolPropagation().run(b, manager, false);
    passes::DeadDataElimination().run(b, manager, false);
    passes::Pipeline::dead_code_elimination().run(b, manager);
    if (openmp) {
        passes::scheduler::OuterMapRewrite().run(b, manager, false);
        passes::scheduler::OMPScheduler().run(b, manager, false);
    }
    passes::scheduler::HighwayScheduler().run(b, manager, false);
}

// Row 8, 10 and 11: N nests side by side, each for i < n: for j < n: A(i*n + j) += c.
std::unique_ptr<StructuredVELK> sibling_nests(std::size_t count) {
    builder::StructuredVELKBuilder b("sibling_nests", FunctionType_CPU);
    add_accumulator_containers(b);
    b.add_container("i", i64);
    b.add_container("j", i64);
    const Expression index = symbolic::add(
        symbolic::mul(symbolic::symbol("i"), symbolic::symbol("n")), symbolic::symbol("j"));
    for (std::size_t k = 0; k < count; ++k) {
        scf::For& outer = add_loop(b, b.subject().root(), "i", "n");
        accumulate(b, add_loop(b, outer.root(), "j", "n").root(), index);
    }
    return finish(b);
}

// Row 9: row 3's loops as the module hands them to an OpenMP compile.
std::unique_ptr<StructuredVELK> parallel_sibling_loops(std::size_t count) {
    auto function = sibling_loops(count, false);
    simplify(*function);
    schedule(*function, true);
    return function;
}

// The compile driver's steps up to the C++ source: expansion, then code generation.
void generate_source(StructuredVELK& function) {
    expand(function);
    auto instrumentation = codegen::InstrumentationPlan::none(function);
    auto capture = codegen::ArgCapturePlan::none(function);
    analysis::AnalysisManager manager(function);
    codegen::CPPCodeGenerator generator(function, manager, *instrumentation, *capture,
                                        std::make_shared<codegen::CodeSnippetFactory>(), "");
    generator.generate();
}

// The module's Replayer().apply with one tiling (size 32) of every outermost loop.
void tile_every_nest(StructuredVELK& function) {
    nlohmann::json description = nlohmann::json::array();
    for (std::size_t k = 0; k < function.root().size(); ++k) {
        auto& loop = dynamic_cast<scf::StructuredLoop&>(function.root().at(k).first);
        nlohmann::json entry;
        transformations::LoopTiling(loop, 32).to_json(entry);
        description.push_back(entry);
    }
    builder::StructuredVELKBuilder b(function);
    analysis::AnalysisManager manager(function);
    transformations::Replayer().replay(b, manager, description, false, 0);
}

struct Row {
    const char* shape;
    const char* stage;
    std::size_t size;  // the goal's N
    double goal;       // seconds at N
    std::function<std::unique_ptr<StructuredVELK>(std::size_t)> build;
    std::function<void(StructuredVELK&)> run;
};

std::vector<Row> rows() {
    const auto nest = [](std::size_t n) { return nest_of_siblings(n); };
    const auto shared = [](std::size_t n) { return sibling_loops(n, false); };
    return {
        {"1  loop over i holding N loops over j", "schedule(\"openmp\")", 64, 3, nest,
         [](StructuredVELK& f) { schedule(f, true); }},
        {"2  the same", "simplify()", 256, 8, nest, simplify},
        {"2  the same", "normalize()", 256, 8, nest, normalize},
        {"3  N loops over i: A(i) = A(i) + c", "schedule(\"sequential\")", 1000, 5, shared,
         [](StructuredVELK& f) { schedule(f, false); }},
        {"3  the same", "schedule(\"openmp\")", 1000, 5, shared,
         [](StructuredVELK& f) { schedule(f, true); }},
        {"4  N loops, each over its own i_k", "simplify()", 2000, 5,
         [](std::size_t n) { return sibling_loops(n, true); }, simplify},
        {"5  N element-wise nodes y = y + x", "expand()", 2000, 3,
         [](std::size_t n) { return elementwise_chain(n, false); }, expand},
        {"6  loop over N arrays X_c(i) = X_{c+1}(i) + 1", "simplify()", 16000, 12,
         argument_arrays, simplify},
        {"7  chain of N integer temporaries", "simplify()", 40000, 10, integer_chain, simplify},
        {"8  N nests for i: for j: A(i*n + j) += c", "schedule(\"openmp\")", 128, 2, sibling_nests,
         [](StructuredVELK& f) { schedule(f, true); }},
        {"9  row 3 after simplify(), schedule(\"openmp\")", "C++ source (\"openmp\")", 400, 1,
         parallel_sibling_loops, generate_source},
        {"10 N nests for i: for j: A(i*n + j) += c", "simplify()", 4000, 5, sibling_nests, simplify},
        {"11 the same, a tiling of each outer loop", "Replayer().apply", 256, 2, sibling_nests,
         tile_every_nest},
        {"12 N element-wise nodes, simplified first", "expand()", 2000, 2,
         [](std::size_t n) {
             auto function = elementwise_chain(n, true);
             simplify(*function);
             return function;
         },
         expand},
        {"13 one transition of N products", "schedule(\"sequential\")", 16000, 2, long_transition,
         [](StructuredVELK& f) { schedule(f, false); }},
        {"13 the same", "simplify()", 16000, 2, long_transition, simplify},
        {"14 N-deep nest over A(i_0 + ... + i_{N-1})", "simplify()", 20, 3, diagonal_nest,
         simplify},
        {"14 the same", "schedule(\"openmp\")", 20, 3, diagonal_nest,
         [](StructuredVELK& f) { schedule(f, true); }},
    };
}

// What one run of a stage took: seconds, and the peak resident memory of its process in MB.
struct Measurement {
    double seconds = 0;
    double peak_mb = 0;
};

// The stage on a function of the given size, measured in a child process; empty when the
// child ran past the limit or failed.
std::optional<Measurement> measure(const Row& row, std::size_t size, double limit,
                                   bool& timed_out) {
    timed_out = false;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        auto function = row.build(size);
        const auto start = std::chrono::steady_clock::now();
        row.run(*function);
        Measurement result;
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        result.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;
        [[maybe_unused]] const auto written = write(pipe_ends[1], &result, sizeof result);
        _exit(0);
    }
    close(pipe_ends[1]);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            timed_out = true;
            close(pipe_ends[0]);
            return std::nullopt;
        }
        usleep(20000);
    }
    Measurement result;
    const bool read_back = read(pipe_ends[0], &result, sizeof result) == sizeof result;
    close(pipe_ends[0]);
    if (!read_back || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return result;
}

std::vector<std::size_t> parse_sizes(const char* text) {
    std::vector<std::size_t> sizes;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        sizes.push_back(std::strtoul(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    double limit = 300;
    int only = 0;
    std::vector<std::size_t> sizes;
    for (int k = 1; k + 1 < argc; k += 2) {
        if (!std::strcmp(argv[k], "--limit")) limit = std::atof(argv[k + 1]);
        if (!std::strcmp(argv[k], "--row")) only = std::atoi(argv[k + 1]);
        if (!std::strcmp(argv[k], "--sizes")) sizes = parse_sizes(argv[k + 1]);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The module's start-up: every emitter registered before code is generated.
    codegen::register_default_dispatchers();
    omp::register_omp_plugin();
    highway::register_highway_plugin();
    std::printf("%-46s %-24s %-10s %10s %7s %9s\n", "shape", "stage", "N", "seconds", "growth",
                "peak MB");
    for (const Row& row : rows()) {
        if (only && std::atoi(row.shape) != only) continue;
        const std::vector<std::size_t> row_sizes =
            sizes.empty() ? std::vector<std::size_t>{row.size, 2 * row.size} : sizes;
        std::optional<double> previous;
        for (std::size_t size : row_sizes) {
            bool timed_out = false;
            std::optional<Measurement> measured = measure(row, size, limit, timed_out);
            // Short runs are the best of three: other work on a shared machine shows most there.
            for (int again = 0; again < 2 && measured && measured->seconds < 2; ++again) {
                const std::optional<Measurement> other = measure(row, size, limit, timed_out);
                if (other && other->seconds < measured->seconds) measured = other;
            }
            char figure[32];
            char growth[32] = "";
            char peak[32] = "";
            if (measured) {
                std::snprintf(figure, sizeof figure, "%.3f", measured->seconds);
                std::snprintf(peak, sizeof peak, "%.0f", measured->peak_mb);
                if (previous) {
                    std::snprintf(growth, sizeof growth, "%.2f", measured->seconds / *previous);
                }
            } else {
                std::snprintf(figure, sizeof figure, timed_out ? "> %.0f" : "failed", limit);
            }
            char goal[48] = "";
            if (size == row.size) {
                std::snprintf(goal, sizeof goal, "   goal under %.0f s: %s", row.goal,
                              measured && measured->seconds < row.goal ? "met" : "missed");
            }
            std::printf("%-46s %-24s %-10zu %10s %7s %9s%s\n", row.shape, row.stage, size, figure,
                        growth, peak, goal);
            if (!measured) break;
            previous = measured->seconds;
        }
    }
    return 0;
}
