/*
 * Chooses between the bare call and a cast one by looking at the type that receives the block.
 */
#include "library_nodes/stdlib/allocation_cast.h"

#include "types/pointer.h"

namespace velk::stdlib {

std::string cast_allocation(const codegen::LanguageExtension& language_extension,
                            const types::IType& receiver, const std::string& call) {
    if (receiver.type_id() == types::TypeID::Pointer &&
        !static_cast<const types::Pointer&>(receiver).has_pointee_type()) {
        return call;
    }
    // The outer parentheses keep cast and call together as one operand inside a larger expression.
    return "(" + language_extension.type_cast(call, receiver) + ")";
}

} // namespace velk::stdlib
