/*
 * Builds random structured functions from a seed and checks that rewrites keep their results. A
 * Generator nests loops and statements by letting loop and statement call each other, while
 * variables_ holds the loop variables in scope and so decides which array indices are in bounds.
 * check_random_programs builds each program once as it is and once more per rewrite from the same
 * seed, rewrites the later copies and compares the pairs batch by batch. The array lengths in
 * random_program_arguments must match the indices the Generator writes.
 */
#include "support/random_program.h"

#include <random>
#include <utility>

#include "analysis/analysis_manager.h"
#include "passes/dead_data_elimination.h"
#include "passes/perfect_loop_distribution.h"
#include "passes/pipeline.h"
#include "passes/scheduler/highway_scheduler.h"
#include "passes/scheduler/omp_scheduler.h"
#include "passes/scheduler/outer_map_rewrite.h"
#include "passes/simplify.h"
#include "passes/stride_minimization.h"
#include "passes/symbol_propagation.h"
#include "passes/visitor_pass.h"

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/tasklet_code.h"
#include "support/either_sign_step.h"
#include "symbolic/symbolic.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::test_support {

namespace {

namespace scf = structured_control_flow;
using symbolic::Expression;

types::Scalar f64() { return types::Scalar(types::PrimitiveType::Double); }
types::Scalar f32() { return types::Scalar(types::PrimitiveType::Float); }
types::Scalar i64() { return types::Scalar(types::PrimitiveType::Int64); }
Expression e(const std::string& text) { return symbolic::parse(text); }
symbolic::Symbol sym(const std::string& name) { return symbolic::symbol(name); }

// One Generator makes one program, since build hands the finished function out through move. All
// randomness comes from random_ by way of pick, so the seed and the options decide the program and
// the name has no influence on the draws. Adding, dropping or reordering a draw changes which
// program a seed stands for.
class Generator {
public:
    Generator(std::uint64_t seed, const std::string& name, const RandomProgramOptions& options)
        : random_(seed), options_(options), builder_(name, FunctionType_CPU, i64()) {}

    std::unique_ptr<StructuredVELK> build() {
        builder_.add_container("A", types::Pointer(f64()), true);
        builder_.add_container("B", types::Pointer(f64()), true);
        builder_.add_container("n", i64(), true);
        builder_.add_container("g", i64(), true);
        for (const char* name : {"t", "u"}) builder_.add_container(name, f64());
        builder_.add_container("f", f32());
        for (const char* name : {"i", "j", "k", "c", "p", "q", "r"}) {
            builder_.add_container(name, i64());
        }
        scf::Sequence& root = builder_.subject().root();
        // Every scalar starts defined, so any read of it is the same in every version.
        scf::Assignments zeros;
        for (const char* name : {"i", "j", "k", "c", "p", "q", "r"}) zeros.insert({sym(name), e("0")});
        builder_.add_block(root, zeros);
        compute(root, "t", data_flow::assign, {"0"});
        compute(root, "u", data_flow::assign, {"0"});
        compute(root, "f", data_flow::assign, {"0"});
        if (options_.pointer_copies) {
            builder_.add_container("P", types::Pointer(f64()));
            // Both branches set P, so it is defined whichever way the test goes, but here its
            // target depends on the argument g and cannot be known before the run.
            if (chance(30)) {
                auto& if_else = builder_.add_if_else(root);
                const symbolic::Condition test = symbolic::Lt(sym("g"), e("3"));
                point(builder_.add_case(if_else, test), "A");
                point(builder_.add_case(if_else, symbolic::Not(test)), "B");
            } else {
                point(root, pick_of({"A", "B"}));
            }
        }

        // Called directly, so that a program has at least one loop; the line after it adds zero to
        // two further statements.
        loop(root);
        for (int count = pick(3); count > 0; --count) statement(root);
        // Temporaries are not visible outside the function, so storing one in A lets the
        // comparison see its final value. A[0] exists for every size, as the arrays hold 2
        // elements even when n is 0.
        if (chance(50)) compute(root, "A[0]", data_flow::assign, {pick_of({"t", "u"})});
        // Returning i, j or k exposes the value a loop variable is left with. In plain nests no
        // statement writes c, so the result there is the 0 it started with and the arrays alone
        // carry the differences.
        builder_.add_return(root, options_.plain_nests
                                      ? "c"
                                      : pick_of({"c", "p", "q", "r", "i", "j", "i"}));
        return builder_.move();
    }

private:
    // Draws from 0 to count - 1, so count must be at least 1; the lists given to pick_of and
    // pick_of_kinds must not be empty for the same reason.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    bool chance(int percent) { return pick(100) < percent; }
    // A kind listed twice is twice as likely: in {0, 6, 6} a loop comes up two times in three.
    int pick_of_kinds(const std::vector<int>& kinds) {
        return kinds[static_cast<std::size_t>(pick(static_cast<int>(kinds.size())))];
    }
    std::string pick_of(const std::vector<std::string>& choices) {
        return choices[static_cast<std::size_t>(pick(static_cast<int>(choices.size())))];
    }

