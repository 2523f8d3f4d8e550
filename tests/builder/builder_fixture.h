#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ir/structured_control_flow/sequence.h"
#include "symbolic/symbolic.h"

// Helpers the builder tests share.
namespace velk::test_support {

inline symbolic::Symbol sym(const std::string& name) { return symbolic::symbol(name); }
inline symbolic::Expression num(std::int64_t value) { return symbolic::integer(value); }

// Element ids of a sequence's children, in order.
inline std::vector<std::uint64_t> child_ids(const structured_control_flow::Sequence& sequence) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        ids.push_back(sequence.at(i).first.element_id());
    }
    return ids;
}

// Element ids of a sequence's transitions, in order; each must know the sequence as its parent.
inline std::vector<std::uint64_t> transition_ids(
    const structured_control_flow::Sequence& sequence) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        ids.push_back(sequence.at(i).second.element_id());
        EXPECT_EQ(&sequence.at(i).second.parent(), &sequence) << "transition " << i;
    }
    return ids;
}

} // namespace velk::test_support
