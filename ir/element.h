#pragma once

#include <cstdint>

#include "ir/debug_info.h"
#include "symbolic/symbolic.h"

namespace velk {

class Function;
namespace serializer {
class JSONSerializer;
}

// The base of every node and edge of the representation: an id unique within one function
// and the source span it came from.
class Element {
public:
    virtual ~Element() = default;

    std::uint64_t element_id() const { return element_id_; }
    const DebugInfo& debug_info() const { return debug_info_; }
    void set_debug_info(const DebugInfo& debug_info) { debug_info_ = debug_info; }

    // Throws InvalidVELKException at the first violation.
    virtual void validate(const Function& function) const = 0;

    // Substitutes new_ for old in every expression, condition, symbol and container name held.
    virtual void replace(symbolic::Expression old, symbolic::Expression new_) = 0;

protected:
    Element(std::uint64_t element_id, const DebugInfo& debug_info)
        : element_id_(element_id), debug_info_(debug_info) {}

    // The JSON reader writes stored ids and spans straight into these.
    friend class serializer::JSONSerializer;
    std::uint64_t element_id_;
    DebugInfo debug_info_;
};

} // namespace velk
