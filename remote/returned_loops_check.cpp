#include "remote/returned_loops_check.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/data_flow/memlet.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "remote/access_forms.h"
#include "remote/returned_function_check.h"
#include "symbolic/conjunctive_normal_form.h"
#include "symbolic/extreme_values.h"
#include "types/scalar.h"

namespace velk::passes::rpc {

namespace {

namespace scf = structured_control_flow;
using symcore::integer_class;

struct Range {
    integer_class lower;
    integer_class upper;

    bool holds(const integer_class& value) const {
        return !(value < lower) && !(upper < value);
    }
};

// The values of an integer kind other than Bool.
std::optional<Range> values_of(types::PrimitiveType kind) {
    const bool is_signed = types::is_signed_kind(kind);
    if (!is_signed && !types::is_unsigned_kind(kind)) return std::nullopt;
    const auto width = static_cast<unsigned long>(types::bit_width(kind));
    if (is_signed) {
        const integer_class half = pow(integer_class(2), width - 1);
        return Range{-half, half - integer_class(1)};
    }
    return Range{integer_class(0), pow(integer_class(2), width) - integer_class(1)};
}

// The values a scalar the function reads but never writes is taken to hold.
std::optional<Range> parameter_values(types::PrimitiveType kind) {
    if (kind == types::PrimitiveType::Bool) return Range{integer_class(0), integer_class(1)};
    std::optional<Range> range = values_of(kind);
    if (range && types::bit_width(kind) >= 64) {
        const integer_class margin = pow(integer_class(2), 32);
        if (types::is_signed_kind(kind)) range->lower = range->lower + margin;
        range->upper = range->upper - margin;
    }
    return range;
}

symbolic::Expression number(const integer_class& value) { return symcore::integer(value); }

class LoopWalk {
public:
    LoopWalk(StructuredVELK& reply, const CutoutSummary& cutout,
             const std::set<const data_flow::Memlet*>& nest_formed)
        : reply_(reply),
          cutout_(cutout),
          nest_formed_(nest_formed),
          manager_(reply),
          users_(manager_.get<analysis::Users>()) {
        for (const auto& [name, type] : cutout.types) {
            if (!reply.exists(name) || type->type_id() != types::TypeID::Scalar) continue;
            if (!users_.writes(name).empty() || !users_.moves(name).empty()) continue;
            if (const auto range = parameter_values(type->primitive_type())) {
                know(symbolic::symbol(name), *range);
            }
        }
    }

    std::string visit(const scf::ControlFlowNode& node) {
        if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
            for (const data_flow::Memlet& memlet : block->dataflow().edges()) {
                if (nest_formed_.contains(&memlet)) continue;
                for (const symbolic::Expression& index : memlet.subset()) {
                    if (std::string reason = wrap_refusal(index, true); !reason.empty()) {
                        return reason;
                    }
                }
            }
        } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                auto [child, transition] = sequence->at(i);
                if (std::string reason = visit(child); !reason.empty()) return reason;
                for (const auto& [symbol, value] : transition.assignments()) {
                    if (std::string reason = wrap_refusal(value); !reason.empty()) return reason;
                }
            }
        } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
            for (std::size_t i = 0; i < if_else->size(); ++i) {
                auto [branch, condition] = if_else->at(i);
                if (std::string reason = wrap_refusal(condition); !reason.empty()) return reason;
                if (std::string reason = visit(branch); !reason.empty()) return reason;
            }
        } else if (dynamic_cast<const scf::While*>(&node)) {
            return "it holds a while loop, whose end cannot be shown";
        } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
            return visit_loop(*loop);
        }
        return "";
    }