    // P = &array[k] with k at most 1, which keeps every element of P inside the array.
    void point(scf::Sequence& parent, const std::string& array) {
        scf::Block& block = builder_.add_block(parent);
        builder_.add_reference_memlet(block, builder_.add_access(block, array),
                                      builder_.add_access(block, "P"),
                                      {e(pick_of({"0", "0", "1"}))}, types::Pointer(f64()));
    }

    // An element of A or B, or of P now and then, that every loop in scope keeps inside
    // n*n + 2 elements (n*n + 1 of P, which starts at most 1 in).
    std::string element(const char* array) {
        // A write asked for in A may thus go through P, which can point into A or B, so the
        // program gets two names for the same memory.
        if (options_.pointer_copies && chance(35)) array = "P";
        std::vector<std::string> indices = {"0", "1"};
        // |v - n| is in [1, n] for v in [0, n).
        if (variables_.size() == 1) {
            const std::string& v = variables_[0];
            // v stands twice in the list, so the plain index is drawn two times in five.
            indices = {v, v, v + " + 1", "0", "abs(" + v + " - n)"};
        } else if (variables_.size() >= 2) {
            const std::string& v = variables_[variables_.size() - 2];
            const std::string& w = variables_.back();
            // Uses the two innermost variables, as rows and columns in either order. For n = 3 the
            // largest v*n + w is 2*3 + 2 = 8, within the 11 elements of the array.
            indices = {v + "*n + " + w, w + "*n + " + v, v, w + " + 1", "abs(" + w + " - n)"};
        }
        std::string index = pick_of(indices);
        // |w - n| reaches n, and 1 outside loops is past the end of P when n is 0.
        if (std::string(array) == "P" && (index.rfind("abs(", 0) == 0 || variables_.empty())) {
            // With n = 0 an array has 2 elements, and P = &A[1] leaves one of them, so P[0] is the
            // only index that holds for both targets of P.
            index = "0";
        }
        return std::string(array) + "[" + index + "]";
    }
    // Mostly what no iteration writes, so that many loops stay free of carried dependences.
    std::string operand() {
        // Of 20 draws, 2 give a temporary, 3 the literal 2, 2 an element of A and the other 13 an
        // element of B.
        const int draw = pick(20);
        if (draw < 2) return pick_of({"t", "u"});
        if (draw < 5) return "2";
        if (draw < 7) return element("A");
        return element("B");
    }
    std::string integer_operand() {
        std::vector<std::string> choices = {"g", "c", "n"};
        choices.insert(choices.end(), variables_.begin(), variables_.end());
        return pick_of(choices);
    }

    static bool is_literal(const std::string& operand) {
        // Only the first character counts, so a literal must not start with a minus sign or a
        // point: "-1" would be taken for a container name.
        return operand[0] >= '0' && operand[0] <= '9';
    }
    static types::Scalar kind_of(const std::string& operand) {
        // A name not listed here counts as Int64, so a new floating-point container has to be
        // added to these tests as well as to build.
        const std::string name = operand.substr(0, operand.find('['));
        if (name == "f") return f32();
        return name == "A" || name == "B" || name == "P" || name == "t" || name == "u" ? f64()
                                                                                   : i64();
    }

