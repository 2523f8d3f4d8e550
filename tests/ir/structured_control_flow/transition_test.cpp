/*
 * Checks which assignments a transition accepts, in which order it reports faults, and how
 * replacing a symbol changes both sides of its assignments. The fixture's function holds one
 * container for each kind of type that matters, and transitions are built against its root without
 * being added to the tree. Validation tests go through one helper that expects either success or
 * an exact message. Replacement tests look only at the resulting map, so their symbols need no
 * containers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/transition.h"
#include "tree_fixture.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/scalar.h"

namespace velk {
namespace {

using namespace test_support;
using symbolic::symbol;
using types::PrimitiveType;
using types::Scalar;

class TransitionTest : public ::testing::Test {
protected:
    // Fills the table with integers of several widths, a bool, a double, an array, a pointer and
    // references. The name m is left out on purpose of the table, so cases can use it as an
    // unknown symbol.
    TransitionTest() {
        Scalar int32(PrimitiveType::Int32);
        Scalar dbl(PrimitiveType::Double);
        types::Pointer ptr(dbl);
        f.add_container("i", Scalar(PrimitiveType::Int64));
        f.add_container("u", Scalar(PrimitiveType::UInt128));
        f.add_container("b", Scalar(PrimitiveType::Bool));
        f.add_container("d", dbl);
        f.add_container("a", types::Array(dbl, symbolic::integer(10)));
        f.add_container("p", ptr);
        f.add_container("r", codegen::Reference(int32));
        f.add_container("rd", codegen::Reference(dbl));
        f.add_container("rp", codegen::Reference(ptr));
    }

    // An empty message means the assignments must be accepted. The transition gets id 1, which is
    // the number in messages such as "Symbol m in transition 1".
    void check(const sc::Assignments& assignments, const std::string& message) {
        sc::Transition t(1, DebugInfo(), f.root(), assignments);
        if (message.empty()) {
            EXPECT_NO_THROW(t.validate(f));
        } else {
            expect_invalid([&] { t.validate(f); }, message);
        }
    }

    TreeFunction f;
};

TEST_F(TransitionTest, SidesMustBeIntegerContainers) {
    auto s = [](const char* name) { return symbol(name); };
    auto one = symbolic::one();
    struct Case {
        const char* name;
        sc::Assignments assignments;
        std::string message;
    };
    // Rows with two faults fix the order of the checks. Null values are looked for across the
    // whole map first: d = 1 is faulty and sorts before i, yet the null value of i is reported.
    // After that the left side of an assignment is checked before its right side, so d = a
    // complains about d.
    const std::vector<Case> cases = {
        {"integer from integers", {{s("i"), symbolic::add(s("i"), s("u"))}}, ""},
        {"bool and reference to int", {{s("b"), one}, {s("r"), s("i")}}, ""},
        {"reads the null pointer", {{s("i"), symbolic::__nullptr__()}}, ""},
        // An address is no integer the analyses could follow.
        {"reads a pointer",
         {{s("i"), symbolic::add(s("p"), symbolic::__nullptr__())}},
         "Symbol p in transition 1 is not an integer: Pointer(Scalar(Double))"},
        {"lhs double", {{s("d"), one}}, "Assignment - LHS: must be integer type"},
        {"lhs reference to double", {{s("rd"), one}}, "Assignment - LHS: must be integer type"},
        {"lhs reference to pointer",
         {{s("rp"), one}},
         "Assignment - LHS: must be a reference to a scalar type"},
        {"lhs array",
         {{s("a"), one}},
         "Assignment - LHS: must be scalar type or a reference thereof"},
        {"lhs pointer",
         {{s("p"), one}},
         "Assignment - LHS: must be scalar type or a reference thereof"},
        {"lhs unknown", {{s("m"), one}},
         "Symbol m in transition 1 is not a container of the function"},
        {"rhs double", {{s("i"), s("d")}}, "Assignment - RHS: must evaluate to integer type"},
        {"rhs reference to double",
         {{s("i"), s("rd")}},
         "Assignment - RHS: must evaluate to integer type"},
        {"rhs reference to pointer",
         {{s("i"), s("rp")}},
         "Assignment - RHS: must be a reference to a scalar type"},
        {"rhs array",
         {{s("i"), s("a")}},
         "Assignment - RHS: must evaluate to integer or pointer type"},
        {"rhs unknown", {{s("i"), s("m")}},
         "Symbol m in transition 1 is not a container of the function"},
        {"left side before right side",
         {{s("d"), s("a")}},
         "Assignment - LHS: must be integer type"},
        {"empty value before any type",
         {{s("d"), one}, {s("i"), symbolic::Expression()}},
         "Transition: Assignments cannot have null expressions"},
        // Several faulty symbols: the one first in symbol order is reported, however the map
        // was filled.
        {"a before d",
         {{s("d"), one}, {s("a"), one}},
         "Assignment - LHS: must be scalar type or a reference thereof"},
        {"a before d, filled the other way",
         {{s("a"), one}, {s("d"), one}},
         "Assignment - LHS: must be scalar type or a reference thereof"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(c.assignments, c.message);
    }
}

TEST_F(TransitionTest, ConstructionAndAccess) {
    sc::Transition empty(4, DebugInfo("a.py", 1, 1, 1, 5), f.root());
    EXPECT_EQ(empty.element_id(), 4u);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
    // Comparing addresses shows that the transition refers to the root itself and not to a copy of
    // it.
    EXPECT_EQ(&empty.parent(), &f.root());

    sc::Assignments given = {{symbol("i"), symbolic::one()}};
    sc::Transition t(5, DebugInfo(), f.root(), given);
    // The transition keeps its own map, so emptying the one passed in leaves its single assignment
    // in place.
    given.clear();
    EXPECT_EQ(t.size(), 1u);
}

TEST_F(TransitionTest, ReplaceRenamesKeysAndValues) {
    auto i = symbol("i");
    auto j = symbol("j");
    auto k = symbol("k");
    auto one = symbolic::one();
    // The symbol i is a key and is also read by both values, so one replacement has to change keys
    // and values together.
    const sc::Assignments start = {{i, symbolic::add(i, one)}, {k, i}};
    auto value = [](const sc::Transition& t, const symbolic::Symbol& key) {
        return t.assignments().at(key);
    };

    sc::Transition renamed(1, DebugInfo(), f.root(), start);
    // The assignments i = i + 1 and k = i become j = j + 1 and k = j, still two entries.
    renamed.replace(i, j);
    EXPECT_EQ(renamed.size(), 2u);
    EXPECT_EQ(renamed.assignments().count(i), 0u);
    EXPECT_TRUE(symbolic::eq(value(renamed, j), symbolic::add(j, one)));
    EXPECT_TRUE(symbolic::eq(value(renamed, k), j));

    sc::Transition same(1, DebugInfo(), f.root(), start);
    // Replacing a symbol by itself must keep its entry. Storing under the new key and then erasing
    // the old one would lose it here, as both keys are the same.
    same.replace(i, i);
    EXPECT_TRUE(symbolic::eq(value(same, i), symbolic::add(i, one)));
    EXPECT_TRUE(symbolic::eq(value(same, k), i));

    // A number is no symbol: the key stays, the values change.
    sc::Transition numbered(1, DebugInfo(), f.root(), start);
    // The value i + 1 becomes 2 + 1 = 3 and the value of k becomes 2.
    numbered.replace(i, symbolic::integer(2));
    EXPECT_TRUE(symbolic::eq(value(numbered, i), symbolic::integer(3)));
    EXPECT_TRUE(symbolic::eq(value(numbered, k), symbolic::integer(2)));

    // Renaming onto an assigned symbol overwrites that assignment.
    sc::Transition merged(1, DebugInfo(), f.root(), start);
    // The entry k = i moves to key i and replaces i = i + 1, so a single entry i = i remains.
    merged.replace(k, i);
    EXPECT_EQ(merged.size(), 1u);
    EXPECT_TRUE(symbolic::eq(value(merged, i), i));
}

}  // namespace
}  // namespace velk
