/*
 * Offloads a sequential map as a CUDA kernel: decides whether the map qualifies, builds the
 * schedule type it gets, and adds the device containers and the data movement to the program. Each
 * transfer, allocation or release is a CUDADataOffloadingNode wired to access nodes; the helpers
 * differ in direction, lifecycle and which container is the source. A device container has to be
 * registered, by add_device_buffer or allocate_device_arg, before a copy or release names it,
 * because its type is looked up for the memlets.
 */
#include "targets/cuda/cuda_transform.h"

#include <nlohmann/json.hpp>

#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/schedule_properties.h"
#include "targets/cuda/cuda_data_offloading_node.h"
#include "targets/cuda/cuda_kernel_shape.h"
#include "targets/cuda/schedule_type_cuda.h"
#include "transformations/transformation_description.h"
#include "transformations/transformation_exceptions.h"
#include "types/type.h"

namespace velk::cuda {

namespace scf = structured_control_flow;
namespace description = transformations::description;
using nlohmann::json;
using offloading::BufferLifecycle;
using offloading::DataTransferDirection;

namespace {

// source -> node -> destination, each memlet typed by the container at its access-node end;
// the access nodes first, then the node, then the memlets, so ids follow that order.
void add_offloading(builder::StructuredVELKBuilder& builder, scf::Block& block,
                    const DebugInfo& debug_info, const std::string& source,
                    const std::string& destination, const symbolic::Expression& size,
                    const symbolic::Expression& offset, DataTransferDirection direction,
                    BufferLifecycle lifecycle) {
    const Function& function = builder.subject();
    auto& from = builder.add_access(block, source);
    // A release passes one name for both ends; it still gets two access nodes, so the node has a
    // read of the container before it and a write after it.
    auto& to = builder.add_access(block, destination);
    auto& node = builder.add_library_node<CUDADataOffloadingNode>(
        block, debug_info, size, symbolic::zero(), direction, lifecycle, offset);
    builder.add_computational_memlet(block, from, node, node.input(0), {}, function.type(source));
    builder.add_computational_memlet(block, node, node.output(0), to, {},
                                     function.type(destination));
}

}  // namespace

CUDATransform::CUDATransform(scf::Map& map, bool allow_dynamic_sizes, std::int32_t block_size)
    : OffloadTransform(map, allow_dynamic_sizes), block_size_(block_size) {}

// Built on the first call and kept for the program's life, so the returned reference stays valid.
// The kernel emitter keeps its own names out of this family.
const std::string& CUDATransform::prefix() {
    static const std::string prefix("__tovan_cuda_");
    return prefix;
}

// Returns the first reason found, or an empty string when the map qualifies. The schedule is asked
// first, so a map already on CUDA answers "not sequential" and is not offloaded twice.
std::string CUDATransform::kernel_refusal(builder::StructuredVELKBuilder& builder,
                                          analysis::AnalysisManager& analysis_manager) {
    if (map_.schedule_type().value() != scf::ScheduleType_Sequential::value()) {
        return "not sequential";
    }
    if (std::string reason = refusal(builder, analysis_manager); !reason.empty()) return reason;
    return cuda_kernel_refusal(builder.subject(), map_, analysis_manager);
}

bool CUDATransform::can_be_applied(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager& analysis_manager) {
    const std::string reason = kernel_refusal(builder, analysis_manager);
    if (report_) {
        if (reason.empty()) {
            report_->transform_possible(this);
        } else {
            report_->transform_impossible(this, reason);
        }
    }
    return reason.empty();
}

void CUDATransform::to_json(json& j) const {
    j["transformation_type"] = name();
    description::write_loop(j, "0", map_);
    j["parameters"] = {{"block_size", block_size_}};
}

CUDATransform CUDATransform::from_json(builder::StructuredVELKBuilder& builder, const json& j) {
    const std::uint64_t element_id = description::loop_id(j, "0");
    const json& block_size =
        description::required(description::required(j, "parameters"), "block_size");
    // Read whole and held to the device's block: a narrowed or negative size would reach the
    // launch. 0 leaves the axis default.
    const std::uint64_t size = description::unsigned_number(block_size, "block_size");
    // 0 passes here, unlike in CUDAParallelizeNestedMap. The comparison is made on 64 bits, ahead
    // of the cast to 32 below: 4294967328 would otherwise arrive as 32 and look like an ordinary
    // size.
    if (size > static_cast<std::uint64_t>(scf::max_cuda_block_size)) {
        throw transformations::InvalidTransformationDescriptionException(
            "Transformation description has \"block_size\" out of range: " + block_size.dump());
    }
    Element* element = builder.find_element_by_id(element_id);
    if (element == nullptr) {
        throw transformations::InvalidTransformationDescriptionException(
            description::not_found_message(element_id));
    }
    auto* map = dynamic_cast<scf::Map*>(element);
    if (map == nullptr) {
        throw transformations::InvalidTransformationDescriptionException(
            "Element with ID " + std::to_string(element_id) + " is not a Map.");
    }
    return CUDATransform(*map, false, static_cast<std::int32_t>(size));
}

// Carries no size, whereas global_device_storage_type records one. Both mark allocation and
// release unmanaged: the ALLOC and FREE nodes added below do that work.
types::StorageType CUDATransform::local_device_storage_type() {
    return types::StorageType("NV_Generic", symbolic::Expression(), types::AllocationType_Unmanaged,
                              types::AllocationType_Unmanaged);
}

types::StorageType CUDATransform::global_device_storage_type(symbolic::Expression size) {
    return types::StorageType("NV_Generic", size, types::AllocationType_Unmanaged,
                              types::AllocationType_Unmanaged);
}

scf::ScheduleType CUDATransform::transformed_schedule_type() {
    scf::ScheduleType schedule_type(ScheduleType_CUDA::value());
    // An offloaded map takes X, the first axis; CUDAParallelizeNestedMap can then give Y and Z to
    // maps nested in it.
    ScheduleType_CUDA::dimension(schedule_type, X);
    // With 0 the property stays unset rather than being written as a block of 0 threads.
    if (block_size_ != 0) {
        ScheduleType_CUDA::block_size(schedule_type, symbolic::integer(block_size_));
    }
    return schedule_type;
}

// Works on a clone, so the host container keeps its own storage type while the device one is
// otherwise typed alike. Registers the container only; the memory comes from a node with ALLOC.
void CUDATransform::add_device_buffer(builder::StructuredVELKBuilder& builder,
                                      std::string host_name, std::string device_name,
                                      symbolic::Expression size) {
    std::unique_ptr<types::IType> type = builder.subject().type(host_name).clone();
    type->storage_type(global_device_storage_type(size));
    builder.add_container(device_name, *type);
}

void CUDATransform::allocate_device_arg(builder::StructuredVELKBuilder& builder, scf::Block& block,
                                        std::string host_name, std::string device_name,
                                        symbolic::Expression size) {
    // A container already registered is reused with its type as it stands; the block gets its
    // allocation node either way.
    if (!builder.subject().exists(device_name)) {
        std::unique_ptr<types::IType> type = builder.subject().type(host_name).clone();
        types::StorageType storage = global_device_storage_type(size);
        // Clears the size global_device_storage_type has just set; the amount goes to the node
        // instead.
        storage.allocation_size(symbolic::Expression());
        type->storage_type(storage);
        builder.add_container(device_name, *type);
    }
    auto& access = builder.add_access(block, device_name);
    auto& node = builder.add_library_node<CUDADataOffloadingNode>(
        block, map_.debug_info(), size, symbolic::zero(), DataTransferDirection::NONE,
        BufferLifecycle::ALLOC);
    // Allocation reads no container, so the node gets an outgoing memlet alone, from "_ret".
    builder.add_computational_memlet(block, node, "_ret", access, {},
                                     builder.subject().type(device_name));
}

// Moves no data: the direction is NONE, and the container is both source and destination of the
// FREE node.
void CUDATransform::deallocate_device_arg(builder::StructuredVELKBuilder& builder,
                                          scf::Block& block, std::string device_name,
                                          symbolic::Expression size) {
    add_offloading(builder, block, map_.debug_info(), device_name, device_name, size,
                   symbolic::zero(), DataTransferDirection::NONE, BufferLifecycle::FREE);
}

// NO_CHANGE leaves the buffer's lifetime alone, so the device memory must have been allocated
// earlier.
void CUDATransform::copy_to_device(builder::StructuredVELKBuilder& builder, std::string host_name,
                                   std::string device_name, symbolic::Expression size,
                                   symbolic::Expression offset, scf::Block& block) {
    add_offloading(builder, block, map_.debug_info(), host_name, device_name, size, offset,
                   DataTransferDirection::H2D, BufferLifecycle::NO_CHANGE);
}

// Allocates and fills in one node, so a separate allocate_device_arg for the same buffer would
// allocate it twice.
void CUDATransform::copy_to_device_with_allocation(builder::StructuredVELKBuilder& builder,
                                                   std::string host_name, std::string device_name,
                                                   symbolic::Expression size,
                                                   symbolic::Expression offset, scf::Block& block) {
    add_offloading(builder, block, map_.debug_info(), host_name, device_name, size, offset,
                   DataTransferDirection::H2D, BufferLifecycle::ALLOC);
}

// The device container is the source here, so the names are passed on in the opposite order to the
// parameters; keeping their order would make the host the source of a D2H node.
void CUDATransform::copy_from_device(builder::StructuredVELKBuilder& builder, scf::Block& block,
                                     std::string host_name, std::string device_name,
                                     symbolic::Expression size, symbolic::Expression offset) {
    add_offloading(builder, block, map_.debug_info(), device_name, host_name, size, offset,
                   DataTransferDirection::D2H, BufferLifecycle::NO_CHANGE);
}

// Ends the buffer's life with the copy: do not follow it with deallocate_device_arg, and allocate
// again before a later copy_to_device.
void CUDATransform::copy_from_device_with_free(builder::StructuredVELKBuilder& builder,
                                               scf::Block& block, std::string host_name,
                                               std::string device_name, symbolic::Expression size,
                                               symbolic::Expression offset) {
    add_offloading(builder, block, map_.debug_info(), device_name, host_name, size, offset,
                   DataTransferDirection::D2H, BufferLifecycle::FREE);
}

}  // namespace velk::cuda
