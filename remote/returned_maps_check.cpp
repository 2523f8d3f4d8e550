#include "remote/returned_maps_check.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/storage_aliases.h"
#include "ir/structured_velk.h"
#include "passes/for2map_pass.h"
#include "remote/returned_function_check.h"
#include "serializer/json_serializer.h"

namespace velk::passes::rpc {

namespace scf = structured_control_flow;
using json = nlohmann::json;

namespace {

// Turns every map of a document into a for loop with the same id; the ids are collected.
void maps_to_fors(json& value, std::vector<std::uint64_t>& ids) {
    if (value.is_array()) {
        for (json& member : value) maps_to_fors(member, ids);
        return;
    }
    if (!value.is_object()) return;
    if (value.value("type", json()) == "map") {
        value["type"] = "for";
        value.erase("schedule_type");
        ids.push_back(value.at("element_id").get<std::uint64_t>());
    }
    for (auto& [key, member] : value.items()) maps_to_fors(member, ids);
}

}  // namespace

std::string map_refusal(const StructuredVELK& reply, const CutoutSummary& cutout,
                        const std::function<bool(const std::string&)>& read_after_nest,
                        const StructuredVELK& user) {
    serializer::JSONSerializer serializer;
    json document = serializer.serialize(reply, nullptr, nullptr);
    std::vector<std::uint64_t> maps;
    maps_to_fors(document.at("root"), maps);
    if (maps.empty()) return "";

    std::unique_ptr<StructuredVELK> loops = serializer.deserialize(document);
    builder::StructuredVELKBuilder builder(*loops);
    analysis::AnalysisManager manager(*loops);
    For2MapPass for2map(StorageAliases::of(user));
    std::set<std::string> asked;
    for (const std::uint64_t id : maps) {
        auto& loop = dynamic_cast<scf::For&>(*builder.find_element_by_id(id));
        const std::string& indvar = loop.indvar()->get_name();
        if (!for2map.can_be_applied(builder, manager, loop)) {
            return "the iterations of the map over " + indvar + " are not shown independent";
        }
        const analysis::UsersView body(manager.get<analysis::Users>(), loop.root());
        for (const analysis::User* write : body.writes()) {
            const std::string& name = write->container();
            const auto held = cutout.types.find(name);
            if (held == cutout.types.end() || held->second->type_id() != types::TypeID::Scalar ||
                !asked.insert(name).second) {
                continue;
            }
            if (read_after_nest(name)) {
                return "the map over " + indvar + " writes " + name +
                       ", whose value is read after the nest";
            }
        }
    }
    return "";
}

}  // namespace velk::passes::rpc
