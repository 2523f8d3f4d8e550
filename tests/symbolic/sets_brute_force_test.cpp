// Every "disjoint", "subset" and "no intersection" answer on random small affine accesses is
// checked against the points the accesses touch, enumerated over small integer boxes.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "symbolic/expression_matchers.h"
#include "symbolic/maps.h"
#include "symbolic/sets.h"

namespace velk {
namespace symbolic {
namespace {

using Point = std::vector<long long>;
using Values = std::map<std::string, long long>;

// A loop-varying symbol: the values it takes and how its assumption describes them.
struct Dim {
    std::string name;
    long long lower;   // legacy lower bound
    long long upper;   // legacy upper bound
    long long start;   // first value
    long long step;    // 1, an upward step from a known start, or a downward step
    bool tight;        // the start is recorded as tight lower bound

    std::vector<long long> values() const {
        std::vector<long long> v;
        if (step > 0) {
            for (long long x = start; x <= upper; x += step) v.push_back(x);
        } else {
            for (long long x = start; x >= lower; x += step) v.push_back(x);
        }
        return v;
    }

    // What the assumption allows: more than the loop takes when it counts down.
    std::vector<long long> allowed() const {
        if (step > 0) return values();
        std::vector<long long> v;
        for (long long x = lower; x <= upper; ++x) v.push_back(x);
        return v;
    }
};

struct Side {
    std::vector<Dim> dims;
    Subset subset;
    AssumptionMap assumptions;
};

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // The row length of the round's flat indices s*x + j + c.
    void begin_round() { stride_ = pick(2, 4); }

    Dim dim(const std::string& name) {
        Dim d{name, pick(-3, 2), 0, 0, 1, false};
        d.upper = d.lower + pick(0, 5);
        d.start = d.lower;
        const int kind = pick(0, 9);
        if (kind >= 7) {
            // for (x = start; x <= upper; x += step), with its start known
            d.step = pick(2, 3);
            d.tight = kind == 9 || pick(0, 1);
            if (!d.tight) d.step = 1;  // an upward stride without a known start is plain
        } else if (kind == 6) {
            // for (x = upper; x >= lower; x -= 2): the legacy lower bound may lie below with
            // any residue, as a type minimum does.
            d.step = -2;
            d.start = d.upper;
            d.lower -= pick(0, 1);
        }
        return d;
    }

    // a*x + b*y + c, s*x + y + c, N*x + y + c, N + c, c or max(x, c).
    Expression entry(const std::vector<Dim>& dims) {
        const Expression x = symbol(dims[pick(0, int(dims.size()) - 1)].name);
        const Expression y = symbol(dims[pick(0, int(dims.size()) - 1)].name);
        const Expression c = integer(pick(-4, 4));
        switch (pick(0, 7)) {
            case 0:
            case 1:
                return symbolic::add(symbolic::add(symbolic::mul(integer(pick(-3, 3)), x),
                                                   symbolic::mul(integer(pick(-3, 3)), y)), c);
            case 2:
            case 3: return symbolic::add(symbolic::add(symbolic::mul(integer(stride_), x), symbol("j")), c);
            case 4: return symbolic::add(symbolic::add(symbolic::mul(symbol("N"), x), y), c);
            case 5: return symbolic::add(symbol("N"), c);
            case 6: return c;
            default: return symbolic::max(x, c);
        }
    }

    // Dimensions named as given, a shared constant N in [n_lo, n_hi].
    Side side(const std::vector<std::string>& names, std::size_t length, long long n_lo, long long n_hi) {
        Side s;
        for (const auto& n : names) s.dims.push_back(dim(n));
        if (pick(0, 1)) {
            // j within a row, or reaching one past it.
            Dim& j = s.dims.back();
            j = Dim{j.name, pick(0, 1), 0, 0, 1, false};
            j.upper = stride_ - 1 + pick(0, 1);
            j.start = j.lower;
        }
        for (std::size_t k = 0; k < length; ++k) s.subset.push_back(entry(s.dims));
        for (const auto& d : s.dims) {
            Assumption a(symbol(d.name));
            a.lower_bound_deprecated(integer(d.lower));
            a.upper_bound_deprecated(integer(d.upper));
            if (d.step != 1) {
                a.map(symbolic::add(symbol(d.name), integer(d.step)));
                if (d.tight) a.tight_lower_bound(integer(d.start));
            }
            s.assumptions.insert_or_assign(symbol(d.name), a);
        }
        Assumption n(symbol("N"));
        n.lower_bound_deprecated(integer(n_lo));
        n.upper_bound_deprecated(integer(n_hi));
        n.constant(true);
        s.assumptions.insert_or_assign(symbol("N"), n);
        return s;
    }

