/*
 * Exercises the builder operations that work on a function as a whole: element ids, container
 * names and kinds, renames, type changes, free names, structures and the return type. Each test
 * drives a small concrete builder and then reads the function's tables back to see the result.
 * Refusals mostly go through one helper that takes a snapshot before the call, compares the exact
 * message and then checks that the snapshot still matches. The messages also fix the order of the
 * checks, since an input that breaks two rules must report the one tested first.
 */
#include "builder/function_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ir/exceptions.h"
#include "ir/function_fixture.h"
#include "types/pointer.h"

namespace velk::builder {
namespace {

using test_support::TestFunction;
using types::PrimitiveType;
using types::Scalar;

// The base operations on the smallest concrete function.
class TestBuilder : public FunctionBuilder {
public:
    // The base declares this accessor const yet it hands out a mutable function, so the member it
    // returns has to be mutable.
    Function& function() const override { return function_; }
    mutable TestFunction function_;
};

// Everything a failed operation must leave alone.
struct Snapshot {
    // Arguments and externals are copied, so later changes to the function cannot reach the
    // snapshot. Of the assumptions only the number is kept: a lost or added entry shows up, a
    // changed bound does not.
    explicit Snapshot(const Function& f)
        : counter(f.element_counter()),
          arguments(f.arguments()),
          externals(f.externals()),
          assumptions(f.assumptions().size()) {
        // Types are kept as printed text, which compares by content and stays valid even if the
        // operation destroys the type object.
        for (const auto& [name, type] : f.containers())
            containers.emplace_back(name, type->print());
    }
    // Compares member by member, and the vectors in order, so a container or argument that merely
    // moved counts as a change.
    bool operator==(const Snapshot&) const = default;

    // Shows whether a refused operation has already drawn an element id.
    std::uint64_t counter;
    std::vector<std::string> arguments;
    std::vector<std::string> externals;
    std::size_t assumptions;
    std::vector<std::pair<std::string, std::string>> containers; // in table order
};

// Names come back in table order, which lets the tests check positions as well as presence.
std::vector<std::string> container_names(const Function& f) {
    std::vector<std::string> names;
    for (const auto& entry : f.containers()) names.push_back(entry.first);
    return names;
}

// The operation is a callable without parameters, run exactly once. Exceptions of other types are
// not caught here and fail the calling test.
template <typename Operation>
void expect_refused(const TestBuilder& builder, Operation operation, const std::string& message) {
    Snapshot before(builder.function());
    try {
        operation();
        // FAIL returns from the function at once, so it needs a void return type, and the snapshot
        // comparison below is skipped when nothing was thrown.
        FAIL() << "expected: " << message;
    } catch (const InvalidVELKException& e) {
        EXPECT_EQ(e.what(), message);
    }
    EXPECT_TRUE(Snapshot(builder.function()) == before) << message;
}

// The counter holds the last id given out and is raised before it is returned: after setting it to
// 41 the next id is 42, and the counter then reads 42 too.
TEST(FunctionBuilderTest, ElementIdsCountFromOneAndFollowTheCounter) {
    TestBuilder builder;
    EXPECT_EQ(builder.new_element_id(), 1u);
    EXPECT_EQ(builder.new_element_id(), 2u);
    builder.set_element_counter(41);
    EXPECT_EQ(builder.new_element_id(), 42u);
    EXPECT_EQ(builder.function().element_counter(), 42u);
}

TEST(FunctionBuilderTest, CheckNameReportsTheFirstRefusedCharacterOfTheTable) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"a.b", "dot"},
        {"a b", "space"},
        {"a(b", "parenthesis"},
        {"f(x)", "parenthesis"},
        {"a)", "parenthesis"},
        {"a[", "bracket"},
        {"a]", "bracket"},
        {"*p", "star"},
        {"&a", "ampersand"},
        {"a!", "bang"},
        {"~a", "tilde"},
        {"a`", "backtick"},
        {"a\"", "quote"},
        {"a'", "single quote"},
        {"a;", "semicolon"},
        {"a:", "colon"},
        {"a,b", "comma"},
        {"a=b", "equal sign"},
        {"a+b", "plus sign"},
        {"a-b", "minus sign"},
        {"a/b", "slash"},
        {"a%b", "percent sign"},
        {"a^b", "caret"},
        {"a|b", "pipe"},
        // The table order decides, not the position in the name.
        {"a b.c", "dot"},
        {"|x;", "semicolon"},
    };
    for (const auto& [name, word] : refused) {
        try {
            check_name(name);
            // ADD_FAILURE records the failure and carries on, so one accepted name does not hide
            // the results for the rest of the table.
            ADD_FAILURE() << name << " passed";
        } catch (const InvalidVELKException& e) {
            EXPECT_EQ(e.what(), "Container name " + name + " contains a " + word);
        }
    }
    // Past the table, a name is an ASCII identifier; the empty name passes.
    for (const std::string name :
         {"a<b>#1", "_x$y@z?{}\\", "\xc3\xa9t\xc3\xa9", "1a", "a?", "@"}) {
        // None of these names holds a character from the table above, so they reach the identifier
        // check. A digit is refused only in first place: 1a fails here, while a1 passes below.
        try {
            check_name(name);
            ADD_FAILURE() << name << " passed";
        } catch (const InvalidVELKException& e) {
            EXPECT_EQ(e.what(), "Container name " + name + " is not a plain identifier");
        }
    }
    for (const std::string name : {"", "_", "a1", "_x_Y9"}) {
        EXPECT_NO_THROW(check_name(name)) << name;
    }
}

