/*
 * Drives GapVector<std::unique_ptr<int>> beside a plain std::vector<int> that holds the same
 * numbers, and compares the two after each random edit. Because the elements are move-only, an
 * edit that tried to copy one would not compile. A second test looks at addresses instead of
 * values, to see that reserved room is used in place.
 */
#include "ir/gap_vector.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velk {
namespace {

using List = GapVector<std::unique_ptr<int>>;

std::vector<int> values(const List& list) {
    std::vector<int> result;
    for (std::size_t i = 0; i < list.size(); ++i) result.push_back(*list[i]);
    return result;
}

// Edits at random places, the gap jumping back and forth and the buffer growing, against a
// plain vector doing the same.
TEST(GapVectorTest, EditsAnywhereKeepTheOrderOfAPlainVector) {
    // The fixed seed makes a failing step number repeatable with the same build.
    std::mt19937 random(7);
    // Draws from 0 to n - 1, both included, so n must be at least 1: with 0 the upper bound would
    // wrap around. Callers that may meet an empty model pass size() + 1.
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    List list;
    std::vector<int> model;
    int next = 0;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // An empty model forces an insertion, since taking and erasing draw an index below
        // model.size().
        const std::size_t kind = model.empty() ? 0 : below(5);
        if (kind <= 1) {
            const std::size_t at = below(model.size() + 1);
            list.insert(at, std::make_unique<int>(next));
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next++);
        } else if (kind == 2) {
            const std::size_t at = below(model.size());
            EXPECT_EQ(*list.take(at), model[at]);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (kind == 3) {
            const std::size_t first = below(model.size());
            // The count runs from 0 up to everything after first. With 5 elements and first = 3 it
            // is 0, 1 or 2, so empty ranges and ranges reaching the end both occur.
            const std::size_t count = below(model.size() - first + 1);
            list.erase(first, count);
            const auto begin = model.begin() + static_cast<std::ptrdiff_t>(first);
            model.erase(begin, begin + static_cast<std::ptrdiff_t>(count));
        } else {
            List source;
            std::vector<int> added;
            // below(4) is drawn once, in the initialiser, so source gets 0 to 3 elements and
            // splicing an empty list is covered too.
            for (std::size_t k = below(4); k > 0; --k) {
                source.push_back(std::make_unique<int>(next));
                added.push_back(next++);
            }
            const std::size_t at = below(model.size() + 1);
            list.splice(at, source);
            EXPECT_TRUE(source.empty());
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                         added.end());
        }
        // Stops at the first difference, because later steps use positions drawn from the model to
        // index the list.
        ASSERT_EQ(values(list), model);
        if (!model.empty()) {
            const std::size_t probe = below(model.size());
            const int* wanted = list[probe].get();
            EXPECT_EQ(list.find_near_edit([&](const auto& p) { return p.get() == wanted; }), probe);
        }
    }
    // The stored values count up from 0, so nothing matches and the search must report size().
    EXPECT_EQ(list.find_near_edit([](const auto& p) { return *p < 0; }), list.size());
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(GapVectorTest, ReservedRoomTakesInsertionsWithoutMovingTheElements) {
    List list;
    for (int k = 0; k < 3; ++k) list.push_back(std::make_unique<int>(k));
    list.reserve(list.size() + 2);
    const int* first = list[0].get();
    // The address of the slot is what reveals a reallocation. The address of the int would survive
    // a move of its unique_ptr into a new buffer.
    const std::unique_ptr<int>* slot = &list[0];
    list.insert(1, std::make_unique<int>(10));
    list.insert(4, std::make_unique<int>(11));
    EXPECT_EQ(&list[0], slot);  // no new buffer
    EXPECT_EQ(list[0].get(), first);
    EXPECT_EQ(values(list), (std::vector<int>{0, 10, 1, 2, 11}));
    list.pop_back();
    list.pop_back();
    EXPECT_EQ(values(list), (std::vector<int>{0, 10, 1}));
}

}  // namespace
}  // namespace velk
