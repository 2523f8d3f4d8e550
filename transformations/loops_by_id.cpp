#include "transformations/loops_by_id.h"

#include <exception>

#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

namespace {

// Calls visit on every loop in node, node included.
template <typename Visit>
void for_each_loop(scf::ControlFlowNode& node, Visit&& visit) {
    if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) {
        visit(*loop);
        for_each_loop(loop->root(), visit);
    } else if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            for_each_loop(sequence->at(i).first, visit);
        }
    } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            for_each_loop(if_else->at(i).first, visit);
        }
    } else if (auto* while_loop = dynamic_cast<scf::While*>(&node)) {
        for_each_loop(while_loop->root(), visit);
    }
}

}  // namespace

Element* LoopsById::find(std::uint64_t element_id) {
    if (!loops_) {
        loops_.emplace();
        for_each_loop(builder_.subject().root(), [&](scf::StructuredLoop& loop) { add(loop); });
    }
    const auto found = loops_->find(element_id);
    if (found != loops_->end() && found->second != nullptr) return found->second;
    return builder_.find_element_by_id(element_id);
}

void LoopsById::add(scf::StructuredLoop& loop) {
    const auto [place, added] = loops_->emplace(loop.element_id(), &loop);
    if (!added && place->second != &loop) place->second = nullptr;
}

void LoopsById::before_edit(scf::StructuredLoop& loop) {
    editing_.reset();
    if (!loops_) return;
    scf::Sequence* parent = nullptr;
    try {
        parent = &builder_.parent(loop);
    } catch (const std::exception&) {
        forget();
        return;
    }
    const int index = parent->index(loop);
    if (index < 0) {
        forget();
        return;
    }
    editing_ = Place{parent, static_cast<std::size_t>(index), parent->size()};
    // Whatever the edit removes lies inside the loop; what stays is indexed again after it.
    for_each_loop(loop, [&](scf::StructuredLoop& inside) {
        const auto found = loops_->find(inside.element_id());
        if (found != loops_->end() && found->second == &inside) loops_->erase(found);
    });
}

void LoopsById::after_edit() {
    if (!editing_ || !loops_) return;
    const Place place = *editing_;
    editing_.reset();
    if (place.parent->size() < place.size) {
        forget();
        return;
    }
    const std::size_t last = place.index + (place.parent->size() - place.size);
    for (std::size_t i = place.index; i <= last; ++i) {
        for_each_loop(place.parent->at(i).first, [&](scf::StructuredLoop& loop) { add(loop); });
    }
}

void LoopsById::forget() {
    loops_.reset();
    editing_.reset();
}

}  // namespace velk::transformations
