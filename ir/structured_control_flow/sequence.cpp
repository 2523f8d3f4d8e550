/*
 * Keeps children and their transitions in two parallel lists, and gives access, lookup,
 * validation, substitution and editing over them. Entry i of one list belongs to entry i of the
 * other, so the editing steps test both lists before changing either. Inserting takes ownership of
 * a child and its transition and points both back at this sequence; taking hands ownership to the
 * caller.
 */
#include "ir/structured_control_flow/sequence.h"

#include <stdexcept>
#include <string>

#include "ir/exceptions.h"

namespace velk {
namespace structured_control_flow {

namespace {

// The same wording as a bounds-tested vector access, so callers see one kind of message.
void check_index(std::size_t index, std::size_t size) {
    // An index equal to the size is refused too: with 3 entries, 2 is the last one accepted.
    if (index >= size) {
        throw std::out_of_range("vector::_M_range_check: __n (which is " + std::to_string(index) +
                                ") >= this->size() (which is " + std::to_string(size) + ")");
    }
}

}  // namespace

Sequence::Sequence(std::uint64_t element_id, const DebugInfo& debug_info)
    : ControlFlowNode(element_id, debug_info) {}

Sequence::~Sequence() = default;

std::pair<const ControlFlowNode&, const Transition&> Sequence::at(std::size_t i) const {
    // Both lists are tested, since the unchecked reads below would run past the shorter one if
    // they ever differed.
    check_index(i, children_.size());
    check_index(i, transitions_.size());
    return {*children_[i], *transitions_[i]};
}

std::pair<ControlFlowNode&, Transition&> Sequence::at(std::size_t i) {
    check_index(i, children_.size());
    check_index(i, transitions_.size());
    return {*children_[i], *transitions_[i]};
}

int Sequence::index(const ControlFlowNode& child) const {
    // Compares addresses, not contents, so an equal but separate node is not found. The search
    // answers with the list's size when nothing matches, which becomes -1.
    const std::size_t i =
        children_.find_near_edit([&](const auto& candidate) { return candidate.get() == &child; });
    return i == children_.size() ? -1 : static_cast<int>(i);
}

int Sequence::index(const Transition& transition) const {
    const std::size_t i = transitions_.find_near_edit(
        [&](const auto& candidate) { return candidate.get() == &transition; });
    return i == transitions_.size() ? -1 : static_cast<int>(i);
}

void Sequence::validate(const Function& function) const {
    // Tested first, so that lists out of step are reported before anything below is examined.
    if (children_.size() != transitions_.size()) {
        throw InvalidVELKException(
            "Sequence must have the same number of children and transitions");
    }
    // All children are validated before the first transition, so a fault in the last child is
    // reported ahead of one in transition 0.
    for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->validate(function);
    for (std::size_t i = 0; i < transitions_.size(); ++i) transitions_[i]->validate(function);
}

void Sequence::replace(symbolic::Expression old, symbolic::Expression new_) {
    for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->replace(old, new_);
    for (std::size_t i = 0; i < transitions_.size(); ++i) transitions_[i]->replace(old, new_);
}

ControlFlowNode& Sequence::insert_child(std::size_t position,
                                        std::unique_ptr<ControlFlowNode> child,
                                        std::unique_ptr<Transition> transition) {
    // Both lists are checked, and get their room, before either changes, so a refused
    // insertion leaves them aligned.
    if (position > children_.size()) check_index(position, children_.size() + 1);
    // A position equal to the size appends, hence the size + 1: with 3 transitions, 3 is accepted
    // and 4 is refused.
    if (position > transitions_.size()) check_index(position, transitions_.size() + 1);
    children_.reserve(children_.size() + 1);
    transitions_.reserve(transitions_.size() + 1);
    // The back links are set while the two pointers still own their objects; the moves below empty
    // them. Neither pointer may be null.
    transition->parent_ = this;
    child->owner_ = this;
    children_.insert(position, std::move(child));
    transitions_.insert(position, std::move(transition));
    // Read back from the list because child has been moved from. The node itself lives on the
    // heap, so later shifts in the list do not move it.
    return *children_[position];
}

std::pair<std::unique_ptr<ControlFlowNode>, std::unique_ptr<Transition>> Sequence::take_child(
    std::size_t index) {
    check_index(index, children_.size());
    check_index(index, transitions_.size());
    std::unique_ptr<ControlFlowNode> child = children_.take(index);
    // The child no longer has an owner here; insert_child gives it one again, and sets the
    // transition's parent, when the pair is put into a sequence.
    child->owner_ = nullptr;
    return {std::move(child), transitions_.take(index)};
}

void Sequence::remove_child(std::size_t index) {
    // The returned pair is dropped, which destroys the child and its transition at the end of this
    // statement.
    take_child(index);
}

}  // namespace structured_control_flow
}  // namespace velk