TEST(FunctionBuilderTest, AddContainerKindsLinkageAndAssumptions) {
    TestBuilder builder;
    const Function& f = builder.function();
    // The third argument marks a function argument and the fourth an external. The type passed in
    // is a temporary that is gone after this statement, so the returned reference has to be to the
    // function's own copy.
    const types::IType& stored = builder.add_container("N", Scalar(PrimitiveType::Int64), true);
    builder.add_container("x", Scalar(PrimitiveType::Double));
    builder.add_container("p", types::Pointer(Scalar(PrimitiveType::Double)));
    builder.add_container("e", Scalar(PrimitiveType::Int32), false, true);
    builder.add_container("M", Scalar(PrimitiveType::Int64), true);
    builder.add_external("g", Scalar(PrimitiveType::Int64), LinkageType_Internal);

    EXPECT_EQ(&stored, &f.type("N"));
    // Arguments are listed in the order they were added, whatever other containers came in
    // between.
    EXPECT_EQ(f.arguments(), (std::vector<std::string>{"N", "M"}));
    EXPECT_EQ(f.externals(), (std::vector<std::string>{"e", "g"}));
    // The external flag of add_container implies external linkage, while add_external stores the
    // linkage it is given.
    EXPECT_EQ(f.linkage_type("e"), LinkageType_External);
    EXPECT_EQ(f.linkage_type("g"), LinkageType_Internal);
    EXPECT_TRUE(f.is_transient("x"));

    // Integer and pointer containers get an assumption when added through add_container,
    // floating-point ones such as x do not. A pointer starts with the lower bound 0.
    EXPECT_TRUE(f.has_assumption(symbolic::symbol("N")));
    EXPECT_TRUE(f.has_assumption(symbolic::symbol("p")));
    EXPECT_TRUE(f.has_assumption(symbolic::symbol("e")));
    EXPECT_FALSE(f.has_assumption(symbolic::symbol("x")));
    EXPECT_FALSE(f.has_assumption(symbolic::symbol("g"))); // externals added directly get none
    EXPECT_TRUE(symbolic::eq(f.assumption(symbolic::symbol("p")).lower_bound(), symbolic::zero()));
}

TEST(FunctionBuilderTest, AddContainerKeepsAnExistingAssumption) {
    TestBuilder builder;
    // A removed pointer leaves its assumption (lower bound 0, no upper bound) behind.
    builder.add_container("i", types::Pointer());
    builder.remove_container("i");
    builder.add_container("i", Scalar(PrimitiveType::Int8));
    // 0 and infinity are the values the pointer left behind, so finding them under the Int8
    // container shows that the second add did not overwrite the entry.
    const auto& assumption = builder.function().assumption(symbolic::symbol("i"));
    EXPECT_TRUE(symbolic::eq(assumption.lower_bound(), symbolic::zero()));
    EXPECT_TRUE(symbolic::eq(assumption.upper_bound(), symcore::infinity()));
}

