/*
 * Answers look-ups by element id from a map of loops filled at the first find. Around an edit,
 * before_edit takes out the entries of the loop and those nested in it and notes the place, and
 * after_edit indexes what stands there now. Between the two calls the parent sequence must stay
 * alive, since its pointer is kept.
 */
#include "transformations/loops_by_id.h"

#include <exception>

#include "builder/structured_velk_builder.h"
#include "ir/structured_velk.h"
#include "transformations/for_each_loop.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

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
    // A null entry stays null when a third loop brings the same id, and before_edit leaves it too,
    // so a shared id cannot come to name one loop by accident.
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
    // With index 2 and a size going from 5 to 7, last is 4, so children 2 to 4 are walked; an
    // unchanged size walks just child 2.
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
