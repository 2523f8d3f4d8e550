#pragma once

// Random programs for differential runs: small loop nests over two arrays of doubles with
// scalar temporaries, reductions, conditions, counters and flags read after the loop, integer
// division and absolute values, divisions, sums, differences and chains with floating-point
// constants, integer targets of floating-point operations, a Float temporary written from
// doubles, early returns, and
// descending or strided loops, also by a step whose sign is known only at run time. Program k
// of a seed is always the same function, so a failure repeats from its seed alone.
//
// Signature: (A: double*, B: double*, n: int64, g: int64) -> int64, with loops over [0, n)
// and arrays of n*n + 2 elements (random_program_arguments describes them).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "ir/structured_velk.h"
#include "support/differential_test.h"

namespace velk::test_support {

struct RandomProgramOptions {
    // Integer quotients and remainders (truncating, as C) of loop variables and arguments.
    bool integer_division = true;
    int max_depth = 2;  // loops nested at most this deep
    // Loop bodies of element updates, temporaries and sums along rows and down columns only:
    // no counters, branches or early returns, and no loop variable returned, so that nests
    // stay open to rewrites that reorder them.
    bool plain_nests = false;
    // A local pointer P, set to point into A or B (one of them under a branch on g, or a few
    // elements in) before the nests and now and then again among them, which statements
    // write and read through: a loop that carries a value through P and the array stays
    // sequential.
    bool pointer_copies = false;
};

std::unique_ptr<StructuredVELK> random_program(std::uint64_t seed, const std::string& name,
                                               const RandomProgramOptions& options = {});

// Operands of statements written as text: "A" names a container, "A[i*n + j]" an element of it.
data_flow::AccessNode& operand_access(builder::StructuredVELKBuilder& builder,
                                      structured_control_flow::Block& block,
                                      const std::string& operand);
symbolic::Subset operand_subset(const std::string& operand);

// How the differential helper fills the arguments: integral array values, so sums are exact.
std::vector<Argument> random_program_arguments();

struct NamedRewrite {
    std::string name;
    Rewrite rewrite;
};

// The module's operations, pass for pass: simplify(), normalize(), and simplify() followed by
// schedule("openmp") without the vector scheduler.
std::vector<NamedRewrite> module_operations();
// schedule("openmp") as the module runs it, the vector scheduler included, on the function as
// it stands.
void schedule_openmp(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager);

// Builds programs first_seed .. first_seed + count - 1, rewrites a copy of each with every
// rewrite and compares it with the program as built at the sizes, `batch` programs to a
// library. One paragraph per failure (seed, rewrite, report); "" when every result agrees.
std::string check_random_programs(std::uint64_t first_seed, int count,
                                  const std::vector<NamedRewrite>& rewrites,
                                  const RandomProgramOptions& options = {}, int batch = 25,
                                  const std::vector<std::int64_t>& sizes = default_sizes);

}  // namespace velk::test_support