TEST(FunctionBuilderTest, AddContainerFailuresLeaveTheFunctionUnchanged) {
    TestBuilder builder;
    builder.add_container("A", Scalar(PrimitiveType::Float), true);

    // Both flags are refused before the name is looked at.
    expect_refused(
        builder, [&] { builder.add_container("a.b", Scalar(PrimitiveType::Int8), true, true); },
        "Container a.b cannot be both an argument and an external");
    // This call breaks two rules, as A also exists already; the message about the flags wins.
    expect_refused(
        builder, [&] { builder.add_container("A", Scalar(PrimitiveType::Int8), true, true); },
        "Container A cannot be both an argument and an external");
    expect_refused(
        builder, [&] { builder.add_container("a-b", Scalar(PrimitiveType::Int8)); },
        "Container name a-b contains a minus sign");
    // The argument flag matters here: if the name were appended to the arguments before the
    // duplicate check, the snapshot would see A twice.
    expect_refused(
        builder, [&] { builder.add_container("A", Scalar(PrimitiveType::Int8), true); },
        "Container A already exists");
    expect_refused(
        builder,
        [&] { builder.add_external("A", Scalar(PrimitiveType::Int8), LinkageType_External); },
        "Container A already exists");
    expect_refused(
        builder,
        [&] { builder.add_external("x y", Scalar(PrimitiveType::Int8), LinkageType_External); },
        "Container name x y contains a space");
    // Expression text would read these as something else, whatever the container's type.
    const std::pair<std::string, std::string> reader_words[] = {
        {"null", "is a reserved symbol"}, {"__tovan_nullptr", "is a reserved symbol"},
        {"oo", "is a constant"}, {"True", "is a constant"}, {"max", "is a function"}};
    // Double containers get no assumption, so the refusal has to come from the name check and not
    // from building an assumption's symbol.
    for (const auto& [name, what] : reader_words) {
        expect_refused(
            builder, [&] { builder.add_container(name, Scalar(PrimitiveType::Double)); },
            "Container name " + name + " " + what + " of the expression reader");
    }
    // Generated code declares these itself.
    expect_refused(
        builder,
        [&] { builder.add_external("__capture_ctx", types::Pointer(), LinkageType_External); },
        "Container name __capture_ctx is reserved for generated code");
    // The preprocessor would replace a macro of the generated code's headers.
    expect_refused(
        builder, [&] { builder.add_container("NULL", Scalar(PrimitiveType::Int64), true); },
        "Container name NULL is a macro of the generated code's headers");
    // Generated code cannot declare a variable by a keyword's name.
    for (const char* keyword : {"while", "int", "class", "and", "not", "xor", "nullptr"}) {
        // Both ways of adding an external are tried, since each has to apply the keyword rule
        // itself or through a shared check.
        expect_refused(
            builder, [&] { builder.add_container(keyword, types::Pointer(), false, true); },
            std::string("Container name ") + keyword + " is a C or C++ keyword");
        expect_refused(
            builder,
            [&] { builder.add_external(keyword, types::Pointer(), LinkageType_External); },
            std::string("Container name ") + keyword + " is a C or C++ keyword");
    }
    EXPECT_FALSE(builder.function().exists("NULL"));
    EXPECT_EQ(builder.function().arguments(), std::vector<std::string>{"A"});
}

TEST(FunctionBuilderTest, RemoveContainer) {
    TestBuilder builder;
    const Function& f = builder.function();
    builder.add_container("n", Scalar(PrimitiveType::Int32));
    builder.add_container("p", types::Pointer(Scalar(PrimitiveType::Float)));
    builder.add_container("a", Scalar(PrimitiveType::Int32), true);
    builder.add_external("e", Scalar(PrimitiveType::Int32), LinkageType_External);

    // Only transient containers can be removed; arguments and externals are both refused with the
    // same message.
    expect_refused(
        builder, [&] { builder.remove_container("a"); }, "Container a is not transient");
    expect_refused(
        builder, [&] { builder.remove_container("e"); }, "Container e is not transient");
    expect_refused(
        builder, [&] { builder.remove_container("q"); }, "Container q does not exist");

    builder.remove_container("n");
    builder.remove_container("p");
    builder.add_container("n", Scalar(PrimitiveType::Int64));
    // Removal closes the gap and a name added again goes to the end: n, p, a, e becomes a, e and
    // then a, e, n.
    EXPECT_EQ(container_names(f), (std::vector<std::string>{"a", "e", "n"}));
    builder.remove_container("n");
    EXPECT_FALSE(f.exists("n"));
    EXPECT_FALSE(f.exists("p"));
    // Removing an integer container drops its assumption, so a later container of that name starts
    // with a new one.
    EXPECT_FALSE(f.has_assumption(symbolic::symbol("n")));
    EXPECT_TRUE(f.has_assumption(symbolic::symbol("p"))); // pointers keep theirs
}

