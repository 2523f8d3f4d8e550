#pragma once

#include <string>

#include "codegen/language_extensions/language_extension.h"

namespace velk::codegen {

// What C and C++ spell alike: declarators, subsets, zero literals, most type names, access
// nodes and tasklet operations. The two languages differ only in the hooks below and in the
// operations left to them (casts, expressions).
class CFamilyLanguageExtension : public LanguageExtension {
public:
    using LanguageExtension::LanguageExtension;

    std::string declaration(const std::string& name, const types::IType& type,
                            bool use_initializer = false,
                            bool use_alignment = false) const override;
    std::string subset(const types::IType& type, const symbolic::Subset& indices) const override;
    std::string access_node(const data_flow::AccessNode& node) const override;
    std::string tasklet(const data_flow::Tasklet& tasklet) const override;
    std::string zero(types::PrimitiveType type) const override;
    // The names both languages share; the fixed-width integers come from sized_integer_type.
    std::string primitive_type(types::PrimitiveType type) const override;

protected:
    // The name of Int8 to Int64 and UInt8 to UInt64.
    virtual std::string sized_integer_type(types::PrimitiveType type) const = 0;
    // Their plain C names ("signed char" ... "unsigned long long"), for languages without the
    // fixed-width names.
    static std::string plain_integer_type(types::PrimitiveType type);
    // The literal of the null pointer.
    virtual std::string null_pointer() const = 0;
    // The NaN test applied to a floating-point operand.
    virtual std::string isnan_function() const = 0;
    // Whether a variadic function type without parameters lists "..." alone.
    virtual bool ellipsis_without_parameters() const = 0;
    // Written where the text of a scalar, array or structure type begins (a memory space).
    virtual std::string storage_prefix(const types::IType& type) const { return ""; }

private:
    // The declarator alone, without alignment or initializer; `name` may already be wrapped
    // by outer levels of the type.
    std::string declarator(const std::string& name, const types::IType& type) const;
    std::string subset_from(const types::IType& type, const symbolic::Subset& indices,
                            std::size_t first) const;
};

} // namespace velk::codegen
