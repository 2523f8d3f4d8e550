/*
 * Puts a sequential map on the grid axis after its parent's by giving it a new CUDA schedule type.
 * can_be_applied turns down nests the kernel emitter could not write; apply then works from the
 * parent's axis and asks none of the other questions again, so it has to follow a positive answer
 * on the same tree. to_json and from_json carry the map's id and the block size; from_json checks
 * that the id names a map and the size is in range, not that the transformation applies.
 */
#include "targets/cuda/cuda_parallelize_nested_map.h"

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/schedule_properties.h"
#include "ir/structured_control_flow/sequence.h"
#include "targets/cuda/cuda_kernel_shape.h"
#include "targets/cuda/schedule_type_cuda.h"
#include "transformations/transformation_description.h"
#include "transformations/transformation_exceptions.h"

namespace velk::transformations {

namespace scf = structured_control_flow;
using cuda::ScheduleType_CUDA;
using nlohmann::json;

namespace {

bool is_cuda(const scf::Map& map) {
    return map.schedule_type().value() == ScheduleType_CUDA::value();
}

}  // namespace

CUDAParallelizeNestedMap::CUDAParallelizeNestedMap(scf::Map& map, std::size_t block_size)
    : map_(map), block_size_(block_size) {}

bool CUDAParallelizeNestedMap::can_be_applied(builder::StructuredVELKBuilder& builder,
                                              analysis::AnalysisManager& analysis_manager) {
    if (map_.schedule_type().value() != scf::ScheduleType_Sequential::value()) return false;

    auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
    // parent_loop gives the nearest loop of whatever kind, and the cast of a null pointer stays
    // null, so one test covers a map with no loop around it and one directly inside a loop that is
    // no map.
    auto* parent = dynamic_cast<scf::Map*>(loops.parent_loop(&map_));
    if (parent == nullptr || !is_cuda(*parent)) return false;
    if (ScheduleType_CUDA::dimension(parent->schedule_type()) == cuda::Z) return false;

    // Every thread of the new axis runs the whole body of the parent.
    const scf::Sequence& body = parent->root();
    if (body.size() != 1 || &body.at(0).first != &map_ || !body.at(0).second.empty()) {
        return false;
    }

    // The walk climbs from the parent to the outermost loop and skips loops that are no maps. With
    // the parent's index i, a condition j < i is refused and j < N passes: the launch needs the
    // axis's extent before any thread has an i.
    const symbolic::SymbolSet condition_symbols = symbolic::atoms(map_.condition());
    for (scf::ControlFlowNode* loop = parent; loop != nullptr; loop = loops.parent_loop(loop)) {
        const auto* around = dynamic_cast<const scf::Map*>(loop);
        if (around == nullptr) continue;
        for (const symbolic::Symbol& symbol : condition_symbols) {
            if (symbolic::eq(symbol, around->indvar())) return false;
        }
    }

    // The emitter throws for a CUDA map that starts elsewhere or steps by other than 1, so both
    // are settled here, before the schedule changes.
    if (!symbolic::eq(map_.init(), symbolic::zero())) return false;
    const symbolic::Expression stride = analysis::LoopAnalysis::stride(&map_);
    if (stride.is_null() || !symbolic::eq(stride, symbolic::one())) return false;
    return cuda::cuda_kernel_refusal(builder.subject(), map_, analysis_manager).empty();
}

void CUDAParallelizeNestedMap::apply(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager) {
    auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
    // Needs a parent loop to exist; a parent that is no map makes the reference cast throw
    // std::bad_cast.
    auto& parent = dynamic_cast<scf::Map&>(*loops.parent_loop(&map_));
    cuda::CUDADimension dimension;
    switch (ScheduleType_CUDA::dimension(parent.schedule_type())) {
        case cuda::X:
            dimension = cuda::Y;
            break;
        case cuda::Y:
            dimension = cuda::Z;
            break;
        default:
            throw InvalidVELKException(
                "Parent loop is Z dimension, cannot parallelize nested map.");
    }
    scf::ScheduleType schedule_type(ScheduleType_CUDA::value());
    ScheduleType_CUDA::dimension(schedule_type, dimension);
    ScheduleType_CUDA::block_size(schedule_type,
                                  symbolic::integer(static_cast<std::int64_t>(block_size_)));
    builder.update_schedule_type(map_, schedule_type);
}

void CUDAParallelizeNestedMap::to_json(json& j) const {
    j["transformation_type"] = name();
    description::write_loop(j, "0", map_);
    j["parameters"] = {{"block_size", block_size_}};
    j["loop"] = map_.element_id();
    j["block_size"] = block_size_;
}

CUDAParallelizeNestedMap CUDAParallelizeNestedMap::from_json(
    builder::StructuredVELKBuilder& builder, const json& j) {
    // The id and the size pick their layout separately: a description with "subgraph" but no
    // "parameters" takes its id from the structured form and its size from the plain key.
    const std::uint64_t element_id =
        j.contains("subgraph")
            ? description::loop_id(j, "0")
            : description::unsigned_number(description::required(j, "loop"), "loop");
    const json& size =
        j.contains("parameters")
            ? description::required(description::required(j, "parameters"), "block_size")
            : description::required(j, "block_size");
    const std::uint64_t block_size = description::unsigned_number(size, "block_size");
    // 0 is refused here, since apply writes the size into the schedule whatever it is; 1 and the
    // maximum itself pass.
    if (block_size < 1 || block_size > static_cast<std::uint64_t>(scf::max_cuda_block_size)) {
        throw InvalidTransformationDescriptionException(
            "Transformation description has \"block_size\" out of range: " + size.dump());
    }
    Element* element = builder.find_element_by_id(element_id);
    if (element == nullptr) {
        throw InvalidTransformationDescriptionException(description::not_found_message(element_id));
    }
    auto* map = dynamic_cast<scf::Map*>(element);
    if (map == nullptr) {
        throw InvalidTransformationDescriptionException(
            "Element with ID " + std::to_string(element_id) + " is not a loop.");
    }
    return CUDAParallelizeNestedMap(*map, block_size);
}

}  // namespace velk::transformations
