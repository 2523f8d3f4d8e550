/*
 * Decides whether a Map can run on a device and, if so, rewrites the function around it. The check
 * works through the argument and type analyses and yields a reason text, where an empty text means
 * yes. The rewrite doesn't repeat that check, so callers must have had a positive answer first. It
 * reads the arguments, sizes and offsets under their host names, then declares the device
 * containers, places the blocks around the map and renames the containers inside it. The device
 * hooks supply the names and fill the blocks.
 */
#include "targets/offloading/offload_transform.h"

#include "analysis/analysis_manager.h"
#include "analysis/scope_analysis.h"
#include "analysis/type_analysis.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/sequence.h"
#include "types/contiguous_type.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

OffloadTransform::OffloadTransform(scf::Map& map, bool allow_dynamic_sizes)
    : map_(map), allow_dynamic_sizes_(allow_dynamic_sizes) {}

// Checks run in a fixed order and the first failure wins, so a map with several obstacles reports
// just one.
std::string OffloadTransform::refusal(builder::StructuredVELKBuilder& builder,
                                      analysis::AnalysisManager& analysis_manager) {
    auto& arguments_analysis = analysis_manager.get<analysis::ArgumentsAnalysis>();
    if (!arguments_analysis.inferred_types(analysis_manager, map_)) return "unranged args";

    StructuredVELK& function = builder.subject();
    const analysis::TypeAnalysis types(function, &map_, analysis_manager);
    for (const auto& [name, argument] : arguments_analysis.arguments(analysis_manager, map_)) {
        const types::IType* outer = types.get_outer_type(name);
        if (outer == nullptr) return "cannot infer type";
        if (!types::is_contiguous_type(*outer, function)) return "type is not contiguous";
        if (argument.is_scalar && argument.is_output) return "scalar output";
    }
    if (!symbolic::eq(map_.init(), symbolic::zero())) return "non zero start";
    // Takes the same flag that apply passes when it asks for sizes and offsets, so both work under
    // the same sizing rule.
    if (!arguments_analysis.argument_size_known(analysis_manager, map_, allow_dynamic_sizes_)) {
        return "args not understood";
    }
    return "";
}

bool OffloadTransform::can_be_applied(builder::StructuredVELKBuilder& builder,
                                      analysis::AnalysisManager& analysis_manager) {
    const std::string reason = refusal(builder, analysis_manager);
    // The report is optional; the result is the same without one.
    if (report_) {
        if (reason.empty()) {
            report_->transform_possible(this);
        } else {
            report_->transform_impossible(this, reason);
        }
    }
    return reason.empty();
}

void OffloadTransform::apply(builder::StructuredVELKBuilder& builder,
                             analysis::AnalysisManager& analysis_manager) {
    builder.update_schedule_type(map_, transformed_schedule_type());

    auto& arguments_analysis = analysis_manager.get<analysis::ArgumentsAnalysis>();
    // Copies: the analysis may compute again on a later request.
    const std::map<std::string, analysis::RegionArgument> arguments =
        arguments_analysis.arguments(analysis_manager, map_);
    // Keyed by host name, as are the arguments, so these lookups still work after the map has been
    // renamed.
    std::unordered_map<std::string, symbolic::Expression> sizes, offsets;
    for (const auto& [name, size] :
         arguments_analysis.argument_sizes(analysis_manager, map_, allow_dynamic_sizes_)) {
        sizes.emplace(name, size);
    }
    for (const auto& [name, offset] :
         arguments_analysis.argument_offsets(analysis_manager, map_, allow_dynamic_sizes_)) {
        offsets.emplace(name, offset);
    }

    // Declares the device containers before any block refers to them.
    handle_device_setup_and_teardown(builder, arguments, sizes);

    auto* parent = dynamic_cast<scf::Sequence*>(
        analysis_manager.get<analysis::ScopeAnalysis>().parent_scope(&map_));
    // A scope analysis older than the map does not know it.
    if (parent == nullptr) parent = &builder.parent(map_);

    // Each block goes directly next to the map. For pointers a and b the result is: copy in a,
    // copy in b, map, b out, a out.
    for (const auto& [name, argument] : arguments) {
        if (!argument.is_ptr) continue;
        scf::Block& block = builder.add_block_before(*parent, map_, map_.debug_info());
        // Arguments the map only writes are copied in too. The copy back moves the whole accessed
        // range, so elements the map skips must already hold their host values.
        copy_to_device_with_allocation(builder, name, copy_prefix() + name, sizes.at(name),
                                       offsets.at(name), block);
    }

    update_map_containers(arguments);

    for (const auto& [name, argument] : arguments) {
        if (!argument.is_ptr) continue;
        scf::Block& block = builder.add_block_after(*parent, map_, map_.debug_info());
        // Either branch frees the device copy, which pairs with the allocation made in the copy-in
        // block.
        if (argument.is_output) {
            copy_from_device_with_free(builder, block, name, copy_prefix() + name, sizes.at(name),
                                       offsets.at(name));
        } else {
            deallocate_device_arg(builder, block, copy_prefix() + name, sizes.at(name));
        }
    }

    if (report_) report_->transform_applied(this);
}

// Scalars keep their names. With prefix "d_", a pointer A becomes d_A inside the map, while code
// outside it still uses A.
void OffloadTransform::update_map_containers(
    const std::map<std::string, analysis::RegionArgument>& arguments) {
    for (const auto& [name, argument] : arguments) {
        if (!argument.is_ptr) continue;
        map_.replace(symbolic::symbol(name), symbolic::symbol(copy_prefix() + name));
    }
}

// Adds containers only, no blocks. A device name the function already has is skipped, so a second
// map using the same host container shares the declaration.
void OffloadTransform::handle_device_setup_and_teardown(
    builder::StructuredVELKBuilder& builder,
    const std::map<std::string, analysis::RegionArgument>& arguments,
    const std::unordered_map<std::string, symbolic::Expression>& argument_sizes) {
    for (const auto& [name, argument] : arguments) {
        if (!argument.is_ptr) continue;
        const std::string device_name = copy_prefix() + name;
        if (builder.subject().exists(device_name)) continue;
        add_device_buffer(builder, name, device_name, argument_sizes.at(name));
    }
}

}  // namespace velk::transformations
