#include "symbolic/extreme_values.h"

#include <utility>
#include <vector>

#include "symbolic/special_functions.h"

namespace velk {
namespace symbolic {

std::uint64_t MAX_DEPTH = 100;

namespace {

// A product of more factors has more than 2^16 corners; such a product is no index
// expression, and giving no bound keeps the walk bounded.
constexpr std::size_t kMaxCornerFactors = 16;

enum class Family { Legacy, Sets };

// One bound request: the walk keeps the (symbol, direction) pairs of the current path, so a
// cycle among the assumptions ends at its first repetition instead of at MAX_DEPTH, which
// with two or more bounds per symbol would take exponentially many calls to reach.
class BoundWalk {
public:
    BoundWalk(const SymbolSet& parameters, const AssumptionMap& assumptions, Family family, bool tight)
        : parameters_(parameters), assumptions_(assumptions), family_(family), tight_(tight) {}

    Expression bound(const Expression& e, std::uint64_t depth, bool upper);

private:
    Expression symbol_bound(const Symbol& s, std::uint64_t depth, bool upper);
    Expression product_bound(const symcore::vec_basic& factors, std::uint64_t depth, bool upper);
    bool on_path(const Symbol& s, bool upper) const;

    const SymbolSet& parameters_;
    const AssumptionMap& assumptions_;
    Family family_;
    bool tight_;
    std::vector<std::pair<Symbol, bool>> path_;
};

bool BoundWalk::on_path(const Symbol& s, bool upper) const {
    for (const auto& [symbol, direction] : path_) {
        if (direction == upper && symbolic::eq(symbol, s)) return true;
    }
    return false;
}

Expression fold(const Expression& a, const Expression& b, bool upper) {
    return upper ? symbolic::max(a, b) : symbolic::min(a, b);
}

Expression BoundWalk::bound(const Expression& e, std::uint64_t depth, bool upper) {
    if (e.is_null() || depth > MAX_DEPTH) return Expression();
    const symcore::Basic& node = *e;

    if (symcore::is_a<symcore::NaN>(node)) return Expression();
    if (symcore::is_a<symcore::Infty>(node)) {
        const auto& inf = symcore::down_cast<symcore::Infty>(node);
        if (family_ == Family::Sets || inf.is_complex_infinity()) return Expression();
        return e;
    }
    if (symcore::is_a<symcore::Integer>(node)) return e;

    if (symcore::is_a<symcore::Symbol>(node)) {
        const Symbol s = symcore::rcp_static_cast<const symcore::Symbol>(e);
        if (parameters_.count(s)) return e;
        return symbol_bound(s, depth, upper);
    }

    if (symcore::is_a<symcore::FunctionSymbol>(node)) {
        // Known by name: a rebuilt zext_i64 is a plain function symbol of that name.
        const auto& f = symcore::down_cast<symcore::FunctionSymbol>(node);
        if (f.get_name() != "zext_i64" || f.get_vec().size() != 1) return Expression();
        const Expression b = bound(f.get_vec()[0], depth + 1, upper);
        return b.is_null() ? b : symbolic::zext_i64(b);
    }

    if (symcore::is_a<symcore::Max>(node) || symcore::is_a<symcore::Min>(node)) {
        // An upper bound of a Min (a lower bound of a Max) is that of any one argument, so the
        // least (greatest) of those known; otherwise every argument needs one and the greatest
        // (least) is taken. A tile's min(N - 1, tile + 3) is bounded by N - 1 even where the
        // tile variable has no bound of its own
        // (extreme_values_test: "MinAndMaxTakeTheTightestSide").
        const bool either = symcore::is_a<symcore::Min>(node) == upper;
        Expression result;
        for (const auto& arg : node.get_args()) {
            const Expression b = bound(arg, depth + 1, upper);
            if (b.is_null()) {
                if (either) continue;
                return b;
            }
            result = result.is_null() ? b : fold(result, b, either ? !upper : upper);
        }
        return result;
    }

    if (symcore::is_a<symcore::Mul>(node)) return product_bound(node.get_args(), depth, upper);

    if (symcore::is_a<symcore::Add>(node)) {
        Expression result;
        for (const auto& term : node.get_args()) {
            const Expression b = bound(term, depth + 1, upper);
            if (b.is_null()) return b;
            result = result.is_null() ? b : symbolic::add(result, b);
        }
        return result;
    }

    return Expression();
}

Expression BoundWalk::product_bound(const symcore::vec_basic& factors, std::uint64_t depth, bool upper) {
    const std::size_t n = factors.size();
    if (n == 0 || n > kMaxCornerFactors) return Expression();
    std::vector<std::pair<Expression, Expression>> ranges;
    ranges.reserve(n);
    for (const auto& f : factors) {
        Expression lower = bound(f, depth + 1, false);
        if (lower.is_null()) return lower;
        Expression upper_bound = bound(f, depth + 1, true);
        if (upper_bound.is_null()) return upper_bound;
        ranges.emplace_back(std::move(lower), std::move(upper_bound));
    }
    // Whatever the signs, the extreme product lies on a corner of the factors' box.
    Expression result;
    for (std::size_t k = 0; k < (std::size_t{1} << n); ++k) {
        Expression corner = symbolic::one();
        for (std::size_t i = 0; i < n; ++i) {
            corner = symbolic::mul(corner, (k >> i) & 1 ? ranges[i].second : ranges[i].first);
        }
        result = result.is_null() ? corner : fold(result, corner, upper);
    }
    return result;
}

Expression BoundWalk::symbol_bound(const Symbol& s, std::uint64_t depth, bool upper) {
    const auto it = assumptions_.find(s);
    if (it == assumptions_.end() || on_path(s, upper)) return Expression();
    const Assumption& a = it->second;

    path_.emplace_back(s, upper);
    Expression result;
    if (family_ == Family::Legacy) {
        result = bound(upper ? a.upper_bound_deprecated() : a.lower_bound_deprecated(), depth + 1, upper);
    } else if (tight_) {
        result = bound(upper ? a.tight_upper_bound() : a.tight_lower_bound(), depth + 1, upper);
    } else {
        // Every member holds, so the tightest member bound is the bound; members without
        // one are skipped.
        for (const auto& member : upper ? a.upper_bounds() : a.lower_bounds()) {
            const Expression b = bound(member, depth + 1, upper);
            if (b.is_null()) continue;
            result = result.is_null() ? b : fold(result, b, !upper);
        }
    }
    path_.pop_back();
    return result;
}

} // namespace

Expression minimum(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                   std::uint64_t depth) {
    return BoundWalk(parameters, assumptions, Family::Legacy, false).bound(e, depth, false);
}

Expression minimum(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions) {
    return minimum(e, parameters, assumptions, 0);
}

Expression maximum(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                   std::uint64_t depth) {
    return BoundWalk(parameters, assumptions, Family::Legacy, false).bound(e, depth, true);
}

Expression maximum(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions) {
    return maximum(e, parameters, assumptions, 0);
}

Expression minimum_new(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                       std::uint64_t depth, bool tight) {
    return BoundWalk(parameters, assumptions, Family::Sets, tight).bound(e, depth, false);
}

Expression minimum_new(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                       bool tight) {
    return minimum_new(e, parameters, assumptions, 0, tight);
}

Expression maximum_new(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                       std::uint64_t depth, bool tight) {
    return BoundWalk(parameters, assumptions, Family::Sets, tight).bound(e, depth, true);
}

Expression maximum_new(const Expression& e, const SymbolSet& parameters, const AssumptionMap& assumptions,
                       bool tight) {
    return maximum_new(e, parameters, assumptions, 0, tight);
}

} // namespace symbolic
} // namespace velk
