#include "symbolic/isl_map_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

// The one process-wide C printer lives with the language extensions; only its text is used.
#include "codegen/language_extensions/c_symbolic_printer.h"
#include "symbolic/extreme_values.h"

namespace velk {
namespace symbolic {

namespace {

constexpr std::string_view kIteratorPrefix = "__tovan_iterator_";

// Words isl's reader gives a meaning of its own.
constexpr std::array<std::string_view, 17> kIslKeywords = {
    "min",     "max", "floor", "ceil",  "floord", "ceild", "mod",   "exists", "and",
    "or",      "not", "implies", "rat", "infty",  "true",  "false", "NaN",
};

bool is_plain_identifier(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// A name that isl reads as exactly this symbol and that no generated name can equal.
bool is_safe_name(std::string_view name) {
    if (!is_plain_identifier(name) || name.substr(0, kIteratorPrefix.size()) == kIteratorPrefix) return false;
    return std::find(kIslKeywords.begin(), kIslKeywords.end(), name) == kIslKeywords.end();
}

// Whether isl reads the C text of e with the meaning C gives it. Numbers other than integers
// print as decimals or C constants, divisions and casts as C operators, powers as products
// or calls: isl refuses some and misreads others (an exact quotient for "i/2"), so all are
// kept out.
bool has_isl_form(const Expression& e) {
    const symcore::Basic& node = *e;
    switch (node.get_type_code()) {
        case symcore::TypeID::Integer: return true;
        case symcore::TypeID::Symbol: {
            const Symbol s = symcore::rcp_static_cast<const symcore::Symbol>(e);
            return !symbolic::is_nullptr(s) && is_safe_name(s->get_name());
        }
        case symcore::TypeID::Add:
        case symcore::TypeID::Mul:
        case symcore::TypeID::Max:
        case symcore::TypeID::Min: break;
        case symcore::TypeID::FunctionSymbol: {
            // The printer's conditional form of iabs is isl notation too.
            const auto& f = symcore::down_cast<symcore::FunctionSymbol>(node);
            if (f.get_name() == "iabs" && f.get_vec().size() == 1) break;
            return false;
        }
        default: return false;
    }
    for (const auto& arg : node.get_args()) {
        if (!has_isl_form(arg)) return false;
    }
    return true;
}

bool is_relation(const symcore::Basic& c) {
    return symcore::is_a<symcore::LessThan>(c) || symcore::is_a<symcore::StrictLessThan>(c) ||
           symcore::is_a<symcore::Equality>(c) || symcore::is_a<symcore::Unequality>(c);
}

bool is_infinite(const Expression& e) { return symcore::is_a<symcore::Infty>(*e); }

std::string print(const Expression& e) { return symbolic::c_printer().apply(e); }

enum class ConstraintForm { None, Text, Unfaithful };

// None: the constraint says nothing isl needs (a folded Boolean, an infinite side).
ConstraintForm constraint_form(const Expression& c, std::string& text) {
    if (c.is_null() || !is_relation(*c)) return ConstraintForm::None;
    const auto& relation = symcore::down_cast<symcore::Relational>(*c);
    if (is_infinite(relation.get_arg1()) || is_infinite(relation.get_arg2())) return ConstraintForm::None;
    if (!has_isl_form(relation.get_arg1()) || !has_isl_form(relation.get_arg2())) {
        return ConstraintForm::Unfaithful;
    }
    text = print(c);
    return ConstraintForm::Text;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) text += separator;
        text += parts[k];
    }
    return text;
}

bool contains(const std::vector<Symbol>& list, const Symbol& s) {
    return std::any_of(list.begin(), list.end(), [&](const Symbol& t) { return symbolic::eq(t, s); });
}

// "exists it : name = start + it * step" for a dimension that walks upward by an integer step
// above 1 from an integer start. The start is the tight lower bound: only there is the
// residue known (a loop counting down, or one whose start is unknown, gets none).
std::optional<std::string> stride_constraint(const Symbol& d, const std::string& name, const Assumption& a) {
    const Expression update = a.map();
    if (update.is_null() || !symcore::is_a<symcore::Add>(*update)) return std::nullopt;
    const symcore::vec_basic terms = update->get_args();
    if (terms.size() != 2) return std::nullopt;
    Expression step;
    if (symbolic::eq(terms[0], d)) {
        step = terms[1];
    } else if (symbolic::eq(terms[1], d)) {
        step = terms[0];
    } else {
        return std::nullopt;
    }
    if (!symcore::is_a<symcore::Integer>(*step)) return std::nullopt;
    if (!symcore::down_cast<symcore::Integer>(*step).is_positive() || symbolic::eq(step, symbolic::one())) {
        return std::nullopt;
    }
    const Expression start = a.tight_lower_bound();
    if (start.is_null() || !symcore::is_a<symcore::Integer>(*start)) return std::nullopt;
    const std::string iterator = std::string(kIteratorPrefix) + name;
    return "exists " + iterator + " : " + name + " = " + print(start) + " + " + iterator + " * " + print(step);
}

// Whether the text of dimension d holds only the values d takes: d steps by 1 either way (or
// has no update), or its stride constraint is written.
bool stride_is_kept(const Symbol& d, const Assumption& a) {
    const Expression update = a.map();
    if (update.is_null()) return true;
    if (stride_constraint(d, d->get_name(), a)) return true;
    const Expression step = symcore::sub(update, d);
    if (symbolic::uses(step, d) || !symcore::is_a<symcore::Integer>(*step)) return false;
    const auto& value = symcore::down_cast<symcore::Integer>(*step);
    return value.is_one() || value.is_minus_one();
}

// The parts of one map text; the writer refuses (returns false) instead of writing anything
// isl would read differently.
struct MapText {
    std::vector<std::string> parameters;
    std::vector<std::string> dimensions;
    std::vector<std::string> outputs;
    std::vector<std::string> constraints;

