#pragma once

#include <string>

#include "codegen/language_extensions/c_family_language_extension.h"

namespace velk::codegen {

// The spellings inside a CUDA kernel: plain C type names, the memory spaces "__shared__" and
// "__constant__", the toolkit's named zeros of the half-precision kinds, and externals named
// without the prefix. Casts and expressions read as in C++. Emitters tell a kernel body apart by
// this class or its language "CUDA".
class CUDALanguageExtension : public CFamilyLanguageExtension {
public:
    using CFamilyLanguageExtension::CFamilyLanguageExtension;

    std::string language() const override { return "CUDA"; }
    std::string type_cast(const std::string& value, const types::IType& type) const override;
    std::string expression(const symbolic::Expression& expression) const override;
    std::string access_node(const data_flow::AccessNode& node) const override;
    std::string zero(types::PrimitiveType type) const override;

protected:
    std::string sized_integer_type(types::PrimitiveType type) const override;
    std::string null_pointer() const override { return "nullptr"; }
    std::string isnan_function() const override { return "std::isnan"; }
    bool ellipsis_without_parameters() const override { return true; }
    std::string storage_prefix(const types::IType& type) const override;
};

} // namespace velk::codegen
