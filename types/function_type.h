#pragma once

#include <memory>
#include <string>
#include <vector>

#include "types/type.h"

namespace velk {
namespace types {

// The signature of a function value. Not the IR's Function.
class Function : public IType {
public:
    Function(const IType& return_type, bool is_var_arg);
    Function(StorageType storage_type, std::uint64_t alignment, std::string initializer,
             const IType& return_type, bool is_var_arg);

    TypeID type_id() const override { return TypeID::Function; }
    PrimitiveType primitive_type() const override { return PrimitiveType::Void; }
    bool is_symbol() const override { return false; }
    bool equals(const IType& other) const override;
    std::unique_ptr<IType> clone() const override;
    std::string print() const override;

    const IType& return_type() const { return *return_type_; }
    bool is_var_arg() const { return is_var_arg_; }
    std::size_t num_params() const { return params_.size(); }
    // Throws std::out_of_range for a negative index or one at or past num_params().
    const IType& param_type(const symcore::RCP<const symcore::Integer>& index) const;
    void add_param(const IType& param_type);

private:
    std::vector<std::unique_ptr<IType>> params_;
    std::unique_ptr<IType> return_type_;
    bool is_var_arg_;
};

} // namespace types
} // namespace velk
