/*
 * Builds the text that C and C++ have in common for declarations, subscripts, access nodes, type
 * names and zero values, and asks virtual hooks wherever the languages part. Declarations and
 * subscripts are both made by recursion over the type: declarator wraps the name level by level
 * until it meets a type that can stand at the front, and subset_from uses up one index per level.
 * The results are returned as strings and no state is changed. Types or kinds without a spelling
 * end in an exception rather than in partial text.
 */
#include "codegen/language_extensions/c_family_language_extension.h"

#include <stdexcept>

#include "codegen/language_extensions/c_family_symbolic_printer.h"
#include "codegen/language_extensions/printable_name.h"
#include "codegen/language_extensions/tasklet_spelling.h"
#include "ir/data_flow/constant_node.h"
#include "ir/exceptions.h"
#include "ir/literal_rule.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk::codegen {

using types::PrimitiveType;
using types::TypeID;

namespace {

// Without parentheses the star or ampersand would bind to the element or return type instead.
std::string bound_first(const std::string& sign, const std::string& name,
                        const types::IType& target) {
    // A pointer p to an array of 4 floats becomes (*p) and finally float (*p)[4]; bare, it would
    // read float *p[4], an array of four pointers. A pointer to a plain float needs no
    // parentheses: float *p.
    const bool bind_first =
        target.type_id() == TypeID::Array || target.type_id() == TypeID::Function;
    return bind_first ? "(" + sign + name + ")" : sign + name;
}

}  // namespace

std::string CFamilyLanguageExtension::declaration(const std::string& name,
                                                  const types::IType& type, bool use_initializer,
                                                  bool use_alignment) const {
    // Checked here and not in declarator, which also receives wrapped text such as (*p) and the
    // empty name of a parameter.
    check_printable_name(name);
    std::string text = declarator(name, type);
    // An alignment of 0 means none was given. The attribute has to stand between the declarator
    // and the initializer: double a[8] __attribute__((aligned(64))) = ...
    if (use_alignment && type.alignment() != 0) {
        text += " __attribute__((aligned(" + std::to_string(type.alignment()) + ")))";
    }
    if (use_initializer && !type.initializer().empty()) {
        // The initializer is pasted as raw text, so it is checked first, and only when it is
        // really going to be written. It is taken from the outermost type alone.
        check_initializers(type);
        text += " = " + type.initializer();
    }
    return text;
}

// Built from the outside in: each level wraps the name and hands it to the next inner type.
std::string CFamilyLanguageExtension::declarator(const std::string& name,
                                                 const types::IType& type) const {
    switch (type.type_id()) {
    case TypeID::Scalar:
        // The recursion ends here: the name by now carries all stars, brackets and parameter
        // lists. An empty name leaves just the type and a trailing blank.
        return storage_prefix(type) + primitive_type(type.primitive_type()) + " " + name;
    case TypeID::Array: {
        const auto& array = static_cast<const types::Array&>(type);
        // The outer extent is attached first, which gives C's order of dimensions: an array of 2
        // arrays of 3 floats goes from a to a[2] to a[2][3], then to float a[2][3].
        return storage_prefix(type) +
               declarator(name + "[" + expression(array.num_elements()) + "]",
                          array.element_type());
    }
    case TypeID::Pointer: {
        const auto& pointer = static_cast<const types::Pointer&>(type);
        // An opaque pointer has no inner type to go on with, so it ends the recursion as well; an
        // array of 4 of them gives void* a[4].
        if (!pointer.has_pointee_type()) return "void* " + name;
        return declarator(bound_first("*", name, pointer.pointee_type()), pointer.pointee_type());
    }
    case TypeID::Reference: {
        const types::IType& referent =
            static_cast<const codegen::Reference&>(type).reference_type();
        return declarator(bound_first("&", name, referent), referent);
    }
    case TypeID::Structure: {
        const std::string& structure = static_cast<const types::Structure&>(type).name();
        // A second identifier in the text, which the check in declaration has not seen.
        check_printable_name(structure);
        return storage_prefix(type) + structure + " " + name;
    }
    case TypeID::Function: {
        const auto& function_type = static_cast<const types::Function&>(type);
        std::string parameters;
        for (std::size_t i = 0; i < function_type.num_params(); ++i) {
            // Parameters are declared without a name, so a function f that takes a float and
            // returns a double reads double f(float ).
            if (i > 0) parameters += ", ";
            parameters += declarator(
                "", function_type.param_type(symcore::integer(static_cast<long long>(i))));
        }
        // Before C23, C requires a named parameter ahead of the ellipsis, so the language decides
        // about a lone one; if it declines, the list stays empty.
        if (function_type.is_var_arg()) {
            if (function_type.num_params() > 0) parameters += ", ...";
            else if (ellipsis_without_parameters()) parameters += "...";
        }
        // The list joins the name before the return type is handled, so a returned pointer puts
        // its star in front: *f(), then float *f(). For a pointer to a function the name arrives
        // as (*p) and becomes (*p)(float ).
        return declarator(name + "(" + parameters + ")", function_type.return_type());
    }
    }
    throw std::runtime_error("Unknown declaration type");
}