    // A block out = code(ins); an operand is a container, an element "A[...]" or a literal.
    // A literal takes the type of the other operand where that is a container, as the
    // module's assignments type it, the type of out otherwise.
    void compute(scf::Sequence& parent, const std::string& out, data_flow::TaskletCode code,
                 const std::vector<std::string>& ins) {
        scf::Block& block = builder_.add_block(parent);
        types::Scalar kind = kind_of(out);
        for (const std::string& in : ins) {
            // For p = B[0] + 3 the literal becomes a Double although p is Int64, because the sum
            // is computed in the kind of B and converted only when it is stored. With literals
            // alone, as in t = 0, the kind of the target stays.
            if (!is_literal(in)) kind = kind_of(in);
        }
        std::vector<std::string> connectors;
        for (std::size_t k = 0; k < ins.size(); ++k) connectors.push_back("_in" + std::to_string(k));
        data_flow::Tasklet& tasklet = builder_.add_tasklet(block, code, "_out", connectors);
        for (std::size_t k = 0; k < ins.size(); ++k) {
            const std::string& in = ins[k];
            if (is_literal(in)) {
                const bool whole = in.find_first_of(".e") == std::string::npos;
                // A whole number gets a fraction in a floating-point kind, so 3 becomes 3.0, while
                // 0.1 and 1e16 already read as floating-point and stay as they are.
                const std::string literal =
                    kind.primitive_type() != types::PrimitiveType::Int64 && whole ? in + ".0" : in;
                builder_.add_computational_memlet(block, builder_.add_constant(block, literal, kind),
                                                  tasklet, connectors[k], {});
            } else {
                // Each operand gets an access node through its own call, and so does the target
                // below; t = t + B[i] reads t at one node and writes it at another.
                builder_.add_computational_memlet(block, access(block, in), tasklet, connectors[k],
                                                  subset(in));
            }
        }
        builder_.add_computational_memlet(block, tasklet, "_out", access(block, out), subset(out));
    }
    data_flow::AccessNode& access(scf::Block& block, const std::string& operand) {
        return operand_access(builder_, block, operand);
    }
    static symbolic::Subset subset(const std::string& operand) { return operand_subset(operand); }

    symbolic::Condition condition() {
        const std::string a = integer_operand();
        // The right side may be c, which statements change, or g, which no statement writes, so
        // some tests keep their outcome for the whole run and others change between iterations.
        const Expression b = e(pick_of({"g", "n - 3", "2", "c"}));
        switch (pick(5)) {
            case 0: return symbolic::Lt(sym(a), b);
            case 1: return symbolic::Eq(sym(a), b);
            case 2: return symbolic::Lt(symbolic::mul(e("2"), sym(a)), e("n"));
            case 3: return symbolic::Lt(e("abs(" + a + " - g)"), b);
            default: return symbolic::Le(b, sym(a));
        }
    }

