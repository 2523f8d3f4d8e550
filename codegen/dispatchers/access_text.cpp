/*
 * Builds the text for one element access and decides how a value may be copied. The copy rules
 * work in two layers: is_trivially_copyable walks a type down through arrays and structure
 * members, and copied_by_bytes uses its answer to choose between memcpy, assignment and refusal.
 */
#include "codegen/dispatchers/access_text.h"

#include "ir/exceptions.h"
#include "types/array.h"
#include "types/structure.h"

namespace velk::codegen {

using types::TypeID;

std::string loaded_value(const LanguageExtension& extension, const data_flow::Memlet& m,
                         const data_flow::AccessNode& n) {
    const types::IType& base = m.base_type();
    std::string text = extension.access_node(n);
    // The outer parentheses matter because indexing binds tighter than a cast: (int*)p[2] would
    // index p first, while ((int*)p)[2] steps in ints.
    if (base.type_id() == TypeID::Pointer) text = "(" + extension.type_cast(text, base) + ")";
    return text + extension.subset(base, m.subset());
}

bool is_trivially_copyable(const types::IType& type, const Function& function) {
    switch (type.type_id()) {
    case TypeID::Array:
        return is_trivially_copyable(static_cast<const types::Array&>(type).element_type(),
                                     function);
    case TypeID::Structure: {
        const auto& structure = static_cast<const types::Structure&>(type);
        if (structure.is_pointer_like()) return false;
        // An unknown structure fails where it is declared; nothing to decide here.
        auto it = function.structures().find(structure.name());
        if (it == function.structures().end()) return true;
        const types::StructureDefinition& definition = *it->second;
        // One member that is not trivially copyable decides for the whole structure, at any depth.
        // A structure without members counts as trivially copyable.
        for (std::size_t i = 0; i < definition.num_members(); ++i) {
            const types::IType& member =
                definition.member_type(symcore::integer(static_cast<long long>(i)));
            if (!is_trivially_copyable(member, function)) return false;
        }
        return true;
    }
    default: return true;
    }
}

bool copied_by_bytes(const types::IType& type, const Function& function) {
    switch (type.type_id()) {
    case TypeID::Array:
        // Returning false would make the caller assign the array, which C++ does not allow.
        if (!is_trivially_copyable(type, function)) {
            throw InvalidVELKException(
                "Codegen: Arrays of elements that are not trivially copyable cannot be copied");
        }
        return true;
    case TypeID::Structure: return is_trivially_copyable(type, function);
    default: return false;
    }
}

} // namespace velk::codegen