private:
    void know(const symbolic::Symbol& symbol, const Range& range) {
        symbolic::Assumption assumption(symbol);
        assumption.tight_lower_bound(number(range.lower));
        assumption.tight_upper_bound(number(range.upper));
        known_.insert_or_assign(symbol, std::move(assumption));
    }

    // The least (greatest) value of e over the known ranges; none when some symbol of it has
    // no known range.
    std::optional<integer_class> extreme(const symbolic::Expression& e, bool upper) const {
        const symbolic::SymbolSet none;
        const symbolic::Expression bound = upper ? symbolic::maximum_new(e, none, known_, true)
                                                 : symbolic::minimum_new(e, none, known_, true);
        if (bound.is_null() || !symcore::is_a<symcore::Integer>(*bound)) return std::nullopt;
        return symcore::down_cast<symcore::Integer>(*bound).as_integer_class();
    }

    std::optional<Range> values(const symbolic::Expression& e) const {
        auto lower = extreme(e, false);
        auto upper = extreme(e, true);
        if (!lower || !upper) return std::nullopt;
        return Range{std::move(*lower), std::move(*upper)};
    }

    // "" when every operand of a min or max in e is shown to lie within Int64 and, with_narrow,
    // every part of e that C computes in 32 bits within them (narrow_refusal), else the
    // reason. The ranges bound such an operand as an integer of any size, but C computes it in
    // 64 bits: max(i, i - c*j) wraps past them to a value above i for a large c. Sums and
    // products alone wrap back to their exact value when it fits.
    std::string wrap_refusal(const symbolic::Expression& e, bool with_narrow = false) const {
        if (with_narrow) {
            if (std::string reason = narrow_refusal(e); !reason.empty()) return reason;
        }
        const bool extremum = symcore::is_a<symcore::Min>(*e) || symcore::is_a<symcore::Max>(*e);
        for (const symbolic::Expression& operand : e->get_args()) {
            const std::optional<Range> range = extremum ? values(operand) : std::nullopt;
            if (extremum && (!range || !int64_.holds(range->lower) || !int64_.holds(range->upper))) {
                return "an operand of " + e->__str__() + " is not shown within Int64";
            }
            if (std::string reason = wrap_refusal(operand, with_narrow); !reason.empty()) {
                return reason;
            }
        }
        return "";
    }

    // Whether C computes e in 32 bits: every symbol of it is an integer of 32 bits or fewer and
    // every number fits an int. Its unsigned flag is set when one is a UInt32, which C computes
    // unsigned. Empty when C computes e in 64 bits.
    std::optional<bool> narrow(const symbolic::Expression& e) const {
        if (symcore::is_a<symcore::Integer>(*e)) {
            if (!int32_.holds(symcore::down_cast<symcore::Integer>(*e).as_integer_class())) {
                return std::nullopt;
            }
            return false;
        }
        bool is_unsigned = false;
        for (const symbolic::Symbol& symbol : symbolic::atoms(e)) {
            const std::string& name = symbol->get_name();
            if (!cutout_.types.contains(name) && !reply_.exists(name)) return std::nullopt;
            const types::IType& type = declared_type(name);
            if (type.type_id() != types::TypeID::Scalar) return std::nullopt;
            const types::PrimitiveType kind = type.primitive_type();
            if (kind != types::PrimitiveType::Bool && !values_of(kind)) return std::nullopt;
            if (types::bit_width(kind) > 32) return std::nullopt;
            is_unsigned = is_unsigned || kind == types::PrimitiveType::UInt32;
        }
        for (const symbolic::Expression& arg : e->get_args()) {
            if (!narrow(arg)) return std::nullopt;
        }
        return is_unsigned;
    }

    // "" when each part of e that C computes in 32 bits is shown to fit them, else the reason:
    // such a part wraps at 2^31 (i + a*c - 2147488281 with a = c = 46341 reached y(i - 2^32)).
    // The terms of a sum (factors of a product) that are such parts may be added (multiplied)
    // first, so the sum of their largest sizes (the product) must fit too.
    std::string narrow_refusal(const symbolic::Expression& e) const {
        // A number or a symbol computes nothing.
        if (symcore::is_a_sub<symcore::Boolean>(*e) || symcore::is_a<symcore::Integer>(*e) ||
            symcore::is_a<symcore::Symbol>(*e)) {
            return "";
        }
        const std::string refusal = e->__str__() + " is not shown within the 32 bits C computes it in";
        if (const std::optional<bool> is_unsigned = narrow(e)) {
            const std::optional<Range> range = values(e);
            const Range& fits = *is_unsigned ? uint31_ : int32_;
            if (!range || !fits.holds(range->lower) || !fits.holds(range->upper)) return refusal;
            return "";
        }
        const bool sum = symcore::is_a<symcore::Add>(*e);
        if (!sum && !symcore::is_a<symcore::Mul>(*e)) return "";
        integer_class total(sum ? 0 : 1);
        std::size_t parts = 0;
        for (const symbolic::Expression& arg : e->get_args()) {
            if (!narrow(arg)) continue;
            const std::optional<Range> range = values(arg);
            if (!range) return refusal;
            const integer_class size = -range->lower < range->upper ? range->upper : -range->lower;
            total = sum ? total + size : total * size;
            ++parts;
        }
        return parts > 1 && !int32_.holds(total) ? refusal : "";
    }

    // The declared type of a container: a scalar of the cut-out travels as a reference.
    const types::IType& declared_type(const std::string& name) const {
        const auto held = cutout_.types.find(name);
        return held != cutout_.types.end() ? *held->second : reply_.type(name);
    }

    std::string visit_loop(const scf::StructuredLoop& loop) {
        const symbolic::Symbol indvar = loop.indvar();
        const std::string& name = indvar->get_name();
        const std::string loop_name = "the loop over " + name;

        // The header's values must hold through the body: its own variable first.
        const analysis::UsersView body(users_, loop.root());
        std::vector<symbolic::Symbol> header{indvar};
        for (const symbolic::Expression& part :
             {loop.init(), symbolic::Expression(loop.condition()), loop.update()}) {
            for (const symbolic::Symbol& symbol : symbolic::atoms(part)) header.push_back(symbol);
        }
        for (const symbolic::Symbol& symbol : header) {
            const std::string& read = symbol->get_name();
            if (!body.writes(read).empty() || !body.moves(read).empty()) {
                return "the body of " + loop_name + " writes " + read + ", which its header reads";
            }
        }

        std::string refusal;
        const std::optional<Range> inside = iterations(loop, loop_name, refusal);
        // A loop as the nest has it, over symbols neither writes, runs as the nest's does, and
        // its variable's range is known only where it can be bounded.
        if (cutout_.loops.contains(header_text(loop))) {
            bool reads_written = false;
            for (const symbolic::Symbol& symbol : header) {
                const std::string& read = symbol->get_name();
                reads_written = reads_written ||
                                (read != name && !enclosing_.contains(read) &&
                                 (!users_.writes(read).empty() || !users_.moves(read).empty()));
            }
            if (!reads_written) return visit_inside(loop, name, inside);
        }
        if (!inside) return refusal;
        // The step was shown to fit the variable's type; the start and condition may compute
        // more.
        for (const symbolic::Expression& part :
             {loop.init(), symbolic::Expression(loop.condition())}) {
            if (std::string reason = wrap_refusal(part, true); !reason.empty()) return reason;
        }
        return visit_inside(loop, name, inside);
    }

    // The values the loop's variable takes in its iterations, or none and the reason in refusal.
    std::optional<Range> iterations(const scf::StructuredLoop& loop, const std::string& loop_name,
                                    std::string& refusal) const {
        const symbolic::Symbol indvar = loop.indvar();
        const types::IType& type = declared_type(indvar->get_name());
        const std::optional<Range> held = type.type_id() == types::TypeID::Scalar
                                              ? values_of(type.primitive_type())
                                              : std::nullopt;
        if (!held) {
            refusal = loop_name + " has no integer variable";
            return std::nullopt;
        }

        const symbolic::Expression step = symbolic::expand(symbolic::sub(loop.update(), indvar));
        if (!symcore::is_a<symcore::Integer>(*step) ||
            symcore::down_cast<symcore::Integer>(*step).is_zero()) {
            refusal = loop_name + " does not step by a constant";
            return std::nullopt;
        }
        const integer_class& stride =
            symcore::down_cast<symcore::Integer>(*step).as_integer_class();
        const bool upwards = stride.sign() > 0;

        // The clauses that bound the variable where it steps to: i < e or i <= e upwards,
        // e < i or e <= i downwards. Each e must fit the variable's type as well, or C compares
        // in another type than the bound's value.
        std::vector<symbolic::Expression> limits;
        std::vector<symbolic::Expression> lasts;
        symbolic::CNF clauses;
        try {
            clauses = symbolic::conjunctive_normal_form(loop.condition());
        } catch (const symbolic::CNFException&) {
        }
        for (const auto& clause : clauses) {
            if (clause.size() != 1) continue;
            const symbolic::Condition& literal = clause.front();
            const bool strict = symcore::is_a<symcore::StrictLessThan>(*literal);
            if (!strict && !symcore::is_a<symcore::LessThan>(*literal)) continue;
            const auto& relation = symcore::down_cast<symcore::Relational>(*literal);
            const symbolic::Expression& own = upwards ? relation.get_arg1() : relation.get_arg2();
            const symbolic::Expression& limit = upwards ? relation.get_arg2() : relation.get_arg1();
            if (!symbolic::eq(own, indvar) || symbolic::uses(limit, indvar)) continue;
            limits.push_back(limit);
            const symbolic::Expression one = upwards ? symbolic::one() : symbolic::integer(-1);
            lasts.push_back(strict ? symbolic::sub(limit, one) : limit);
        }
        if (lasts.empty()) {
            refusal = loop_name + " has no bound in the direction of its step";
            return std::nullopt;
        }
        symbolic::Expression last = lasts.front();
        for (std::size_t k = 1; k < lasts.size(); ++k) {
            last = upwards ? symbolic::min(last, lasts[k]) : symbolic::max(last, lasts[k]);
        }

        const std::optional<Range> start = values(loop.init());
        const std::optional<integer_class> final_value = extreme(last, upwards);
        bool bounded = start && final_value;
        bool fits = bounded && held->holds(start->lower) && held->holds(start->upper);
        for (const symbolic::Expression& limit : limits) {
            const std::optional<Range> range = values(limit);
            bounded = bounded && range;
            fits = fits && range && held->holds(range->lower) && held->holds(range->upper);
        }
        if (!bounded) {
            refusal = "the values of " + loop_name + " cannot be bounded";
            return std::nullopt;
        }
        // After the last iteration the variable takes one more step.
        if (!fits || !held->holds(*final_value + stride)) {
            refusal = loop_name + " reaches values its type " +
                      types::primitive_type_to_string(type.primitive_type()) + " cannot hold";
            return std::nullopt;
        }

        return upwards ? Range{start->lower, *final_value} : Range{*final_value, start->upper};
    }

    // The body with the loop's variable in range when that is known, else of no known range.
    std::string visit_inside(const scf::StructuredLoop& loop, const std::string& name,
                             const std::optional<Range>& inside) {
        const symbolic::Symbol indvar = loop.indvar();
        std::optional<symbolic::Assumption> outer;
        if (auto it = known_.find(indvar); it != known_.end()) outer = it->second;
        if (inside) {
            know(indvar, *inside);
        } else {
            known_.erase(indvar);
        }
        const bool nested = enclosing_.contains(name);
        enclosing_.insert(name);
        std::string reason = visit(loop.root());
        if (!nested) enclosing_.erase(name);
        known_.erase(indvar);
        if (outer) known_.insert_or_assign(indvar, *outer);
        return reason;
    }

    StructuredVELK& reply_;
    const CutoutSummary& cutout_;
    const std::set<const data_flow::Memlet*>& nest_formed_;
    analysis::AnalysisManager manager_;
    analysis::Users& users_;
    symbolic::AssumptionMap known_;
    const Range int64_ = *values_of(types::PrimitiveType::Int64);
    const Range int32_ = *values_of(types::PrimitiveType::Int32);
    const Range uint31_{integer_class(0), int32_.upper};
    // The variables of the loops around the one visited.
    std::set<std::string> enclosing_;
};

}  // namespace

std::string loop_refusal(StructuredVELK& reply, const CutoutSummary& cutout,
                         const std::set<const data_flow::Memlet*>& nest_formed) {
    return LoopWalk(reply, cutout, nest_formed).visit(reply.root());
}

}  // namespace velk::passes::rpc