    void statement(scf::Sequence& parent) {
        const bool in_loop = !variables_.empty();
        // Moves P to another place in the middle of the program, so what a rewrite learned about
        // its earlier target no longer holds for later accesses.
        if (options_.pointer_copies && chance(10)) {
            point(parent, pick_of({"A", "B"}));
            return;
        }
        // Kinds 7 to 11 are drawn inside loops only. Kind 10 depends on this, because it takes
        // variables_.back(), which is undefined for an empty list.
        int kind = pick(in_loop ? 12 : 7);
        if (options_.plain_nests) {
            // Leaves out transitions, flags, divisions of integers, branches and early returns, so
            // a plain nest holds only loops and floating-point computations, besides copies of P
            // where the options allow them.
            kind = in_loop ? pick_of_kinds({0, 2, 6, 6, 9, 10, 10}) : pick_of_kinds({0, 6, 6});
        }
        switch (kind) {
            case 0:
            case 1:
                // The nested chances multiply: outside plain nests 40 in 100 go to constants, 18
                // to a copy (60 * 0.3), 12.6 to a division (42 * 0.3) and the remaining 29.4 to a
                // sum or difference.
                if (!options_.plain_nests && chance(40)) {
                    constants(parent);
                } else if (chance(30)) {
                    compute(parent, element("A"), data_flow::assign, {operand()});
                } else if (chance(30)) {  // mostly by a constant whose reciprocal is inexact
                    // Only 4 has an exact reciprocal here: x / 4 equals x * 0.25 to the bit, while
                    // x / 3 and x * (1.0 / 3) can round differently.
                    compute(parent, element("A"), data_flow::fp_div,
                            {operand(), pick_of({"3", "10", "0.1", "1.5", "4"})});
                } else {
                    compute(parent, element("A"), chance(50) ? data_flow::fp_add : data_flow::fp_sub,
                            {operand(), operand()});
                }
                break;
            case 2: {  // a temporary carried to an element
                const std::string temporary = pick_of({"t", "u"});
                // The two blocks must stay in this order, since the second reads what the first
                // stores. The temporary also keeps its value, which a later statement may read.
                compute(parent, temporary, data_flow::assign, {element("B")});
                compute(parent, element("A"), data_flow::fp_add, {temporary, operand()});
                break;
            }
            case 3:  // a counter or a flag, set by a transition
                builder_.add_block(parent, {{sym(pick_of({"c", "p", "r"})),
                                             e(pick_of({"c + 1", "1", "g", "r + 2", "abs(c - g)"}))}});
                break;
            case 4:  // a flag set by a statement, or an absolute value
                if (chance(30)) {
                    compute(parent, pick_of({"p", "r"}), data_flow::int_abs, {integer_operand()});
                } else {
                    compute(parent, pick_of({"p", "r"}), data_flow::assign, {pick_of({"1", "3"})});
                }
                break;
            case 5:
                if (options_.integer_division) {
                    // The divisors are nonzero literals, so no input divides by zero. The dividend
                    // may be negative, as g reaches -2, where rounding toward zero and rounding
                    // down differ: -1 / 2 gives 0 or -1.
                    compute(parent, pick_of({"q", "r"}),
                            chance(70) ? data_flow::int_sdiv : data_flow::int_srem,
                            {integer_operand(), pick_of({"2", "3", "7"})});
                    // Reads q even when the division above wrote r; q then still holds its earlier
                    // value, 0 at the start.
                    if (chance(50)) builder_.add_block(parent, {{sym("c"), e("c + q")}});
                } else {
                    builder_.add_block(parent, {{sym("q"), e(integer_operand() + " + 1")}});
                }
                break;
            case 6:
                // At the depth limit a sum takes the place of the loop, which bounds the nesting.
                // loop has the names i, j and k only, so a max_depth above 3 would let a fourth
                // level reuse k.
                if (variables_.size() < static_cast<std::size_t>(options_.max_depth)) {
                    loop(parent);
                } else {
                    compute(parent, element("A"), data_flow::fp_add, {operand(), operand()});
                }
                break;
            case 7:
            case 8: {  // a condition, with an else branch now and then
                auto& if_else = builder_.add_if_else(parent);
                // The test is drawn once and negated for the else branch, so exactly one of the
                // two branches runs. A second call of condition would draw an unrelated test.
                const symbolic::Condition test = condition();
                scf::Sequence& taken = builder_.add_case(if_else, test);
                statement(taken);
                if (chance(40)) statement(builder_.add_case(if_else, symbolic::Not(test)));
                break;
            }
            case 9: {  // a reduction into a temporary
                const std::string temporary = pick_of({"t", "u"});
                // Each iteration reads the sum the one before it stored, so the loop carries a
                // dependence through the temporary and its iterations are not independent.
                compute(parent, temporary, data_flow::fp_add, {temporary, element("B")});
                break;
            }
            case 10: {  // a sum down the column of the innermost loop, across the others
                const std::string& w = variables_.back();
                // The index uses the innermost variable alone, so every iteration of an enclosing
                // loop updates the same elements again. The innermost loop has no such conflict on
                // the column itself, but the loops around it do.
                const std::string column = "A[" + w + " + 1]";
                compute(parent, column, data_flow::fp_add, {column, element("B")});
                break;
            }
            default: {  // an early return, mostly of a loop variable
                auto& if_else = builder_.add_if_else(parent);
                scf::Sequence& taken = builder_.add_case(if_else, condition());
                // c and p join the loop variables, so the returned value can show both where the
                // loop stopped and what earlier iterations had counted.
                std::vector<std::string> values = variables_;
                values.insert(values.end(), {"c", "p"});
                builder_.add_return(taken, pick_of(values));
                break;
            }
        }
    }

