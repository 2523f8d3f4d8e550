#include "ir/return_value.h"

#include "ir/exceptions.h"
#include "ir/function.h"
#include "ir/literal_rule.h"

namespace velk {

void ReturnValue::check_constant(const std::string& data, const types::IType& type) {
    if (!data.empty()) check_literal("Return constant ", data, type);
}

void ReturnValue::validate_value(const Function& function) const {
    if (is_data()) {
        if (!data_.empty() && !function.exists(data_)) {
            throw InvalidVELKException("Return node with data '" + data_ +
                                       "' does not correspond to any container");
        }
    } else {
        if (function.exists(data_)) {
            throw InvalidVELKException("Return node with constant data '" + data_ +
                                       "' cannot correspond to any container");
        }
        check_constant(data_, *type_);
    }
}

} // namespace velk
