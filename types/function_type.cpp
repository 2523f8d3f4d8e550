/*
 * Implements a signature type that owns its return type and parameters. Constructors set
 * everything but the parameters, which add_param appends in order; clone, equals and print then
 * follow that order.
 */
#include "types/function_type.h"

#include <stdexcept>

namespace velk {
namespace types {

Function::Function(const IType& return_type, bool is_var_arg)
    : return_type_(nested(return_type)), is_var_arg_(is_var_arg) {}

Function::Function(StorageType storage_type, std::uint64_t alignment, std::string initializer,
                   const IType& return_type, bool is_var_arg)
    : IType(std::move(storage_type), alignment, std::move(initializer)),
      return_type_(nested(return_type)),
      is_var_arg_(is_var_arg) {}

// Compares the signature only; storage type, alignment and initializer play no part here.
bool Function::equals(const IType& other) const {
    auto* function = dynamic_cast<const Function*>(&other);
    if (!function || function->is_var_arg_ != is_var_arg_) return false;
    if (!(*return_type_ == *function->return_type_)) return false;
    // The counts must agree before the loop, which uses one index for both lists.
    if (params_.size() != function->params_.size()) return false;
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (!(*params_[i] == *function->params_[i])) return false;
    }
    return true;
}

std::unique_ptr<IType> Function::clone() const {
    auto copy = std::make_unique<Function>(storage_type(), alignment(), initializer(),
                                           *return_type_, is_var_arg_);
    // The constructor takes no parameters, so the copy would lack them without this loop.
    for (const auto& param : params_) copy->add_param(*param);
    return copy;
}

// The separator after the return type stands even without parameters: "Function(R, )".
std::string Function::print() const {
    std::string text = "Function(" + return_type_->print() + ", ";
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (i > 0) text += ", ";
        text += params_[i]->print();
    }
    // The separator is added whatever came before, so a variadic signature without parameters
    // prints as "Function(R, , ...)".
    if (is_var_arg_) text += ", ...";
    return text + ")";
}

const IType& Function::param_type(const symcore::RCP<const symcore::Integer>& index) const {
    // A null handle is refused before as_int reads it, with std::runtime_error rather than the
    // std::out_of_range of a bad position.
    if (index.is_null()) throw std::runtime_error("rcp_dynamic_cast: cannot convert.");
    long long i = index->as_int();
    if (i < 0 || static_cast<unsigned long long>(i) >= params_.size()) {
        throw std::out_of_range("param_type: index " + std::to_string(i) + " out of range");
    }
    return *params_[static_cast<std::size_t>(i)];
}

// The list holds owning pointers, so references handed out by param_type stay valid when it grows.
void Function::add_param(const IType& param_type) { params_.push_back(nested(param_type)); }

} // namespace types
} // namespace velk
