/*
 * Pins which types is_contiguous_type accepts and how it fails for a structure name the function
 * does not define. A Structure type carries a name alone, so each test passes a TestFunction
 * along, in which the definitions are looked up.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ir/exceptions.h"
#include "ir/function_fixture.h"
#include "types/array.h"
#include "types/contiguous_type.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk {
namespace {

using test_support::TestFunction;
using types::Array;
using types::Pointer;
using types::PrimitiveType;
using types::Scalar;
using types::Structure;

TEST(ContiguousType, PointersBelowTheOutermostLevelAndPointerMembersBreakContiguity) {
    TestFunction f;
    Scalar i32(PrimitiveType::Int32);
    Array array(i32, symbolic::integer(4));
    Pointer pointer(i32);

    auto& flat = f.add_structure("Flat");  // Int32 and an array of pointers
    flat.add_member(i32);
    flat.add_member(Array(pointer, symbolic::integer(2)));
    auto& holder = f.add_structure("Holder");  // a pointer member
    holder.add_member(pointer);
    auto& outer = f.add_structure("Outer");  // nests Holder
    outer.add_member(i32);
    outer.add_member(Structure("Holder"));
    auto& twice = f.add_structure("Twice");  // two members of one structure type
    twice.add_member(Structure("Flat"));
    twice.add_member(Structure("Flat"));
    // Self contains itself by value, so a walk that did not notice the repeat would never end.
    auto& self = f.add_structure("Self");
    self.add_member(Structure("Self"));

    struct Case {
        std::shared_ptr<types::IType> type;
        bool contiguous;
    };
    // Clones let rows of different concrete kinds, some built from temporaries, share one table.
    auto own = [](const types::IType& t) { return std::shared_ptr<types::IType>(t.clone()); };
    // Flat passes by itself but Twice, which holds it two times, does not. Pointer(i32) passes,
    // while a pointer to that pointer or an array of it does not.
    const Case cases[] = {
        {own(i32), true},
        {own(array), true},
        {own(pointer), true},
        {own(Pointer(static_cast<const types::IType&>(pointer))), false},
        {own(Array(pointer, symbolic::integer(4))), false},
        {own(Pointer()), false},
        {own(types::Function(i32, false)), true},
        {own(Structure("Flat")), true},
        {own(Pointer(Structure("Flat"))), true},
        {own(Structure("Holder")), false},
        {own(Pointer(Structure("Outer"))), false},
        {own(Structure("Twice")), false},
        {own(Structure("Self")), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(types::is_contiguous_type(*c.type, f), c.contiguous) << c.type->print();
    }
}

TEST(ContiguousType, UndefinedStructureIsReported) {
    TestFunction f;
    try {
        types::is_contiguous_type(Structure("Missing"), f);
        // Getting this far means the undefined name was accepted silently.
        ADD_FAILURE();
    } catch (const InvalidVELKException& e) {
        EXPECT_EQ(std::string(e.what()), "Structure: Missing not found");
    }
}

} // namespace
} // namespace velk
