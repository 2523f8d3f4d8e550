#include "ir/structured_control_flow/sequence.h"

#include <stdexcept>
#include <string>

#include "ir/exceptions.h"

namespace velk {
namespace structured_control_flow {

namespace {

// The same wording as a bounds-tested vector access, so callers see one kind of message.
void check_index(std::size_t index, std::size_t size) {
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
    return {*children_.at(i), *transitions_.at(i)};
}

std::pair<ControlFlowNode&, Transition&> Sequence::at(std::size_t i) {
    return {*children_.at(i), *transitions_.at(i)};
}

int Sequence::index(const ControlFlowNode& child) const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (children_[i].get() == &child) return static_cast<int>(i);
    }
    return -1;
}

int Sequence::index(const Transition& transition) const {
    for (std::size_t i = 0; i < transitions_.size(); ++i) {
        if (transitions_[i].get() == &transition) return static_cast<int>(i);
    }
    return -1;
}

void Sequence::validate(const Function& function) const {
    if (children_.size() != transitions_.size()) {
        throw InvalidVELKException(
            "Sequence must have the same number of children and transitions");
    }
    for (const auto& child : children_) child->validate(function);
    for (const auto& transition : transitions_) transition->validate(function);
}

void Sequence::replace(symbolic::Expression old, symbolic::Expression new_) {
    for (auto& child : children_) child->replace(old, new_);
    for (auto& transition : transitions_) transition->replace(old, new_);
}

ControlFlowNode& Sequence::insert_child(std::size_t position,
                                        std::unique_ptr<ControlFlowNode> child,
                                        std::unique_ptr<Transition> transition) {
    // Both lists are checked before either changes, so a refused insertion leaves them aligned.
    if (position > children_.size()) check_index(position, children_.size() + 1);
    if (position > transitions_.size()) check_index(position, transitions_.size() + 1);
    transition->parent_ = this;
    // Grow geometrically: reserving one slot at a time would copy the whole list on every
    // append and make building a long list quadratic.
    if (transitions_.size() == transitions_.capacity())
        transitions_.reserve(2 * transitions_.size() + 1);
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
    transitions_.insert(transitions_.begin() + static_cast<std::ptrdiff_t>(position),
                        std::move(transition));
    return *children_[position];
}

std::pair<std::unique_ptr<ControlFlowNode>, std::unique_ptr<Transition>> Sequence::take_child(
    std::size_t index) {
    check_index(index, children_.size());
    check_index(index, transitions_.size());
    auto offset = static_cast<std::ptrdiff_t>(index);
    std::pair<std::unique_ptr<ControlFlowNode>, std::unique_ptr<Transition>> taken{
        std::move(children_[index]), std::move(transitions_[index])};
    children_.erase(children_.begin() + offset);
    transitions_.erase(transitions_.begin() + offset);
    return taken;
}

void Sequence::remove_child(std::size_t index) {
    take_child(index);
}

}  // namespace structured_control_flow
}  // namespace velk
