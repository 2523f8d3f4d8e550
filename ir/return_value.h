#pragma once

#include <memory>
#include <string>

#include "types/type.h"

namespace velk {

class Function;

// What a return gives back, in a state machine's return state as in a structured return: the
// container named by data, the literal text data as a value of its type (a constant return),
// or nothing when data is empty.
class ReturnValue {
public:
    const std::string& data() const { return data_; }
    // Null for a data return.
    const types::IType* type() const { return type_.get(); }
    bool is_data() const { return type_ == nullptr; }
    bool is_constant() const { return type_ != nullptr; }

    // The literal rule for the text of a constant return (empty text returns nothing):
    // InvalidVELKException "Return constant <data> is not a valid literal" and the like.
    static void check_constant(const std::string& data, const types::IType& type);

protected:
    explicit ReturnValue(const std::string& data) : data_(data) {}
    // Keeps its own copy of the type.
    ReturnValue(const std::string& data, const types::IType& type)
        : data_(data), type_(type.clone()) {}
    ReturnValue(const ReturnValue&) = delete;
    ReturnValue& operator=(const ReturnValue&) = delete;
    ~ReturnValue() = default;

    // A data return names a container (or nothing); a constant return names none.
    void validate_value(const Function& function) const;

    std::string data_;
    std::unique_ptr<types::IType> type_;
};

} // namespace velk
