/*
 * Checks a map that remembers insertion order, through its public calls: each test fills its own
 * map, changes it by inserting, erasing or renaming keys, then looks values up and compares the
 * walk with an expected list. The keys helper turns a walk into a vector, so one comparison covers
 * both order and content. Beyond order, the tests pin down what a change leaves alone: the place
 * of an entry whose value or key is replaced, and the address of one whose neighbours are erased.
 */
#include "ir/ordered_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velk {
namespace {

using Map = OrderedMap<std::string, int>;

std::vector<std::string> keys(const Map& map) {
    std::vector<std::string> result;
    for (const auto& [key, value] : map) result.push_back(key);
    return result;
}

TEST(OrderedMapTest, IteratesInTheOrderKeysWereFirstInserted) {
    Map map;
    map.emplace("z", 1);
    map["a"] = 2;
    map.try_emplace("m", 3);
    map.insert_or_assign("q", 4);
    EXPECT_FALSE(map.emplace("z", 9).second);  // the first entry stays, in its place
    map.insert_or_assign("a", 5);               // a new value, the same place
    EXPECT_EQ(keys(map), (std::vector<std::string>{"z", "a", "m", "q"}));
    EXPECT_EQ(map.at("z"), 1);
    EXPECT_EQ(map.at("a"), 5);
    EXPECT_THROW(map.at("b"), std::out_of_range);

    // An erased key that comes back goes to the end.
    EXPECT_EQ(map.erase("a"), 1u);
    EXPECT_EQ(map.erase("a"), 0u);
    map["a"] = 6;
    EXPECT_EQ(keys(map), (std::vector<std::string>{"z", "m", "q", "a"}));

    // Erasing while walking yields the next entry.
    for (auto it = map.begin(); it != map.end();) {
        // z=1 and m=3 are odd and go, q=4 and a=6 stay. Only an iterator whose entry was kept may
        // be advanced with std::next.
        it = it->second % 2 == 1 ? map.erase(it) : std::next(it);
    }
    EXPECT_EQ(keys(map), (std::vector<std::string>{"q", "a"}));
    EXPECT_EQ(map.size(), 2u);
}

TEST(OrderedMapTest, ReplaceKeyKeepsThePlaceAndRefusesATakenKey) {
    Map map{{"x", 1}, {"y", 2}, {"z", 3}};
    EXPECT_TRUE(map.replace_key(map.find("y"), "b").second);
    EXPECT_EQ(keys(map), (std::vector<std::string>{"x", "b", "z"}));
    EXPECT_EQ(map.at("b"), 2);
    EXPECT_FALSE(map.contains("y"));

    // On refusal the returned iterator is at the entry that already owns z, and x keeps its key
    // and value.
    auto [it, done] = map.replace_key(map.find("x"), "z");
    EXPECT_FALSE(done);
    EXPECT_EQ(it->first, "z");
    EXPECT_EQ(keys(map), (std::vector<std::string>{"x", "b", "z"}));
    EXPECT_EQ(map.at("x"), 1);
}

TEST(OrderedMapTest, ManyErasuresKeepOrderLookupsAndReferences) {
    OrderedMap<std::string, std::unique_ptr<int>> map;
    for (int i = 0; i < 100; ++i) map.emplace(std::to_string(i), std::make_unique<int>(i));
    int& kept = *map.at("99");
    // This is the address of the map's own unique_ptr. The int it owns would stay put even if the
    // entry moved, so only this pointer can show a move.
    const std::unique_ptr<int>* slot = &map.at("98");
    for (int i = 0; i < 98; ++i) map.erase(std::to_string(i));
    // Inserting now squeezes the holes out; entries do not move in memory.
    for (int i = 100; i < 103; ++i) map.emplace(std::to_string(i), std::make_unique<int>(i));
    EXPECT_EQ(&map.at("98"), slot);
    EXPECT_EQ(&*map.at("99"), &kept);
    std::vector<int> values;
    for (const auto& [key, value] : map) values.push_back(*value);
    EXPECT_EQ(values, (std::vector<int>{98, 99, 100, 101, 102}));
    EXPECT_EQ(*map.find("101")->second, 101);
    EXPECT_EQ(map.find("5"), map.end());
}

TEST(OrderedMapTest, EqualityIgnoresOrderAndCopiesAreDeep) {
    Map a{{"x", 1}, {"y", 2}};
    Map b{{"y", 2}, {"x", 1}};
    EXPECT_EQ(a, b);
    Map c = a;
    c["x"] = 7;
    EXPECT_NE(a, c);
    EXPECT_EQ(a.at("x"), 1);
    EXPECT_EQ(keys(c), keys(a));
}

} // namespace
} // namespace velk
