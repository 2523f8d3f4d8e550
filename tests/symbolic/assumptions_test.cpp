/*
 * Tests the bounds and flags recorded for a symbol, and the map that keeps them per symbol. An
 * Assumption collects lower and upper bounds in two sets, and its effective bounds are computed
 * from those sets plus an optional tight bound, with the deprecated bounds kept apart. The later
 * tests turn to AssumptionMap: lookup by name first, then share(), after which copies read common
 * entries and record their own changes over them.
 */
#include "symbolic/assumptions.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "symbolic/expression_matchers.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk {
namespace symbolic {
namespace {

Expression P(const std::string& text) { return parse(text); }
Expression oo() { return symcore::infinity(); }
Expression minus_oo() { return symcore::negative_infinity(); }

// Missing plain bounds read as infinities, whereas a missing tight bound or map reads as a null
// expression, so those two need an is_null() test before use.
TEST(AssumptionTest, Defaults) {
    const Assumption a;
    EXPECT_EQ(a.symbol()->get_name(), "");
    EXPECT_SYM_EQ(a.lower_bound(), minus_oo());
    EXPECT_SYM_EQ(a.upper_bound(), oo());
    EXPECT_SYM_EQ(a.lower_bound_deprecated(), minus_oo());
    EXPECT_SYM_EQ(a.upper_bound_deprecated(), oo());
    EXPECT_TRUE(a.tight_lower_bound().is_null());
    EXPECT_TRUE(a.tight_upper_bound().is_null());
    EXPECT_TRUE(a.map().is_null());
    EXPECT_FALSE(a.constant());
    EXPECT_EQ(Assumption(symbol("n")).symbol()->get_name(), "n");
}

// Each row's bounds go into both sets, which shows how the two sides fold: lower bounds combine by
// max and upper bounds by min, since the strongest one holds. With 0 and n recorded, i is at least
// max(0, n) and at most min(0, n). A tight bound joins as one more operand instead of replacing
// the others.
TEST(AssumptionTest, EffectiveBounds) {
    const struct {
        std::vector<const char*> bounds;
        const char* tight;  // nullptr: none
        const char* lower;
        const char* upper;
    } cases[] = {
        {{"0", "n"}, nullptr, "max(0, n)", "min(0, n)"},
        {{}, "t", "t", "t"},
        {{"0"}, "t", "max(0, t)", "min(0, t)"},
        {{"0", "n"}, "t", "max(0, n, t)", "min(0, n, t)"},
    };
    for (const auto& c : cases) {
        // A fresh object per row, since bounds would otherwise pile up from one row to the next.
        Assumption a(symbol("i"));
        for (const char* b : c.bounds) {
            a.add_lower_bound(P(b));
            a.add_upper_bound(P(b));
        }
        if (c.tight) {
            a.tight_lower_bound(P(c.tight));
            a.tight_upper_bound(P(c.tight));
        }
        EXPECT_SYM_EQ(a.lower_bound(), P(c.lower));
        EXPECT_SYM_EQ(a.upper_bound(), P(c.upper));
    }

    // The legacy bounds take no part.
    Assumption a(symbol("i"));
    // Had these counted, the effective bounds would be 5 and 6 and not the infinities of an empty
    // set.
    a.lower_bound_deprecated(integer(5));
    a.upper_bound_deprecated(integer(6));
    EXPECT_SYM_EQ(a.lower_bound(), minus_oo());
    EXPECT_SYM_EQ(a.upper_bound(), oo());
}

TEST(AssumptionTest, BoundSetsAndFields) {
    Assumption a(symbol("i"));
    a.add_lower_bound(P("n + 1"));
    // Both spellings parse to one canonical sum, so the set keeps a single entry where a
    // comparison of the text would have counted two.
    a.add_lower_bound(P("1 + n"));
    EXPECT_EQ(a.lower_bounds().size(), 1u);
    EXPECT_TRUE(a.contains_lower_bound(P("n + 1")));
    EXPECT_FALSE(a.contains_upper_bound(P("n + 1")));
    // The two sets are separate: the bound was recorded as a lower one, so removing it from the
    // upper set reports false. The result tells whether something was taken out, hence true once
    // and then false.
    EXPECT_FALSE(a.remove_upper_bound(P("n + 1")));
    EXPECT_TRUE(a.remove_lower_bound(P("n + 1")));
    EXPECT_FALSE(a.remove_lower_bound(P("n + 1")));
    EXPECT_TRUE(a.lower_bounds().empty());

    a.constant(true);
    a.map(P("i + 1"));
    const Assumption copy = a;
    EXPECT_TRUE(copy.constant());
    EXPECT_SYM_EQ(copy.map(), P("i + 1"));
}

// create() seeds one bound on each side from the value range of the type and mirrors it in the
// deprecated fields. Int64 gets its exact limits, -2^63 and 2^63 - 1, but UInt64 is bounded above
// only by oo, as are the 128-bit kinds and pointers; Int128 is open below as well.
TEST(AssumptionTest, CreateFromType) {
    using types::PrimitiveType;
    const struct {
        PrimitiveType kind;
        const char* lower;
        const char* upper;
    } cases[] = {
        {PrimitiveType::Bool, "0", "1"},
        {PrimitiveType::Int8, "-128", "127"},
        {PrimitiveType::Int16, "-32768", "32767"},
        {PrimitiveType::Int32, "-2147483648", "2147483647"},
        {PrimitiveType::Int64, "-9223372036854775808", "9223372036854775807"},
        {PrimitiveType::Int128, "-oo", "oo"},
        {PrimitiveType::UInt8, "0", "255"},
        {PrimitiveType::UInt16, "0", "65535"},
        {PrimitiveType::UInt32, "0", "4294967295"},
        {PrimitiveType::UInt64, "0", "oo"},
        {PrimitiveType::UInt128, "0", "oo"},
    };
    auto check = [](const Assumption& a, const char* lower, const char* upper, const std::string& what) {
        EXPECT_EQ(a.symbol()->get_name(), "x") << what;
        // A failed ASSERT leaves only this lambda, so the remaining types are still checked. The
        // size checks must precede the begin() calls, because begin() of an empty set may not be
        // dereferenced.
        ASSERT_EQ(a.lower_bounds().size(), 1u) << what;
        ASSERT_EQ(a.upper_bounds().size(), 1u) << what;
        EXPECT_SYM_EQ(*a.lower_bounds().begin(), P(lower)) << what;
        EXPECT_SYM_EQ(*a.upper_bounds().begin(), P(upper)) << what;
        EXPECT_SYM_EQ(a.lower_bound_deprecated(), P(lower)) << what;
        EXPECT_SYM_EQ(a.upper_bound_deprecated(), P(upper)) << what;
        EXPECT_TRUE(a.tight_lower_bound().is_null()) << what;
        EXPECT_FALSE(a.constant()) << what;
    };
    for (const auto& c : cases) {
        check(Assumption::create(symbol("x"), types::Scalar(c.kind)), c.lower, c.upper,
              types::Scalar(c.kind).print());
    }
    check(Assumption::create(symbol("x"), types::Pointer()), "0", "oo", "opaque pointer");
    check(Assumption::create(symbol("x"), types::Pointer(types::Scalar(PrimitiveType::Double))), "0", "oo",
          "typed pointer");
}

// Floating-point, void, array and structure types are reported by an exception rather than by an
// unbounded assumption.
TEST(AssumptionTest, CreateRefusesOtherTypes) {
    using types::PrimitiveType;
    std::vector<std::unique_ptr<types::IType>> refused;
    for (auto kind : {PrimitiveType::Void, PrimitiveType::Half, PrimitiveType::BFloat, PrimitiveType::Float,
                      PrimitiveType::Double, PrimitiveType::X86_FP80, PrimitiveType::FP128,
                      PrimitiveType::PPC_FP128}) {
        refused.push_back(std::make_unique<types::Scalar>(kind));
    }
    refused.push_back(std::make_unique<types::Array>(types::Scalar(PrimitiveType::Int32), integer(4)));
    refused.push_back(std::make_unique<types::Structure>("S"));
    for (const auto& type : refused) {
        try {
            Assumption::create(symbol("x"), *type);
            // Reached only when create() returned normally; the loop then goes on to the next
            // type. An exception not derived from std::runtime_error passes the handler and fails
            // the test.
            ADD_FAILURE() << type->print() << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported type") << type->print();
        }
    }
}

// The entry is stored and looked up with symbols from separate calls, so the name has to decide.
// at() does not insert: after n and the subscripted m the size is 2, and k throws.
TEST(AssumptionTest, MapKeysMatchByName) {
    AssumptionMap map;
    map[symbol("n")].constant(true);
    EXPECT_TRUE(map.at(symbol("n")).constant());
    // Subscript of a missing symbol inserts a default assumption.
    EXPECT_SYM_EQ(map[symbol("m")].lower_bound(), minus_oo());
    EXPECT_EQ(map.size(), 2u);
    EXPECT_THROW(map.at(symbol("k")), std::out_of_range);
}

// A copy of a shared map reads the shared entries and changes its own alone: the original
// keeps every entry as it was, and each symbol is met once.
TEST(AssumptionTest, CopiesOfASharedMapChangeAlone) {
    AssumptionMap original;
    original[symbol("n")].constant(true);
    original[symbol("m")].add_upper_bound(P("9"));
    original.share();
    AssumptionMap copy = original;
    // A multiset, so that an entry met twice, once as shared and once as the copy's own, would
    // show up as a repeated name.
    const auto names = [](const AssumptionMap& map) {
        std::multiset<std::string> result;
        for (const auto& [key, value] : map) result.insert(key->get_name());
        return result;
    };

    EXPECT_EQ(copy.size(), 2u);
    // Reads n through the const overload while the copy has no entry of its own for it. The
    // non-const at() that follows hands out a reference for writing, and that write must land in
    // the copy alone.
    EXPECT_TRUE(std::as_const(copy).at(symbol("n")).constant());
    copy.at(symbol("n")).constant(false);
    copy.insert_or_assign(symbol("k"), Assumption(symbol("k")));
    // m exists only among the shared entries, yet it counts as present: nothing is inserted, and
    // the size goes from 2 to 3 through k alone.
    EXPECT_FALSE(copy.try_emplace(symbol("m"), Assumption(symbol("m"))).second);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(names(copy), (std::multiset<std::string>{"k", "m", "n"}));
    EXPECT_FALSE(std::as_const(copy).find(symbol("n"))->second.constant());
    // The shared entries still hold m for the original, so the copy has to hide it: both iteration
    // and at() must miss it from here on.
    EXPECT_EQ(copy.erase(symbol("m")), 1u);
    EXPECT_EQ(names(copy), (std::multiset<std::string>{"k", "n"}));
    EXPECT_THROW(std::as_const(copy).at(symbol("m")), std::out_of_range);

    EXPECT_EQ(names(original), (std::multiset<std::string>{"m", "n"}));
    EXPECT_TRUE(original.at(symbol("n")).constant());
    EXPECT_EQ(original.at(symbol("m")).upper_bounds().size(), 1u);
    EXPECT_FALSE(original.contains(symbol("k")));
}

// Two copies of one shared map differ only in their own entries and the shared entries the
// other hides; without a common layer every entry counts.
TEST(AssumptionTest, DifferencesOfCopiesPassOverTheirSharedEntries) {
    AssumptionMap original;
    for (const char* name : {"a", "b", "c"}) original[symbol(name)];
    original.share();
    AssumptionMap first = original;
    AssumptionMap second = original;
    first[symbol("a")].constant(true);
    first[symbol("d")];
    second[symbol("b")].constant(true);
    const auto differences = [&](const AssumptionMap& other) {
        std::multiset<std::string> names;
        first.visit_differences(other, [&](const Symbol& s, const Assumption&) { names.insert(s->get_name()); });
        return names;
    };
    // a and d are entries of first itself; b is reported because second has replaced the shared b
    // that first still sees; c is the shared entry in both and is skipped. An empty map has no
    // layer in common with first, so the four entries are visited.
    EXPECT_EQ(differences(second), (std::multiset<std::string>{"a", "b", "d"}));
    EXPECT_EQ(differences(AssumptionMap()), (std::multiset<std::string>{"a", "b", "c", "d"}));
}

} // namespace
} // namespace symbolic
} // namespace velk