    // The values differ widely in size so that regrouping shows: (1 + 1e16) - 1e16 is 0 in Double,
    // while 1 + (1e16 - 1e16) is 1. None of them is 0, so dividing by a constant is always
    // defined.
    std::string constant() { return pick_of({"0.1", "0.5", "1.5", "3", "1e16", "2.5e-3"}); }

    // Sums, differences and chains with floating-point constants, one operation each as a
    // front end writes them; integer targets of floating-point operations (C converts the
    // result); Double operands into the Float temporary f, and f back into a Double.
    void constants(scf::Sequence& parent) {
        const auto additive = [&]() { return chance(50) ? data_flow::fp_add : data_flow::fp_sub; };
        const auto any = [&]() {
            return static_cast<data_flow::TaskletCode>(pick_of_kinds(
                {data_flow::fp_add, data_flow::fp_sub, data_flow::fp_mul, data_flow::fp_div}));
        };
        const auto with_constant = [&](const std::string& value) {
            // Both orders occur because they are not interchangeable for a difference or a
            // quotient: x - 0.5 is not 0.5 - x. With the constant first, a division by an element
            // that is 0 gives an infinity, or a NaN further on, which the comparison accepts when
            // both versions agree.
            return chance(50) ? std::vector<std::string>{value, constant()}
                              : std::vector<std::string>{constant(), value};
        };
        switch (pick(4)) {
            case 0:
                compute(parent, element("A"), additive(), with_constant(element("B")));
                break;
            case 1: {  // a chain through a temporary
                const std::string temporary = pick_of({"t", "u"});
                compute(parent, temporary, any(), {element("B"), constant()});
                // Reads and overwrites the same temporary, so folding the three steps into one
                // must keep their order and each intermediate rounding.
                compute(parent, temporary, any(), with_constant(temporary));
                compute(parent, element("A"), additive(), with_constant(temporary));
                break;
            }
            case 2:  // an integer target
                // Only sums and differences go to an integer. 1e16 + 10 still fits Int64, whereas
                // a quotient could be infinite, and C leaves the conversion of that to an integer
                // undefined.
                compute(parent, pick_of({"p", "r"}), additive(), with_constant(element("B")));
                break;
            default:  // Double into Float and back
                // Storing into f rounds the Double result to Float. Replacing a later read of f by
                // the Double expression would keep digits the program has dropped.
                compute(parent, "f", any(), with_constant(element("B")));
                if (chance(50)) {
                    compute(parent, element("A"), data_flow::assign, {"f"});
                } else {
                    compute(parent, element("A"), additive(), with_constant("f"));
                }
                break;
        }
    }

