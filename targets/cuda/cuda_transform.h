#pragma once

// Offloads a Map to a GPU driven through the CUDA runtime: device copies named "__tovan_cuda_"
// + host name in "NV_Generic" storage, the map "CUDA" on the X axis, and CUDA offloading nodes
// (device 0) that copy in with allocation, copy out with free, or only free; copies carry the
// byte offset of the first accessed element.
//
// Besides the offload refusals it keeps on the host what the kernel emitter cannot write: a
// map that is not "SEQUENTIAL" (scheduled again, its device copies would get device copies),
// an argument that is neither a scalar nor a pointer or array, a step other than 1, a
// condition without a canonical bound, and a body that calls the host (a BLAS or cuBLAS node,
// a call, an invoke, an offloading node) or holds a map already scheduled
// (cuda_transform_test: "RefusesWhatTheKernelCannotRun").

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "targets/offloading/offload_transform.h"

namespace velk::cuda {

class CUDATransform : public transformations::OffloadTransform {
public:
    // block_size 0 leaves the block size to the axis default.
    CUDATransform(structured_control_flow::Map& map, bool allow_dynamic_sizes,
                  std::int32_t block_size);

    std::string name() const override { return "CUDATransform"; }

    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;

    // {"transformation_type": "CUDATransform", "subgraph": {"0": {"element_id": id, "type":
    // "map"}}, "parameters": {"block_size": n}}
    void to_json(nlohmann::json& description) const override;
    // A missing key: InvalidTransformationDescriptionException naming it. An id without an
    // element: "Element with ID <id> not found."; one that is no map: "Element with ID <id> is
    // not a Map.".
    static CUDATransform from_json(builder::StructuredVELKBuilder& builder,
                                   const nlohmann::json& description);

    // "__tovan_cuda_"
    static const std::string& prefix();

    types::StorageType local_device_storage_type() override;
    types::StorageType global_device_storage_type(symbolic::Expression size) override;
    structured_control_flow::ScheduleType transformed_schedule_type() override;
    std::string copy_prefix() override { return prefix(); }
    void setup_device(builder::StructuredVELKBuilder&, structured_control_flow::Block&) override {}
    void teardown_device(builder::StructuredVELKBuilder&,
                         structured_control_flow::Block&) override {}
    void add_device_buffer(builder::StructuredVELKBuilder& builder, std::string host_name,
                           std::string device_name, symbolic::Expression size) override;
    void allocate_device_arg(builder::StructuredVELKBuilder& builder,
                             structured_control_flow::Block& block, std::string host_name,
                             std::string device_name, symbolic::Expression size) override;
    void deallocate_device_arg(builder::StructuredVELKBuilder& builder,
                               structured_control_flow::Block& block, std::string device_name,
                               symbolic::Expression size) override;
    void copy_to_device(builder::StructuredVELKBuilder& builder, std::string host_name,
                        std::string device_name, symbolic::Expression size,
                        symbolic::Expression offset,
                        structured_control_flow::Block& block) override;
    void copy_to_device_with_allocation(builder::StructuredVELKBuilder& builder,
                                        std::string host_name, std::string device_name,
                                        symbolic::Expression size, symbolic::Expression offset,
                                        structured_control_flow::Block& block) override;
    void copy_from_device(builder::StructuredVELKBuilder& builder,
                          structured_control_flow::Block& block, std::string host_name,
                          std::string device_name, symbolic::Expression size,
                          symbolic::Expression offset) override;
    void copy_from_device_with_free(builder::StructuredVELKBuilder& builder,
                                    structured_control_flow::Block& block, std::string host_name,
                                    std::string device_name, symbolic::Expression size,
                                    symbolic::Expression offset) override;

private:
    // What the kernel emitter could not write, or "".
    std::string kernel_refusal(builder::StructuredVELKBuilder& builder,
                               analysis::AnalysisManager& analysis_manager);

    std::int32_t block_size_;
};

}  // namespace velk::cuda
