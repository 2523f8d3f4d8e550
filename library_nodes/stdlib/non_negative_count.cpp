#include "library_nodes/stdlib/non_negative_count.h"

#include "ir/exceptions.h"

namespace velk::stdlib {

void check_not_negative(const symbolic::Expression& count, const std::string& message) {
    if (count.is_null()) return;
    const auto* number = dynamic_cast<const symcore::Number*>(count.get());
    if (number != nullptr && number->is_negative()) throw InvalidVELKException(message);
}

} // namespace velk::stdlib
