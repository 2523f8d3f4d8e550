/*
 * Builds the document from the function's tables, filtered by what the users analysis finds inside
 * the region. The containers in use are written first, the region's arguments are then marked in
 * the same object, and the names gathered on the way decide which externals go along. The region
 * itself becomes the root, written by the base serializer.
 */
#include "remote/cutout_serializer.h"

#include <set>
#include <stdexcept>

#include "analysis/analysis_manager.h"
#include "analysis/arguments_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "types/reference.h"

namespace velk::serializer {

json CutoutSerializer::serialize(const StructuredVELK& function,
                                 analysis::AnalysisManager* analysis_manager,
                                 structured_control_flow::Sequence* region) {
    if (analysis_manager == nullptr || region == nullptr) {
        throw std::invalid_argument("CutoutSerializer needs an analysis manager and a region");
    }
    json document;
    // The region's element id tells the cut-outs of one function apart: regions 12 and 15 of f
    // become f12 and f15.
    document["name"] = function.name() + std::to_string(region->element_id());
    document["element_counter"] = function.element_counter();
    document["type"] = function.type().value();
    type_to_json(document["return_type"], types::Scalar(types::PrimitiveType::Void));

    json structures = json::array();
    for (const auto& [name, definition] : function.structures()) {
        json object;
        structure_definition_to_json(object, *definition);
        structures.push_back(std::move(object));
    }
    document["structures"] = std::move(structures);

    auto& users = analysis_manager->get<analysis::Users>();
    const analysis::UsersView view(users, *region);
    const auto& region_arguments =
        analysis_manager->get<analysis::ArgumentsAnalysis>().arguments(*analysis_manager, *region);

    json containers = json::object();
    std::set<std::string> used;
    for (const analysis::User* use : view.uses()) {
        const std::string& name = use->container();
        auto argument = region_arguments.find(name);
        if (argument != region_arguments.end() && argument->second.is_scalar) {
            // Passed by value, a scalar written inside the region would keep its new value to
            // itself; the reference carries it back out. Arguments of other types keep their
            // declared type.
            type_to_json(containers[name], codegen::Reference(function.type(name)));
        } else {
            type_to_json(containers[name], function.type(name));
        }
        // A container used several times comes by here once per use; the set and the object's keys
        // keep it single.
        used.insert(name);
    }

    json arguments = json::array();
    for (const auto& [name, argument] : region_arguments) {
        arguments.push_back(name);
        // Done after the loop above, which writes the whole type of a container; here only two
        // fields of its storage are set.
        json& storage = containers[name]["storage_type"];
        storage["allocation"] = 0;
        storage["deallocation"] = 0;
    }
    document["containers"] = std::move(containers);
    document["arguments"] = std::move(arguments);

    json externals = json::array();
    for (const std::string& name : function.externals()) {
        if (!used.contains(name)) continue;
        const auto linkage = static_cast<std::uint32_t>(function.linkage_type(name));
        externals.push_back({{"name", name}, {"linkage_type", linkage}});
    }
    document["externals"] = std::move(externals);
    document["metadata"] = json::object();
    sequence_to_json(document["root"], *region);
    return document;
}

}  // namespace velk::serializer