    // The same accesses over boxes that may be larger, so coverage holds often.
    Side widened(const Side& a) {
        Side b = a;
        for (auto& d : b.dims) {
            if (d.step != 1) continue;
            d.lower -= pick(0, 1);
            d.upper += pick(0, 1);
            d.start = d.lower;
            Assumption& assumption = b.assumptions.at(symbol(d.name));
            assumption.lower_bound_deprecated(integer(d.lower));
            assumption.upper_bound_deprecated(integer(d.upper));
        }
        return b;
    }

private:
    std::mt19937 rng_;
    int stride_ = 2;
};

long long evaluate(const Expression& e, const Values& values) {
    symcore::map_basic_basic replacements;
    for (const auto& [name, v] : values) replacements[symbol(name)] = integer(v);
    const Expression r = symcore::subs(e, replacements);
    EXPECT_TRUE(symcore::is_a<symcore::Integer>(*r)) << testing::text(e);
    return symcore::down_cast<symcore::Integer>(*r).as_int();
}

// Every valuation of the side's dimensions with its point.
void enumerate(const Side& s, std::size_t k, Values& values, long long n,
               const std::function<void(const Values&, const Point&)>& visit, bool allowed = false) {
    if (k == s.dims.size()) {
        values["N"] = n;
        Point p;
        for (const auto& e : s.subset) p.push_back(evaluate(e, values));
        visit(values, p);
        return;
    }
    for (long long v : allowed ? s.dims[k].allowed() : s.dims[k].values()) {
        values[s.dims[k].name] = v;
        enumerate(s, k + 1, values, n, visit, allowed);
    }
}

// The points the loops touch, or with allowed every point the assumptions admit.
std::set<Point> points(const Side& s, long long n, bool allowed = false) {
    std::set<Point> result;
    Values values;
    enumerate(s, 0, values, n, [&](const Values&, const Point& p) { result.insert(p); }, allowed);
    return result;
}

std::string describe(const Side& a, const Side& b) {
    std::string text;
    for (const Side* s : {&a, &b}) {
        text += "[";
        for (const auto& e : s->subset) text += testing::text(e) + "; ";
        text += "] with ";
        for (const auto& d : s->dims) {
            text += d.name + " from " + std::to_string(d.start) + " by " + std::to_string(d.step) + " in [" +
                    std::to_string(d.lower) + ", " + std::to_string(d.upper) + "]" + (d.tight ? " tight" : "") +
                    "; ";
        }
        text += "\n";
    }
    return text;
}

TEST(SetsBruteForceTest, SubsetAndDisjointAnswersHoldOnEveryPoint) {
    Generator gen(20240615);
    int disjoint = 0;
    int subset = 0;
    for (int round = 0; round < 1000; ++round) {
        gen.begin_round();
        const long long n_lo = gen.pick(1, 4);
        const long long n_hi = n_lo + gen.pick(0, 1);
        const std::size_t length = gen.pick(1, 2);
        // Same names on both sides, each side with its own boxes.
        const Side a = gen.side({"i", "j"}, length, n_lo, n_hi);
        Side b = gen.side({"i", "j"}, gen.pick(0, 9) ? length : 3 - length, n_lo, n_hi);
        if (gen.pick(0, 2) == 0) b = gen.widened(a);
        const bool claims_disjoint = is_disjoint(a.subset, b.subset, a.assumptions, b.assumptions);
        const bool claims_subset = is_subset(a.subset, b.subset, a.assumptions, b.assumptions);
        disjoint += claims_disjoint;
        subset += claims_subset;
        for (long long n = n_lo; n <= n_hi; ++n) {
            const auto pa = points(a, n);
            const auto pb = points(b, n);
            const auto covering = points(b, n, true);
            if (claims_disjoint) {
                for (const auto& p : pa) ASSERT_FALSE(pb.count(p)) << "disjoint, N = " << n << "\n" << describe(a, b);
            }
            if (claims_subset) {
                for (const auto& p : pa) ASSERT_TRUE(covering.count(p)) << "subset, N = " << n << "\n" << describe(a, b);
            }
        }
    }
    // The check means something only if the tests say yes often enough.
    std::cout << "disjoint " << disjoint << ", subset " << subset << " of 1000\n";
    EXPECT_GT(disjoint, 60);
    EXPECT_GT(subset, 60);
}

TEST(SetsBruteForceTest, NoIntersectionAcrossIterationsHoldsOnEveryPoint) {
    Generator gen(7);
    int disjoint = 0;
    for (int round = 0; round < 1000; ++round) {
        gen.begin_round();
        const long long n_lo = gen.pick(1, 4);
        const long long n_hi = n_lo + gen.pick(0, 1);
        const std::size_t length = gen.pick(1, 2);
        // One loop body: the same boxes for both accesses; i is the loop, j a nested one.
        Side a = gen.side({"i", "j"}, length, n_lo, n_hi);
        Side b = a;
        b.subset.clear();
        for (std::size_t k = 0; k < length; ++k) b.subset.push_back(gen.entry(b.dims));
        if (gen.pick(0, 3) == 0) b.subset = a.subset;
        const bool claims = !maps::intersects(a.subset, b.subset, symbol("i"), a.assumptions, b.assumptions);
        disjoint += claims;
        if (!claims) continue;
        for (long long n = n_lo; n <= n_hi; ++n) {
            std::vector<std::pair<long long, Point>> pa;
            std::vector<std::pair<long long, Point>> pb;
            Values values;
            enumerate(a, 0, values, n, [&](const Values& v, const Point& p) { pa.emplace_back(v.at("i"), p); });
            enumerate(b, 0, values, n, [&](const Values& v, const Point& p) { pb.emplace_back(v.at("i"), p); });
            for (const auto& [ia, p] : pa) {
                for (const auto& [ib, q] : pb) {
                    ASSERT_FALSE(ia != ib && p == q)
                        << "no intersection, N = " << n << ", i = " << ia << " and " << ib << "\n" << describe(a, b);
                }
            }
        }
    }
    std::cout << "no intersection " << disjoint << " of 1000\n";
    EXPECT_GT(disjoint, 60);
}

} // namespace
} // namespace symbolic
} // namespace velk
