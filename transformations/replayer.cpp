#include "transformations/replayer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "transformations/loop_distribute.h"
#include "transformations/loop_interchange.h"
#include "transformations/for_each_loop.h"
#include "transformations/loop_tiling.h"
#include "transformations/loops_by_id.h"
#include "transformations/nests_alone.h"
#include "transformations/out_local_storage.h"
#include "transformations/transformation_description.h"
#include "transformations/transformation_exceptions.h"

namespace velk::transformations {

namespace {

std::unique_ptr<Transformation> read(builder::StructuredVELKBuilder& builder,
                                     const nlohmann::json& element, LoopsById* loops = nullptr) {
    const nlohmann::json& type = description::required(element, "transformation_type");
    if (type == "LoopTiling") {
        return std::make_unique<LoopTiling>(LoopTiling::from_json(builder, element, loops));
    }
    if (type == "LoopDistribute") {
        return std::make_unique<LoopDistribute>(LoopDistribute::from_json(builder, element, loops));
    }
    if (type == "LoopInterchange") {
        return std::make_unique<LoopInterchange>(
            LoopInterchange::from_json(builder, element, loops));
    }
    if (type == "OutLocalStorage") {
        return std::make_unique<OutLocalStorage>(
            OutLocalStorage::from_json(builder, element, loops));
    }
    throw InvalidTransformationDescriptionException("Unknown transformation: " +
                                                    type.get<std::string>());
}

// The loop a tiling, a split or an interchange replaces in its sequence (by the loops it makes
// there, itself possibly among them), changing nothing else; none for other elements.
structured_control_flow::StructuredLoop* loop_of_nest(const Transformation& transformation) {
    if (const auto* tiling = dynamic_cast<const LoopTiling*>(&transformation)) {
        return &tiling->loop();
    }
    if (const auto* split = dynamic_cast<const LoopDistribute*>(&transformation)) {
        return &split->loop();
    }
    if (const auto* interchange = dynamic_cast<const LoopInterchange*>(&transformation)) {
        return &interchange->outer_loop();
    }
    return nullptr;
}

// Tilings, splits and interchanges of loops in the nests, taken in program order, are tested on
// a copy of their nest alone (nests_alone.h); any other element, or a nest at or before one
// already changed or inside it, is tested on the function. The nests are the root's children
// and, inside a loop among them (a time loop), the loops of its body, and so on down.
class NestsTestedAlone {
public:
    // The copy an element changing this loop is tested on, or null for the function itself.
    std::unique_ptr<StructuredVELK> copy_for(builder::StructuredVELKBuilder& builder,
                                             analysis::AnalysisManager& analysis_manager,
                                             std::optional<std::uint64_t> changed_loop) {
        if (!changed_loop) return nullptr;
        if (!alone_) read_nests(builder, analysis_manager);
        const auto found = nest_of_.find(*changed_loop);
        if (found == nest_of_.end() || (changed_ && found->second <= last_changed_)) return nullptr;
        const structured_control_flow::ControlFlowNode& nest = *nests_.at(found->second);
        if (!alone_->holds(nest.element_id())) return nullptr;
        return alone_->copy(builder.subject(), nest);
    }

    // After an element was applied: a tiling, split or interchange of a loop of a known nest
    // keeps the copies of the nests after it, anything else ends them.
    void applied(std::optional<std::uint64_t> changed_loop) {
        if (changed_loop && alone_) {
            const auto found = nest_of_.find(*changed_loop);
            if (found != nest_of_.end()) {
                // The nests inside the changed one stand in a changed place.
                const std::size_t last = last_inside_.at(found->second);
                last_changed_ = changed_ ? std::max(last_changed_, last) : last;
                changed_ = true;
                return;
            }
        }
        alone_.reset();
    }

private:
    void read_nests(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager) {
        structured_control_flow::Sequence& root = builder.subject().root();
        nests_.clear();
        nest_of_.clear();
        last_inside_.clear();
        for (std::size_t i = 0; i < root.size(); ++i) add_nest(root.at(i).first);
        alone_.emplace(builder.subject(), analysis_manager, nests_);
        changed_ = false;
    }

    void add_nest(structured_control_flow::ControlFlowNode& node) {
        const std::size_t index = nests_.size();
        nests_.push_back(&node);
        last_inside_.push_back(index);
        for_each_loop(node, [&](const structured_control_flow::StructuredLoop& loop) {
            nest_of_[loop.element_id()] = index;
        });
        if (auto* loop = dynamic_cast<structured_control_flow::StructuredLoop*>(&node)) {
            structured_control_flow::Sequence& body = loop->root();
            for (std::size_t i = 0; i < body.size(); ++i) {
                if (dynamic_cast<structured_control_flow::StructuredLoop*>(&body.at(i).first)) {
                    add_nest(body.at(i).first);
                }
            }
        }
        last_inside_[index] = nests_.size() - 1;
    }

    std::optional<NestsAlone> alone_;
    std::vector<structured_control_flow::ControlFlowNode*> nests_;
    std::unordered_map<std::uint64_t, std::size_t> nest_of_;
    // The last nest inside each nest (itself when none is).
    std::vector<std::size_t> last_inside_;
    bool changed_ = false;
    std::size_t last_changed_ = 0;
};

}  // namespace

void Replayer::replay(builder::StructuredVELKBuilder& builder,
                      analysis::AnalysisManager& analysis_manager,
                      const nlohmann::json& description, bool skip, std::uint64_t) {
    finished_ = 0;
    if (!description.is_array()) throw std::runtime_error("Transformation data must be an array.");
    NestsTestedAlone alone;
    LoopsById loops(builder);
    for (const nlohmann::json& element : description) {
        std::unique_ptr<Transformation> transformation = read(builder, element, &loops);
        structured_control_flow::StructuredLoop* changed_loop = loop_of_nest(*transformation);
        // Read before apply changes the nest.
        std::optional<std::uint64_t> changed_id;
        if (changed_loop) changed_id = changed_loop->element_id();
        std::optional<bool> applicable;
        try {
            if (std::unique_ptr<StructuredVELK> copy = alone.copy_for(builder, analysis_manager, changed_id)) {
                builder::StructuredVELKBuilder copy_builder(*copy);
                analysis::AnalysisManager copy_manager(*copy, analysis_manager.additional_assumptions());
                applicable = read(copy_builder, element)->can_be_applied(copy_builder, copy_manager);
            }
        } catch (const std::exception&) {
            // The function itself answers, as for any other element.
        }
        if (!applicable) applicable = transformation->can_be_applied(builder, analysis_manager);
        if (*applicable) {
            if (changed_loop) {
                loops.before_edit(*changed_loop);
            } else {
                loops.forget();
            }
            transformation->apply(builder, analysis_manager);
            loops.after_edit();
            alone.applied(changed_id);
        } else if (!skip) {
            throw InvalidTransformationException("Transformation " + transformation->name() +
                                                 " cannot be applied.");
        }
        analysis_manager.invalidate_all();
        ++finished_;
    }
}

}  // namespace velk::transformations