TEST(FunctionBuilderTest, RenameKeepsPositionLinkageAndAssumption) {
    TestBuilder builder;
    const Function& f = builder.function();
    builder.add_container("x", Scalar(PrimitiveType::Double), true);
    builder.add_container("a", Scalar(PrimitiveType::Int32), true);
    builder.add_container("y", Scalar(PrimitiveType::Double), true);
    builder.add_external("e", Scalar(PrimitiveType::Int8), LinkageType_Internal);

    // Several fields get values of their own here, so that a rename which rebuilt the assumption
    // from the type, instead of moving it, would be noticed.
    auto& assumption = builder.function_.assumption(symbolic::symbol("a"));
    assumption.tight_lower_bound(symbolic::integer(3));
    assumption.tight_upper_bound(symbolic::symbol("N"));
    assumption.add_upper_bound(symbolic::symbol("M"));
    assumption.constant(true);
    assumption.map(symbolic::add(symbolic::symbol("a"), symbolic::one()));

    builder.rename_container("a", "b");
    // The renamed argument sits between two others on purpose: removing and appending it would
    // give x, y, b, which changes the function's signature.
    EXPECT_EQ(f.arguments(), (std::vector<std::string>{"x", "b", "y"}));
    EXPECT_TRUE(f.is_argument("b"));
    EXPECT_FALSE(f.is_argument("a"));
    EXPECT_FALSE(f.is_transient("b"));
    EXPECT_EQ(container_names(f), (std::vector<std::string>{"x", "b", "y", "e"}));
    EXPECT_FALSE(f.exists("a"));
    EXPECT_EQ(f.type("b"), Scalar(PrimitiveType::Int32));
    EXPECT_FALSE(f.has_assumption(symbolic::symbol("a")));
    const auto& moved = f.assumption(symbolic::symbol("b"));
    EXPECT_TRUE(symbolic::eq(moved.symbol(), symbolic::symbol("b")));
    EXPECT_TRUE(symbolic::eq(moved.tight_lower_bound(), symbolic::integer(3)));
    EXPECT_TRUE(symbolic::eq(moved.tight_upper_bound(), symbolic::symbol("N")));
    // This is the smallest Int32 value, which came with the container's type and not from the
    // settings above; it has to survive the move as well.
    EXPECT_TRUE(symbolic::eq(moved.lower_bound_deprecated(), symbolic::integer(-2147483648LL)));
    EXPECT_EQ(moved.upper_bounds().size(), 2u);
    EXPECT_TRUE(moved.contains_upper_bound(symbolic::symbol("M")));
    EXPECT_TRUE(moved.constant());
    // Only the assumption's own symbol changes. Expressions stored inside it are not rewritten, so
    // the map still reads a + 1 after a became b.
    EXPECT_TRUE(symbolic::eq(moved.map(), symbolic::add(symbolic::symbol("a"), symbolic::one())));

    builder.rename_container("e", "f");
    EXPECT_EQ(f.externals(), std::vector<std::string>{"f"});
    EXPECT_TRUE(f.is_external("f"));
    EXPECT_FALSE(f.is_external("e"));
    EXPECT_FALSE(f.is_argument("f"));
    EXPECT_EQ(container_names(f), (std::vector<std::string>{"x", "b", "y", "f"}));
    // Linkage is looked up by name, so it has to move along with the container; asking for the old
    // name throws.
    EXPECT_EQ(f.linkage_type("f"), LinkageType_Internal);
    EXPECT_THROW(f.linkage_type("e"), InvalidVELKException);
}

TEST(FunctionBuilderTest, RenameRefusals) {
    TestBuilder builder;
    builder.add_container("i", Scalar(PrimitiveType::Int32), true);
    builder.add_container("A", types::Pointer(Scalar(PrimitiveType::Double)), true);

    expect_refused(
        builder, [&] { builder.rename_container("z", "w"); }, "Container z does not exist");
    // Taking a used name would destroy that container's type.
    expect_refused(
        builder, [&] { builder.rename_container("i", "A"); }, "Container A already exists");
    // The assumption cannot move to a reserved name; the rename must not half happen.
    expect_refused(
        builder, [&] { builder.rename_container("i", "null"); }, "null is not a valid symbol");

    Snapshot before(builder.function());
    // Renaming a container to itself is accepted and changes nothing, although the name is already
    // taken. The assumption is checked by name as well, because the snapshot only counts them.
    builder.rename_container("i", "i");
    EXPECT_TRUE(Snapshot(builder.function()) == before);
    EXPECT_TRUE(builder.function().has_assumption(symbolic::symbol("i")));
}

TEST(FunctionBuilderTest, ChangeTypeKeepsKindAndAssumption) {
    TestBuilder builder;
    builder.add_container("n", Scalar(PrimitiveType::Int32), true);
    builder.change_type("n", Scalar(PrimitiveType::Double));
    EXPECT_EQ(builder.function().type("n"), Scalar(PrimitiveType::Double));
    EXPECT_TRUE(builder.function().is_argument("n"));
    // The assumption from the Int32 days stays, even though a container added as Double would not
    // have received one.
    EXPECT_TRUE(builder.function().has_assumption(symbolic::symbol("n")));
    expect_refused(
        builder, [&] { builder.change_type("m", Scalar(PrimitiveType::Int8)); },
        "Container m does not exist");
}

