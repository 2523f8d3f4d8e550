#pragma once

// The loops of a function by element id, so that a replay reads each description without a walk
// of the whole function. Built by one walk at the first look-up. An edit that replaces one loop,
// a child of a sequence, by children in its place is followed by walking that place alone;
// after any other edit the index is dropped and built again when next asked. Ids no indexed loop
// has (other elements, unknown ids) are looked up by a walk of the whole function, so every
// answer is the one that walk gives; so is an id two loops share, and one whose loop an edit
// removed is not found (replayer_test "ElementsNamingLoopsOfEarlierOnesAnswerAsOneAtATime").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace velk {
class Element;
namespace builder {
class StructuredVELKBuilder;
}
namespace structured_control_flow {
class Sequence;
class StructuredLoop;
}  // namespace structured_control_flow

namespace transformations {

class LoopsById {
public:
    explicit LoopsById(const builder::StructuredVELKBuilder& builder) : builder_(builder) {}

    // The element with that id, null when the function has none.
    Element* find(std::uint64_t element_id);

    // Around an edit that replaces loop, a child of a sequence, by one or more children in its
    // place (the loop itself may stay among them) and changes nothing else of the function.
    void before_edit(structured_control_flow::StructuredLoop& loop);
    void after_edit();

    // After any other edit.
    void forget();

private:
    void add(structured_control_flow::StructuredLoop& loop);

    // Where the edit takes place: the sequence, the loop's position and the sequence's size.
    struct Place {
        structured_control_flow::Sequence* parent;
        std::size_t index;
        std::size_t size;
    };

    const builder::StructuredVELKBuilder& builder_;
    // Null for an id two loops have: the walk answers it.
    std::optional<std::unordered_map<std::uint64_t, structured_control_flow::StructuredLoop*>>
        loops_;
    std::optional<Place> editing_;
};

}  // namespace transformations
}  // namespace velk