std::string CFamilyLanguageExtension::subset(const types::IType& type,
                                             const symbolic::Subset& indices) const {
    return subset_from(type, indices, 0);
}

std::string CFamilyLanguageExtension::subset_from(const types::IType& type,
                                                  const symbolic::Subset& indices,
                                                  std::size_t first) const {
    // Running out of indices is normal: an empty subset adds nothing, and one shorter than the
    // type's depth names a whole inner array or structure.
    if (first >= indices.size()) return "";
    const bool more = first + 1 < indices.size();
    switch (type.type_id()) {
    // A scalar has nothing to subscript, so indices that remain at this point add no text.
    case TypeID::Scalar: return "";
    case TypeID::Array: {
        const auto& array = static_cast<const types::Array&>(type);
        // Each level writes its own index and passes the rest inward. For an array of structures,
        // the indices 3 and 1 give [3].member_1.
        std::string text = "[" + expression(indices[first]) + "]";
        if (more) text += subset_from(array.element_type(), indices, first + 1);
        return text;
    }
    case TypeID::Pointer: {
        const auto& pointer = static_cast<const types::Pointer&>(type);
        std::string text = "[" + expression(indices[first]) + "]";
        // Asked for even when nothing follows: an opaque pointer cannot be indexed.
        const types::IType& pointee = pointer.pointee_type();
        return text + subset_from(pointee, indices, first + 1);
    }
    case TypeID::Structure: {
        const auto& structure = static_cast<const types::Structure&>(type);
        const types::StructureDefinition& definition = function().structure(structure.name());
        // A member is named, not computed: a symbol whose reads are widened stands bare.
        const symbolic::Expression& member = indices[first];
        std::string text = ".member_";
        const std::string name = symcore::is_a<symcore::Symbol>(*member)
                                     ? symcore::down_cast<symcore::Symbol>(*member).get_name()
                                     : std::string();
        // CFamilySymbolicPrinter would spell such a symbol i as ((long long) i), which cannot be
        // the tail of a member name.
        if (!name.empty() && reads_widened(function(), name)) {
            check_printable_name(name);
            text += name;
        } else {
            text += expression(member);
        }
        if (more) {
            // Going deeper needs the member's type, which is looked up by an integer index; a last
            // index is only written out, so a symbol will do there.
            auto member = symcore::rcp_dynamic_cast<const symcore::Integer>(indices[first]);
            text += subset_from(definition.member_type(member), indices, first + 1);
        }
        return text;
    }
    // References and functions end up here, but only while an index remains; with none left the
    // early return has already answered.
    default: throw std::invalid_argument("Invalid subset type");
    }
}

std::string CFamilyLanguageExtension::access_node(const data_flow::AccessNode& node) const {
    const std::string& data = node.data();
    // Tested before the name check, because the data of a constant is a literal such as 42 and not
    // an identifier.
    if (const auto* constant = dynamic_cast<const data_flow::ConstantNode*>(&node)) {
        // A literal is written as it stands.
        check_literal("ConstantNode ", data, constant->type());
        // The null pointer is held under one language-neutral symbol name and gets its spelling
        // from the language.
        if (data == symbolic::__nullptr__()->get_name()) return null_pointer();
        return data;
    }
    check_printable_name(data);
    if (function().is_external(data)) {
        check_printable_name(externals_prefix());
        // An external is used through its address. The parentheses make a subset that follows
        // apply to the pointer: with prefix ext_, (&ext_g)[0] is the object itself, while
        // &ext_g[0] would subscript first.
        return "(&" + externals_prefix() + data + ")";
    }
    return data;
}