    // A loop over [0, n) upwards, downwards or by two, rarely one that never runs, or one by
    // a step whose sign only the argument g decides (as the module builds it, for either sign):
    // upwards from 0 or downwards from n - 1 when the sign fits, no iteration when it does not.
    void loop(scf::Sequence& parent) {
        // The name follows from the depth, so nested loops never share a variable up to three
        // levels, while loops side by side reuse the same one.
        const std::string v = variables_.empty() ? "i" : variables_.size() == 1 ? "j" : "k";
        const symbolic::Symbol s = sym(v);
        scf::For* made = nullptr;
        switch (pick(9)) {
            case 7:
            case 8: {
                // With g = -2, step g and n = 7 the downward form runs 6, 4, 2, 0 and stops as -2
                // > -1 fails. With g = 0 neither half of the condition holds, so the loop does not
                // run instead of running forever.
                const Expression step = e(pick_of({"g", "-g", "2*g"}));
                const bool up = chance(50);
                const Expression end = e(up ? "n" : "-1");
                made = &builder_.add_for(parent, s, either_sign_condition(s, end, step),
                                         e(up ? "0" : "n - 1"), symbolic::add(s, step));
                break;
            }
            case 0:
            case 1:
            case 2:
                made = &builder_.add_for(parent, s, symbolic::Lt(s, e("n")), e("0"), e(v + " + 1"));
                break;
            case 3:
                // Visits the same values as the next case, which writes the test as 0 <= i instead
                // of -1 < i, so a rewrite meets both spellings of a downward loop.
                made = &builder_.add_for(parent, s, symbolic::Lt(e("-1"), s), e("n - 1"),
                                         e(v + " - 1"));
                break;
            case 4:
                made = &builder_.add_for(parent, s, symbolic::Le(e("0"), s), e("n - 1"),
                                         e(v + " - 1"));
                break;
            case 5:
                // The variable may end past n: for n = 7 a start at 0 runs 0, 2, 4, 6 and leaves
                // 8, a start at 1 runs 1, 3, 5 and leaves 7.
                made = &builder_.add_for(parent, s, symbolic::Lt(s, e("n")), e(pick_of({"0", "1"})),
                                         e(v + " + 2"));
                break;
            default:
                // Under a false condition the body never runs, but the variable is still set to 0,
                // which a later return can show.
                made = &builder_.add_for(parent, s,
                                         chance(70) ? symbolic::Lt(s, e("n")) : symbolic::__false__(),
                                         e("0"), e(v + " + 1"));
                break;
        }
        // The variable is in scope for the body only. After the loop it may hold n or more, which
        // would put an index such as v*n + w past the end of the array.
        variables_.push_back(v);
        // Gives one to three statements, one or two in plain nests, so no loop has an empty body.
        for (int count = 1 + pick(options_.plain_nests ? 2 : 3); count > 0; --count) {
            statement(made->root());
        }
        variables_.pop_back();
    }

    std::mt19937_64 random_;
    RandomProgramOptions options_;
    builder::StructuredVELKBuilder builder_;
    std::vector<std::string> variables_;  // loop variables in scope, outermost first
};

}  // namespace

data_flow::AccessNode& operand_access(builder::StructuredVELKBuilder& builder, scf::Block& block,
                                      const std::string& operand) {
    // For a scalar such as t there is no bracket, and substr then takes the whole name.
    return builder.add_access(block, operand.substr(0, operand.find('[')));
}

symbolic::Subset operand_subset(const std::string& operand) {
    const auto bracket = operand.find('[');
    if (bracket == std::string::npos) return {};
    // Drops the name, the opening bracket and the last character: "A[i + 1]" has 8 characters with
    // the bracket at 1, so 8 - 1 - 2 = 5 of them are parsed, "i + 1". A scalar has the empty
    // subset returned above.
    return {e(operand.substr(bracket + 1, operand.size() - bracket - 2))};
}

// Two calls with equal seed and options give the same program under the names asked for, which
// check_random_programs relies on to get a second copy.
std::unique_ptr<StructuredVELK> random_program(std::uint64_t seed, const std::string& name,
                                               const RandomProgramOptions& options) {
    return Generator(seed, name, options).build();
}

std::vector<Argument> random_program_arguments() {
    // n is left to its default, the size, so size*size + 2 is the n*n + 2 that element counts on:
    // 2 elements for size 0, 11 for size 3. The integers drawn for g include negative values and
    // 0, so loops stepping by g run upwards, downwards or not at all.
    return {Argument::array("A", "size*size + 2", -10, 10, true),
            Argument::array("B", "size*size + 2", -10, 10, true), Argument::random("g", -2, 9)};
}

}  // namespace velk::test_support

