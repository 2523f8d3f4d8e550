#pragma once

// Moves one Map onto an accelerator: the map gets the device's schedule type, every pointer or
// array it shares with the rest of the function gets a device copy (a container named by a
// fixed prefix and the host name) that it uses instead, and blocks around the map copy each
// such container in (allocating its copy) and back out when the map writes it, freeing the
// copy. The copies move exactly the elements from the first the map accesses to the last, at
// their own places in the device copy, which is allocated through the last: the map indexes
// it as it indexed the host data (cuda_transform_test: "CopiesSpanTheAccessedElementsOnly").
// What depends on the device (names, storage, the nodes that copy) is left to hooks.
//
// Refused: a region whose arguments' types are unknown or not contiguous, a scalar the map
// writes (the write would stay on the device), a start other than 0, and arguments whose byte
// sizes cannot be determined (cuda_transform_test: "RefusesWhatTheKernelCannotRun").

#include <map>
#include <string>
#include <unordered_map>

#include "analysis/arguments_analysis.h"
#include "ir/structured_control_flow/schedule_type.h"
#include "symbolic/symbolic.h"
#include "transformations/transformation.h"
#include "types/storage_type.h"

namespace velk {
namespace structured_control_flow {
class Block;
class Map;
}  // namespace structured_control_flow

namespace transformations {

class OffloadTransform : public Transformation {
public:
    // Reports the first refusal ("unranged args", "cannot infer type", "type is not
    // contiguous", "scalar output", "non zero start", "args not understood").
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;
    // Copy-in blocks before the map in ascending name order, copy-out or free blocks after it
    // in descending name order. Discards no analysis.
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager) override;

    // Gives the pointer arguments inside the map their device names.
    void update_map_containers(const std::map<std::string, analysis::RegionArgument>& arguments);
    // Adds the device copies the function does not have yet.
    void handle_device_setup_and_teardown(
        builder::StructuredVELKBuilder& builder,
        const std::map<std::string, analysis::RegionArgument>& arguments,
        const std::unordered_map<std::string, symbolic::Expression>& argument_sizes);

    // ---- Device hooks ----
    // A copy moves the bytes from offset up to size of the host data and of the device copy,
    // which holds size bytes.

    virtual types::StorageType local_device_storage_type() = 0;
    // The storage of a device copy holding size bytes.
    virtual types::StorageType global_device_storage_type(symbolic::Expression size) = 0;
    virtual structured_control_flow::ScheduleType transformed_schedule_type() = 0;
    // Must give the same text on every call.
    virtual std::string copy_prefix() = 0;
    virtual void setup_device(builder::StructuredVELKBuilder& builder,
                              structured_control_flow::Block& block) = 0;
    virtual void teardown_device(builder::StructuredVELKBuilder& builder,
                                 structured_control_flow::Block& block) = 0;
    virtual void add_device_buffer(builder::StructuredVELKBuilder& builder, std::string host_name,
                                   std::string device_name, symbolic::Expression size) = 0;
    virtual void allocate_device_arg(builder::StructuredVELKBuilder& builder,
                                     structured_control_flow::Block& block, std::string host_name,
                                     std::string device_name, symbolic::Expression size) = 0;
    virtual void deallocate_device_arg(builder::StructuredVELKBuilder& builder,
                                       structured_control_flow::Block& block,
                                       std::string device_name, symbolic::Expression size) = 0;
    virtual void copy_to_device(builder::StructuredVELKBuilder& builder, std::string host_name,
                                std::string device_name, symbolic::Expression size,
                                symbolic::Expression offset,
                                structured_control_flow::Block& block) = 0;
    virtual void copy_to_device_with_allocation(builder::StructuredVELKBuilder& builder,
                                                std::string host_name, std::string device_name,
                                                symbolic::Expression size,
                                                symbolic::Expression offset,
                                                structured_control_flow::Block& block) = 0;
    virtual void copy_from_device(builder::StructuredVELKBuilder& builder,
                                  structured_control_flow::Block& block, std::string host_name,
                                  std::string device_name, symbolic::Expression size,
                                  symbolic::Expression offset) = 0;
    virtual void copy_from_device_with_free(builder::StructuredVELKBuilder& builder,
                                            structured_control_flow::Block& block,
                                            std::string host_name, std::string device_name,
                                            symbolic::Expression size,
                                            symbolic::Expression offset) = 0;

protected:
    OffloadTransform(structured_control_flow::Map& map, bool allow_dynamic_sizes);

    // The refusal of can_be_applied, or "" when the map can move.
    std::string refusal(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager);

    structured_control_flow::Map& map_;
    // Sizes an argument whose accessed range is unknown by its allocation at run time.
    bool allow_dynamic_sizes_;
};

}  // namespace transformations
}  // namespace velk