std::string CFamilyLanguageExtension::tasklet(const data_flow::Tasklet& tasklet) const {
    return spell_tasklet(tasklet, isnan_function());
}

std::string CFamilyLanguageExtension::primitive_type(PrimitiveType type) const {
    switch (type) {
    case PrimitiveType::Void: return "void";
    case PrimitiveType::Bool: return "bool";
    case PrimitiveType::Int8:
    case PrimitiveType::Int16:
    case PrimitiveType::Int32:
    case PrimitiveType::Int64:
    case PrimitiveType::UInt8:
    case PrimitiveType::UInt16:
    case PrimitiveType::UInt32:
    // Whether fixed-width or plain names are written is up to the language; plain_integer_type
    // below serves those without the former.
    case PrimitiveType::UInt64: return sized_integer_type(type);
    case PrimitiveType::Int128: return "__int128";
    case PrimitiveType::UInt128: return "unsigned __int128";
    case PrimitiveType::Half: return "__fp16";
    case PrimitiveType::BFloat: return "__bf16";
    case PrimitiveType::Float: return "float";
    case PrimitiveType::Double: return "double";
    case PrimitiveType::X86_FP80: return "long double";
    // Both kinds share one spelling, so the generated text no longer tells them apart.
    case PrimitiveType::FP128:
    case PrimitiveType::PPC_FP128: return "__float128";
    }
    throw std::runtime_error("Unknown primitive type");
}

// The suffix gives the literal the type of its kind where C has one, so an Int64 zero is a long
// long and a Float zero does not pull an expression up to double. The narrow and the 128-bit
// integers have no suffix of their own and rely on conversion from int or unsigned int.
std::string CFamilyLanguageExtension::zero(PrimitiveType type) const {
    switch (type) {
    case PrimitiveType::Void: throw InvalidVELKException("No zero for void type possible");
    case PrimitiveType::Bool: return "false";
    case PrimitiveType::Int8:
    case PrimitiveType::Int16:
    case PrimitiveType::Int32:
    case PrimitiveType::Int128: return "0";
    case PrimitiveType::Int64: return "0ll";
    case PrimitiveType::UInt8:
    case PrimitiveType::UInt16:
    case PrimitiveType::UInt32:
    case PrimitiveType::UInt128: return "0u";
    case PrimitiveType::UInt64: return "0ull";
    case PrimitiveType::Half:
    case PrimitiveType::BFloat:
    case PrimitiveType::FP128:
    case PrimitiveType::PPC_FP128: throw InvalidVELKException("Currently unsupported");
    case PrimitiveType::Float: return "0.0f";
    case PrimitiveType::Double: return "0.0";
    case PrimitiveType::X86_FP80: return "0.0l";
    }
    throw std::runtime_error("Unknown primitive type");
}

std::string CFamilyLanguageExtension::plain_integer_type(types::PrimitiveType type) {
    using types::PrimitiveType;
    // Int64 is long long and not long, since long has only 32 bits on some platforms. Int8 says
    // signed outright because the signedness of plain char depends on the platform.
    switch (type) {
    case PrimitiveType::Int8: return "signed char";
    case PrimitiveType::Int16: return "short";
    case PrimitiveType::Int32: return "int";
    case PrimitiveType::Int64: return "long long";
    // Plain char is signed here and would turn values from 128 up negative.
    case PrimitiveType::UInt8: return "unsigned char";
    case PrimitiveType::UInt16: return "unsigned short";
    case PrimitiveType::UInt32: return "unsigned int";
    case PrimitiveType::UInt64: return "unsigned long long";
    // Bool, floating-point and 128-bit kinds are refused, so callers must sort them out
    // beforehand, as primitive_type does.
    default: throw std::runtime_error("Unknown primitive type");
    }
}

} // namespace velk::codegen