TEST(FunctionBuilderTest, FindNewNameTakesTheFirstFreeNumber) {
    TestBuilder builder;
    EXPECT_EQ(builder.find_new_name("tmp"), "tmp0");
    EXPECT_EQ(builder.find_new_name(""), "0");
    builder.add_structure("tmp0", false);
    EXPECT_EQ(builder.find_new_name("tmp"), "tmp0"); // structures do not count
    for (const char* name : {"tmp0", "tmp1", "tmp3"}) {
        builder.add_container(name, Scalar(PrimitiveType::Int32));
    }
    // The lowest gap is taken, not the number after the highest: with 0, 1 and 3 in use the answer
    // is 2. Asking does not reserve the name, so the caller has to add the container itself.
    EXPECT_EQ(builder.find_new_name("tmp"), "tmp2");
    EXPECT_FALSE(builder.function().exists("tmp2"));

    // Names freed by a removal or a rename are found again.
    builder.add_container("tmp2", Scalar(PrimitiveType::Int32));
    EXPECT_EQ(builder.find_new_name("tmp"), "tmp4");
    // The search must be able to go back: it has just answered 4, but freeing 1 makes 1 the lowest
    // free number again.
    builder.remove_container("tmp1");
    EXPECT_EQ(builder.find_new_name("tmp"), "tmp1");
    builder.add_container("tmp1", Scalar(PrimitiveType::Int32));
    builder.rename_container("tmp0", "x");
    EXPECT_EQ(builder.find_new_name("tmp"), "tmp0");
}

TEST(FunctionBuilderTest, StructuresAndVectorTypes) {
    TestBuilder builder;
    const Function& f = builder.function();
    auto& definition = builder.add_structure("S", false);
    EXPECT_EQ(&definition, &f.structure("S"));
    EXPECT_THROW(
        {
            try {
                // The inner handler checks the text and rethrows, as EXPECT_THROW only sees the
                // exception's type and would report a failure if nothing left the block.
                builder.add_structure("S", true);
            } catch (const InvalidVELKException& e) {
                EXPECT_STREQ(e.what(), "Structure S already exists");
                throw;
            }
        },
        InvalidVELKException);
    // The refused call asked for a packed structure; the first definition keeps its own setting.
    EXPECT_FALSE(f.structure("S").is_packed());

    const Scalar element(types::StorageType("CPU_Heap"), 16, "", PrimitiveType::Double);
    // The name is built from the element's primitive type and the count, here 15 for Double and 8.
    // Storage and alignment are not part of it, so the next call, with a plain Double, shares this
    // definition.
    auto first = builder.create_vector_type(element, 8);
    auto second = builder.create_vector_type(Scalar(PrimitiveType::Double), 8);
    // Each call returns a type object of its own; only the structure definition behind the name is
    // shared.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->name(), "__tovan_vec_15_8");
    EXPECT_EQ(second->name(), "__tovan_vec_15_8");
    EXPECT_EQ(first->alignment(), 0u);
    const auto& vector = f.structure("__tovan_vec_15_8");
    EXPECT_TRUE(vector.is_packed());
    ASSERT_EQ(vector.num_members(), 8u); // defined once
    // The first caller's element type stays in the shared definition, which is why the alignment
    // is 16 although the second call gave none.
    EXPECT_EQ(vector.vector_element_type().alignment(), 16u);

    EXPECT_EQ(builder.create_vector_type(Scalar(PrimitiveType::Float), 4)->name(),
              "__tovan_vec_14_4");
    // A count of zero is accepted and defines a structure without members.
    builder.create_vector_type(Scalar(PrimitiveType::Double), 0);
    EXPECT_EQ(f.structure("__tovan_vec_15_0").num_members(), 0u);
    // The four are S and the vectors 15_8, 14_4 and 15_0; the repeated request for 15_8 added
    // none.
    EXPECT_EQ(f.structures().size(), 4u);
}

TEST(FunctionBuilderTest, SetReturnTypeStoresACopy) {
    TestBuilder builder;
    {
        // The type lives only in this inner block, so the check below reads it after its
        // destruction and would fail or crash if the builder had kept a reference.
        types::Pointer type{Scalar(PrimitiveType::Int8)};
        builder.set_return_type(type);
    }
    EXPECT_EQ(builder.function().return_type(), types::Pointer(Scalar(PrimitiveType::Int8)));
}

} // namespace
} // namespace velk::builder
