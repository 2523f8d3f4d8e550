#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "ir/data_flow/handle_map.h"

namespace velk {
namespace {

using data_flow::HandleMap;

// Random inserts and removals against a reference map: removal shifts entries back, and a
// lookup must still find every entry behind the hole. The insertion order survives removals
// and the closing of the holes they leave.
TEST(HandleMap, AgreesWithAReferenceMapUnderInsertAndErase) {
    std::vector<std::unique_ptr<int>> handles;  // stable addresses standing for graph handles
    for (int i = 0; i < 2000; ++i) handles.push_back(std::make_unique<int>(i));

    HandleMap<int> map;
    std::unordered_map<const void*, int> reference;
    std::vector<const void*> order;
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        const void* key = handles[random() % handles.size()].get();
        if (reference.contains(key)) {
            if (random() % 2 == 0) {
                map.erase(key);
                reference.erase(key);
                order.erase(std::find(order.begin(), order.end(), key));
            }
        } else {
            int value = static_cast<int>(step);
            map.insert(key, std::make_unique<int>(value));
            reference[key] = value;
            order.push_back(key);
        }
        if (step % 500 == 0) {
            for (const auto& handle : handles) {
                auto it = reference.find(handle.get());
                int* found = map.find(handle.get());
                ASSERT_EQ(found != nullptr, it != reference.end());
                if (found != nullptr) ASSERT_EQ(*found, it->second);
            }
            std::vector<const void*> walked;
            for (const auto& entry : map.in_order()) {
                if (entry.value != nullptr) {
                    walked.push_back(entry.key);
                    ASSERT_EQ(map.in_order()[map.position(entry.key)].value, entry.value);
                }
            }
            ASSERT_EQ(walked, order);
        }
    }
    EXPECT_EQ(map.size(), reference.size());
    EXPECT_THROW(map.at(nullptr), std::out_of_range);
    EXPECT_THROW(map.position(nullptr), std::out_of_range);
    map.clear();
    EXPECT_EQ(map.find(handles[0].get()), nullptr);
}

} // namespace
} // namespace velk
