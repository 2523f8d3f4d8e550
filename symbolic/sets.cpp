#include "symbolic/sets.h"

#include <isl/ctx.h>
#include <isl/map.h>
#include <isl/options.h>
#include <isl/set.h>
#include <isl/space.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "symbolic/delinearize.h"
#include "symbolic/isl_map_text.h"
#include "symbolic/single_symbol_sets.h"

namespace velk {
namespace symbolic {

std::uint64_t ISL_MAX_OPERATIONS = 1000000;
bool SHORTCUT_SET_TESTS = true;

namespace {

// Owners of isl objects. isl functions that take an object consume it, so handing one over is
// release(); the context is declared first in every scope, so it is freed last.
struct IslFree {
    void operator()(isl_ctx* p) const { isl_ctx_free(p); }
    void operator()(isl_map* p) const { isl_map_free(p); }
    void operator()(isl_set* p) const { isl_set_free(p); }
    void operator()(isl_space* p) const { isl_space_free(p); }
};
using Context = std::unique_ptr<isl_ctx, IslFree>;
using Map = std::unique_ptr<isl_map, IslFree>;
using Set = std::unique_ptr<isl_set, IslFree>;
using Space = std::unique_ptr<isl_space, IslFree>;

Context make_context() {
    Context ctx(isl_ctx_alloc());
    if (!ctx) throw std::bad_alloc();
    isl_options_set_on_error(ctx.get(), ISL_ON_ERROR_CONTINUE);
    isl_ctx_set_max_operations(ctx.get(), ISL_MAX_OPERATIONS);
    return ctx;
}

Map read_map(isl_ctx* ctx, const std::string& text) { return Map(isl_map_read_from_str(ctx, text.c_str())); }

// Runs a test that answers false for anything it cannot show; only allocation failure leaves.
template <class Test>
bool guarded(Test&& test) {
    try {
        return test();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A symbol without an assumption, or an expression the printer refuses.
        return false;
    }
}

// The question with its variables renamed #0, #1, ... in order of first appearance: isl's
// answer does not depend on what the variables are called, and nests that differ only in the
// names a transformation made for them (i_tile, i_tile0, ...) ask the same question. Words
// isl reads as its own and names ever called (before '(') stay as written, so two questions
// with one key differ only by a renaming of variables.
std::string without_variable_names(std::string_view question) {
    static const std::unordered_set<std::string_view> words = {
        "min", "max", "floor", "ceil", "floord", "ceild", "mod", "exists", "and",
        "or", "not", "implies", "rat", "infty", "true", "false", "NaN"};
    const auto starts = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto continues = [&](char c) { return starts(c) || std::isdigit(static_cast<unsigned char>(c)); };
    // Calls each identifier with whether a '(' follows it, and other with the digits of a
    // number or any other character.
    const auto walk = [&](auto&& identifier, auto&& other) {
        for (std::size_t at = 0; at < question.size();) {
            const std::size_t begin = at;
            if (!starts(question[at])) {
                const bool number = std::isdigit(static_cast<unsigned char>(question[at]));
                do ++at;
                while (number && at < question.size() && std::isdigit(static_cast<unsigned char>(question[at])));
                other(question.substr(begin, at - begin));
                continue;
            }
            while (at < question.size() && continues(question[at])) ++at;
            std::size_t next = at;
            while (next < question.size() && question[next] == ' ') ++next;
            identifier(question.substr(begin, at - begin), next < question.size() && question[next] == '(');
        }
    };
    std::unordered_set<std::string_view> called;
    walk([&](std::string_view name, bool call) { if (call) called.insert(name); }, [](std::string_view) {});
    std::unordered_map<std::string_view, std::size_t> renamed;
    std::string key;
    key.reserve(question.size());
    walk(
        [&](std::string_view name, bool) {
            if (words.contains(name) || called.contains(name)) {
                key += name;
            } else {
                key += '#' + std::to_string(renamed.emplace(name, renamed.size()).first->second);
            }
        },
        [&](std::string_view text) { key += text; });
    return key;
}

// isl's answers by question. The same texts under the same budget get the same answer, so a
// question asked again (every loop of a function asks about its x[i] alike) is not put to isl
// again. Emptied when full. One per thread, so callers on several threads share no state.
class AnswerMemo {
public:
    template <class Ask>
    bool answer(std::string_view kind, std::string_view question, Ask&& ask) {
        std::string key = std::string(kind) + without_variable_names(question);
        key += '\n' + std::to_string(ISL_MAX_OPERATIONS);
        if (const auto it = answers_.find(key); it != answers_.end()) return it->second;
        const bool result = ask();
        if (answers_.size() >= kCapacity) answers_.clear();
        answers_.emplace(std::move(key), result);
        return result;
    }

private:
    static constexpr std::size_t kCapacity = 4096;
    std::unordered_map<std::string, bool> answers_;
};

AnswerMemo& memo() {
    thread_local AnswerMemo answers;
    return answers;
}

enum class RangeTest { Subset, Disjoint };

bool compare_ranges_isl(const std::string& first_text, const std::string& second_text, RangeTest test) {
    Context ctx = make_context();
    Map first = read_map(ctx.get(), first_text);
    Map second = read_map(ctx.get(), second_text);
    if (!first || !second) return false;
    // isl calls sets of different dimension counts disjoint.
    const isl_size first_dims = isl_map_dim(first.get(), isl_dim_out);
    if (first_dims < 0 || first_dims != isl_map_dim(second.get(), isl_dim_out)) return false;

    const Space first_params(isl_space_params(isl_map_get_space(first.get())));
    const Space second_params(isl_space_params(isl_map_get_space(second.get())));
    const Space params(isl_space_align_params(isl_space_copy(first_params.get()), isl_space_copy(second_params.get())));
    first.reset(isl_map_align_params(first.release(), isl_space_copy(params.get())));
    second.reset(isl_map_align_params(second.release(), isl_space_copy(params.get())));

    if (test == RangeTest::Disjoint) {
        // Each side's constants range over all their values on their own: weaker, never wrong.
        for (Map* m : {&first, &second}) {
            const isl_size n = isl_map_dim(m->get(), isl_dim_param);
            if (n < 0) return false;
            m->reset(isl_map_project_out(m->release(), isl_dim_param, 0, n));
        }
    }
    first.reset(canonicalize_map_dims(first.release(), "in_", "out_"));
    second.reset(canonicalize_map_dims(second.release(), "in_", "out_"));

    const Set first_range(isl_map_range(first.release()));
    const Set second_range(isl_map_range(second.release()));
    const isl_bool answer = test == RangeTest::Subset ? isl_set_is_subset(first_range.get(), second_range.get())
                                                      : isl_set_is_disjoint(first_range.get(), second_range.get());
    return answer == isl_bool_true;
}

// Compares the ranges of two map texts.
bool compare_ranges(const std::string& first_text, const std::string& second_text, RangeTest test) {
    if (first_text.empty() || second_text.empty()) return false;
    const char* kind = test == RangeTest::Subset ? "subset\n" : "disjoint\n";
    return memo().answer(kind, first_text + '\n' + second_text,
                         [&] { return compare_ranges_isl(first_text, second_text, test); });
}

bool range_test(const Subset& first, const Subset& second, const AssumptionMap& first_assumptions,
                const AssumptionMap& second_assumptions, RangeTest test) {
    return guarded([&] {
        // Integers stay as they are through delinearisation.
        if (const auto answer = test == RangeTest::Subset ? constant_subset(first, second)
                                                          : constant_disjoint(first, second)) {
            return *answer;
        }
        const auto [d1, d2] = delinearize_pair(first, second, first_assumptions, second_assumptions);
        if (test == RangeTest::Subset && !strides_are_kept(d2, second_assumptions)) return false;
        if (d1.size() == 1 && d2.size() == 1) {
            const auto answer = test == RangeTest::Subset
                                    ? single_symbol_subset(d1[0], d2[0], first_assumptions, second_assumptions)
                                    : single_symbol_disjoint(d1[0], d2[0], first_assumptions, second_assumptions);
            if (answer) return *answer;
        }
        return compare_ranges(expression_to_map_str(d1, first_assumptions),
                              expression_to_map_str(d2, second_assumptions), test);
    });
}

bool disjoint_across_iterations_isl(const std::string& first_text, const std::string& second_text,
                                    const std::string& relation_text) {
    Context ctx = make_context();
    Map first_map = read_map(ctx.get(), first_text);
    Map second_map = read_map(ctx.get(), second_text);
    Map relation = read_map(ctx.get(), relation_text);
    if (!first_map || !second_map || !relation) return false;
    // For each point of the first access, the elements the second touches at another iteration.
    Map other(isl_map_apply_domain(second_map.release(), relation.release()));
    const Map both(isl_map_intersect(other.release(), first_map.release()));
    return isl_map_is_empty(both.get()) == isl_bool_true;
}

// One attempt: no element touched by the first subset at one value of indvar and by the
// second at another.
bool disjoint_across_iterations(const Subset& first, const Subset& second, const Symbol& indvar,
                                const AssumptionMap& first_assumptions, const AssumptionMap& second_assumptions) {
    if (const auto answer = constant_disjoint(first, second)) return *answer;
    if (first.size() == 1 && second.size() == 1) {
        if (const auto answer = single_symbol_disjoint_across_iterations(first[0], second[0], indvar,
                                                                         first_assumptions, second_assumptions)) {
            return *answer;
        }
    }
    const auto [first_text, second_text, relation_text] =
        expressions_to_intersection_map_str(first, second, indvar, first_assumptions, second_assumptions);
    if (first_text.empty() || second_text.empty() || relation_text.empty()) return false;
    return memo().answer("across\n", first_text + '\n' + second_text + '\n' + relation_text, [&] {
        return disjoint_across_iterations_isl(first_text, second_text, relation_text);
    });
}

// The terms of a sum, or the expression as its only term.
symcore::vec_basic terms_of(const Expression& e) {
    if (symcore::is_a<symcore::Add>(*e)) return e->get_args();
    return {e};
}

// Each position with the terms both sides add that hold one value in every iteration (built of
// the map texts' parameters, is_shared_constant) taken off both sides:
// e1 + t meets e2 + t exactly where e1 meets e2. Nests that differ only in where their block
// starts (B(c*n*n + i*n + j)) then ask isl one question, and a product of constants is gone
// from it. Dropping the bounds that only those terms brought in can only add points.
std::pair<Subset, Subset> without_shared_invariant_terms(const Subset& first, const Subset& second,
                                                         const Symbol& indvar,
                                                         const AssumptionMap& first_assumptions,
                                                         const AssumptionMap& second_assumptions) {
    const auto invariant = [&](const Expression& term) {
        const SymbolSet symbols = symbolic::atoms(term);
        return std::all_of(symbols.begin(), symbols.end(), [&](const Symbol& s) {
            return is_shared_constant(s, indvar, first_assumptions, second_assumptions);
        });
    };
    std::pair<Subset, Subset> reduced{first, second};
    for (std::size_t k = 0; k < first.size() && k < second.size(); ++k) {
        if (first[k].is_null() || second[k].is_null()) continue;
        symcore::vec_basic first_terms = terms_of(first[k]);
        symcore::vec_basic second_terms = terms_of(second[k]);
        bool dropped = false;
        for (auto term = first_terms.begin(); term != first_terms.end();) {
            const auto match = std::find_if(second_terms.begin(), second_terms.end(),
                                            [&](const Expression& other) { return symbolic::eq(*term, other); });
            if (match == second_terms.end() || !invariant(*term)) {
                ++term;
                continue;
            }
            second_terms.erase(match);
            term = first_terms.erase(term);
            dropped = true;
        }
        if (!dropped) continue;
        reduced.first[k] = first_terms.empty() ? symbolic::zero() : symcore::add(first_terms);
        reduced.second[k] = second_terms.empty() ? symbolic::zero() : symcore::add(second_terms);
    }
    return reduced;
}

} // namespace

isl_map* canonicalize_map_dims(isl_map* map, const std::string& in, const std::string& out) {
    const isl_size n = isl_map_dim(map, isl_dim_in);
    const isl_size m = isl_map_dim(map, isl_dim_out);
    if (n < 0 || m < 0) return isl_map_free(map);
    for (isl_size k = 0; k < n; ++k) map = isl_map_set_dim_name(map, isl_dim_in, k, (in + std::to_string(k)).c_str());
    for (isl_size k = 0; k < m; ++k) {
        map = isl_map_set_dim_name(map, isl_dim_out, k, (out + std::to_string(k)).c_str());
    }
    return map;
}

bool is_subset(const Subset& first, const Subset& second, const AssumptionMap& first_assumptions,
               const AssumptionMap& second_assumptions) {
    if (first.empty() && second.empty()) return true;
    return range_test(first, second, first_assumptions, second_assumptions, RangeTest::Subset);
}

bool is_disjoint(const Subset& first, const Subset& second, const AssumptionMap& first_assumptions,
                 const AssumptionMap& second_assumptions) {
    return range_test(first, second, first_assumptions, second_assumptions, RangeTest::Disjoint);
}

namespace maps {

bool is_disjoint_isl(const Subset& first, const Subset& second, const Symbol& indvar,
                     const AssumptionMap& first_assumptions, const AssumptionMap& second_assumptions) {
    if (first.size() != second.size() || first.empty()) return false;
    return guarded([&] {
        const auto [split1, split2] = delinearize_pair(first, second, first_assumptions, second_assumptions);
        if (split1.size() != split2.size()) return false;
        const auto [d1, d2] =
            without_shared_invariant_terms(split1, split2, indvar, first_assumptions, second_assumptions);
        // Tuples that differ in one position never name the same element.
        for (std::size_t k = 0; k < d1.size(); ++k) {
            if (disjoint_across_iterations({d1[k]}, {d2[k]}, indvar, first_assumptions, second_assumptions)) {
                return true;
            }
        }
        return d1.size() > 1 && disjoint_across_iterations(d1, d2, indvar, first_assumptions, second_assumptions);
    });
}

} // namespace maps
} // namespace symbolic
} // namespace velk