    bool add_output(const Expression& e) {
        if (!has_isl_form(e)) return false;
        outputs.push_back(print(e));
        return true;
    }

    bool add_constraint(const Expression& c) {
        std::string text;
        const ConstraintForm form = constraint_form(c, text);
        if (form == ConstraintForm::Unfaithful) return false;
        if (form == ConstraintForm::Text) constraints.push_back(text);
        return true;
    }

    std::string str() const {
        std::string text;
        if (!parameters.empty()) text += "[" + join(parameters, ", ") + "] -> ";
        text += "{ [" + join(dimensions, ", ") + "] -> [" + join(outputs, ", ") + "] ";
        if (!constraints.empty()) text += " : " + join(constraints, " and ");
        return text + " }";
    }
};

// Symbols of the constraints that are neither dimension nor parameter become parameters.
void add_bound_symbols(const ExpressionSet& constraints, const std::vector<Symbol>& dimensions,
                       std::vector<Symbol>& parameters) {
    for (const auto& c : constraints) {
        for (const auto& s : symbolic::atoms(c)) {
            if (!contains(dimensions, s) && !contains(parameters, s)) parameters.push_back(s);
        }
    }
}

bool all_safe(const std::vector<Symbol>& symbols) {
    return std::all_of(symbols.begin(), symbols.end(), [](const Symbol& s) { return is_safe_name(s->get_name()); });
}

// The text of one side of the intersection form: every dimension d renamed d + suffix in one
// simultaneous substitution, so a dimension named like another's renamed form stays apart.
std::string suffixed_map_text(const Subset& subset, const ExpressionSet& constraints,
                              const std::vector<Symbol>& dimensions, const std::vector<Symbol>& parameters,
                              const std::string& suffix, const AssumptionMap& assumptions) {
    symcore::map_basic_basic renamed;
    for (const auto& d : dimensions) renamed[d] = symbolic::symbol(d->get_name() + suffix);

    MapText map;
    for (const auto& p : parameters) map.parameters.push_back(p->get_name());
    for (const auto& d : dimensions) map.dimensions.push_back(d->get_name() + suffix);
    for (const auto& e : subset) {
        if (!map.add_output(symcore::subs(e, renamed))) return "";
    }
    for (const auto& c : constraints) {
        if (!map.add_constraint(symcore::subs(c, renamed))) return "";
    }
    for (const auto& d : dimensions) {
        if (auto stride = stride_constraint(d, d->get_name() + suffix, assumptions.at(d))) {
            map.constraints.push_back(*stride);
        }
    }
    return map.str();
}

bool has_null(const Subset& subset) {
    return std::any_of(subset.begin(), subset.end(), [](const Expression& e) { return e.is_null(); });
}

} // namespace

bool is_isl_safe_name(const std::string& name) { return is_safe_name(name); }

std::string constraint_to_isl_str(const Expression& constraint) {
    std::string text;
    return constraint_form(constraint, text) == ConstraintForm::Text ? text : std::string();
}

namespace {

// The arguments of an upper bound Min(n - 1, 2^63 - 1) (lower bound Max) that say something:
// a number is left out where another argument's own bounds already keep it on the number's
// side, as a type's limit beside a loop's bound does. The set stays the same; isl spends much
// of its time on such redundant constraints, one per symbol of a deep nest.
symcore::vec_basic needed_bounds(const symcore::vec_basic& arguments, const AssumptionMap& assumptions, bool upper) {
    symcore::vec_basic needed;
    for (const auto& argument : arguments) {
        if (!symcore::is_a<symcore::Integer>(*argument)) {
            needed.push_back(argument);
            continue;
        }
        const auto& number = symcore::down_cast<symcore::Integer>(*argument).as_integer_class();
        const bool implied = std::any_of(arguments.begin(), arguments.end(), [&](const auto& other) {
            if (symcore::is_a<symcore::Integer>(*other)) return false;
            const Expression bound = upper ? maximum(other, {}, assumptions) : minimum(other, {}, assumptions);
            if (bound.is_null() || !symcore::is_a<symcore::Integer>(*bound)) return false;
            const auto& limit = symcore::down_cast<symcore::Integer>(*bound).as_integer_class();
            return upper ? !(number < limit) : !(limit < number);
        });
        if (!implied) needed.push_back(argument);
    }
    return needed;
}

} // namespace

ExpressionSet generate_constraints(const SymbolSet& symbols, const AssumptionMap& assumptions, SymbolSet& seen) {
    ExpressionSet result;
    const auto add = [&](const Expression& c) {
        result.insert(c);
        for (const auto& more : generate_constraints(symbolic::atoms(c), assumptions, seen)) result.insert(more);
    };
    for (const auto& s : symbols) {
        const auto it = assumptions.find(s);
        if (it == assumptions.end() || seen.count(s)) continue;
        seen.insert(s);
        const Expression upper = it->second.upper_bound_deprecated();
        const Expression lower = it->second.lower_bound_deprecated();
        if (!upper.is_null() && !symbolic::eq(upper, symcore::infinity())) {
            if (symcore::is_a<symcore::Min>(*upper)) {
                for (const auto& arg : needed_bounds(upper->get_args(), assumptions, true)) {
                    add(symbolic::Le(s, arg));
                }
            } else {
                add(symbolic::Le(s, upper));
            }
        }
        if (!lower.is_null() && !symbolic::eq(lower, symcore::negative_infinity())) {
            if (symcore::is_a<symcore::Max>(*lower)) {
                for (const auto& arg : needed_bounds(lower->get_args(), assumptions, false)) {
                    add(symbolic::Ge(s, arg));
                }
            } else {
                add(symbolic::Ge(s, lower));
            }
        }
    }
    return result;
}

bool strides_are_kept(const Subset& expressions, const AssumptionMap& assumptions) {
    SymbolSet symbols;
    for (const auto& e : expressions) {
        if (e.is_null()) return false;
        for (const auto& s : symbolic::atoms(e)) symbols.insert(s);
    }
    for (const auto& s : symbols) {
        const auto it = assumptions.find(s);
        if (it == assumptions.end()) return false;
        if (!it->second.constant() && !stride_is_kept(s, it->second)) return false;
    }
    return true;
}

std::string expression_to_map_str(const Subset& expressions, const AssumptionMap& assumptions) {
    if (has_null(expressions)) return "";
    SymbolSet symbols;
    for (const auto& e : expressions) {
        for (const auto& s : symbolic::atoms(e)) symbols.insert(s);
    }
    std::vector<Symbol> parameters;
    std::vector<Symbol> dimensions;
    for (const auto& s : symbols) {
        const auto it = assumptions.find(s);
        (it != assumptions.end() && it->second.constant() ? parameters : dimensions).push_back(s);
    }
    SymbolSet seen;
    const ExpressionSet constraints = generate_constraints(symbols, assumptions, seen);
    add_bound_symbols(constraints, dimensions, parameters);
    std::sort(parameters.begin(), parameters.end(),
              [](const Symbol& a, const Symbol& b) { return a->get_name() < b->get_name(); });
    if (!all_safe(parameters) || !all_safe(dimensions)) return "";

    MapText map;
    for (const auto& p : parameters) map.parameters.push_back(p->get_name());
    for (const auto& d : dimensions) map.dimensions.push_back(d->get_name());
    for (const auto& e : expressions) {
        if (!map.add_output(e)) return "";
    }
    for (const auto& c : constraints) {
        if (!map.add_constraint(c)) return "";
    }
    for (const auto& d : dimensions) {
        if (auto stride = stride_constraint(d, d->get_name(), assumptions.at(d))) map.constraints.push_back(*stride);
    }
    return map.str();
}

bool is_shared_constant(const Symbol& s, const Symbol& indvar, const AssumptionMap& first_assumptions,
                        const AssumptionMap& second_assumptions) {
    return s->get_name() != indvar->get_name() && first_assumptions.at(s).constant() &&
           second_assumptions.at(s).constant();
}

std::tuple<std::string, std::string, std::string> expressions_to_intersection_map_str(
    const Subset& first, const Subset& second, const Symbol& indvar, const AssumptionMap& first_assumptions,
    const AssumptionMap& second_assumptions) {
    const std::tuple<std::string, std::string, std::string> refused;
    if (has_null(first) || has_null(second)) return refused;
    SymbolSet symbols;
    for (const auto* subset : {&first, &second}) {
        for (const auto& e : *subset) {
            for (const auto& s : symbolic::atoms(e)) symbols.insert(s);
        }
    }
    std::vector<Symbol> parameters;
    std::vector<Symbol> dimensions;
    for (const auto& s : symbols) {
        (is_shared_constant(s, indvar, first_assumptions, second_assumptions) ? parameters : dimensions)
            .push_back(s);
    }
    SymbolSet first_seen;
    SymbolSet second_seen;
    const ExpressionSet first_constraints = generate_constraints(symbols, first_assumptions, first_seen);
    const ExpressionSet second_constraints = generate_constraints(symbols, second_assumptions, second_seen);
    // A symbol only the bounds read is a dimension of each side too where it changes in the
    // loop: an inner loop from the tile variable (i in [t, t + 32)) holds other elements at
    // another t. As a parameter both sides would share one t, and the relation below would not
    // set the two iterations apart.
    const auto varies = [&](const Symbol& s) {
        if (s->get_name() == indvar->get_name()) return true;
        for (const AssumptionMap* side : {&first_assumptions, &second_assumptions}) {
            const auto it = side->find(s);
            if (it != side->end() && !it->second.constant()) return true;
        }
        return false;
    };
    for (const ExpressionSet* constraints : {&first_constraints, &second_constraints}) {
        for (const auto& c : *constraints) {
            for (const auto& s : symbolic::atoms(c)) {
                if (!contains(dimensions, s) && !contains(parameters, s)) {
                    (varies(s) ? dimensions : parameters).push_back(s);
                }
            }
        }
    }

    if (!all_safe(parameters) || !all_safe(dimensions)) return refused;
    // A parameter named like a renamed dimension (i_1 beside i) would be read as that dimension.
    for (const auto& p : parameters) {
        for (const auto& d : dimensions) {
            if (p->get_name() == d->get_name() + "_1" || p->get_name() == d->get_name() + "_2") return refused;
        }
    }

    std::string first_text =
        suffixed_map_text(first, first_constraints, dimensions, parameters, "_1", first_assumptions);
    std::string second_text =
        suffixed_map_text(second, second_constraints, dimensions, parameters, "_2", second_assumptions);
    if (first_text.empty() || second_text.empty()) return refused;

    std::vector<std::string> from;
    std::vector<std::string> to;
    for (const auto& d : dimensions) {
        from.push_back(d->get_name() + "_2");
        to.push_back(d->get_name() + "_1");
    }
    std::string relation = "{ [" + join(from, ", ") + "] -> [" + join(to, ", ") + "]";
    if (contains(dimensions, indvar)) {
        const std::string& v = indvar->get_name();
        relation += " : " + v + "_1 != " + v + "_2";
    }
    relation += " }";
    return {std::move(first_text), std::move(second_text), std::move(relation)};
}

} // namespace symbolic
} // namespace velk