namespace velk::test_support {

std::string check_random_programs(std::uint64_t first_seed, int count,
                                  const std::vector<NamedRewrite>& rewrites,
                                  const RandomProgramOptions& options, int batch,
                                  const std::vector<std::int64_t>& sizes) {
    std::string failures;
    // batch must be positive, since the loop advances by it. Larger batches mean fewer compiler
    // runs but more functions held at once; they are released at the end of each round.
    for (int start = 0; start < count; start += batch) {
        std::vector<std::unique_ptr<StructuredVELK>> functions;
        std::vector<std::pair<const StructuredVELK*, const StructuredVELK*>> pairs;
        std::vector<std::string> labels;
        for (int k = start; k < std::min(count, start + batch); ++k) {
            const std::uint64_t seed = first_seed + static_cast<std::uint64_t>(k);
            const std::string name = "program_" + std::to_string(seed);
            functions.push_back(random_program(seed, name, options));
            // Stays valid while functions grows, because the vector moves the owning pointers and
            // not the functions they point to. The pointers stored in pairs depend on the same
            // fact.
            const StructuredVELK& raw = *functions.back();
            for (const NamedRewrite& rewrite : rewrites) {
                const std::string label =
                    "program " + std::to_string(seed) + " against " + rewrite.name;
                // Built again under its own name, so both live in one library.
                std::unique_ptr<StructuredVELK> rewritten =
                    random_program(seed, name + "_" + std::to_string(&rewrite - rewrites.data()),
                                   options);
                try {
                    builder::StructuredVELKBuilder builder(*rewritten);
                    analysis::AnalysisManager analysis_manager(*rewritten);
                    rewrite.rewrite(builder, analysis_manager);
                    rewritten->validate();
                } catch (const std::exception& e) {
                    // A rewrite that throws or leaves an invalid function is reported here and
                    // never compiled, so one failure does not stop the rest of the batch.
                    failures += label + ": the rewrite failed: " + e.what() + "\n";
                    continue;
                }
                // The pair and its label are added together, and only after validation, so
                // reports[k] below belongs to labels[k]. The function then moves into functions,
                // which keeps it alive until the comparison.
                pairs.emplace_back(&raw, rewritten.get());
                labels.push_back(label);
                functions.push_back(std::move(rewritten));
            }
        }
        const std::vector<std::string> reports =
            compare_results(pairs, random_program_arguments(), sizes);
        for (std::size_t k = 0; k < reports.size(); ++k) {
            if (!reports[k].empty()) failures += labels[k] + ":\n" + reports[k] + "\n";
        }
    }
    return failures;
}

namespace {

// The cleaning passes come first, so the two schedulers work on the function they leave behind.
// One analysis manager serves all the steps. Both the scheduled entry of module_operations and
// schedule_openmp go through here, so a change affects both.
void clean_and_map(builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
    passes::SymbolPropagation().run(b, am, false);
    passes::DeadDataElimination().run(b, am, false);
    passes::Pipeline::dead_code_elimination().run(b, am);
    passes::scheduler::OuterMapRewrite().run(b, am, false);
    passes::scheduler::OMPScheduler().run(b, am, false);
}

}  // namespace

std::vector<NamedRewrite> module_operations() {
    const auto simplify = [](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
        passes::simplify(b, am);
    };
    const auto normalize = [](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
        passes::Pipeline pipeline("Loop Normalization");
        pipeline.register_pass(std::make_unique<
                               passes::VisitorPass<passes::normalization::PerfectLoopDistribution>>());
        pipeline.register_pass(std::make_unique<passes::normalization::StrideMinimization>());
        // Going through run_checked instead of pipeline.run lets VELK_VALIDATE_EACH_PASS=1 name
        // the pass that broke the function. The pipeline is built anew for each call, so no state
        // passes from one program to the next.
        run_checked(pipeline, b, am);
    };
    // Captures simplify by copy, since the returned rewrites outlive this function and a reference
    // would dangle.
    const auto simplify_and_schedule = [simplify](builder::StructuredVELKBuilder& b,
                                                  analysis::AnalysisManager& am) {
        simplify(b, am);
        clean_and_map(b, am);
    };
    return {{"simplify()", simplify},
            {"normalize()", normalize},
            {"simplify() and schedule(\"openmp\")", simplify_and_schedule}};
}

// Goes one step beyond the scheduled entry of module_operations: the HighwayScheduler runs last,
// on loops the OMPScheduler has already handled.
void schedule_openmp(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager) {
    clean_and_map(builder, analysis_manager);
    passes::scheduler::HighwayScheduler().run(builder, analysis_manager, false);
}

}  // namespace velk::test_support
