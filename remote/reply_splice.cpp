/*
 * Carries the reply over by way of a JSON document, which is given fresh ids, has its maps turned
 * into loops on request, and is read back as a second function whose children then move into
 * region. The reply itself stays unchanged. Until the document has been read back, the builder is
 * asked for nothing but ids. Containers are added before the children that name them move in.
 */
#include "remote/reply_splice.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_velk.h"
#include "serializer/json_serializer.h"

namespace velk::passes::rpc {

using json = nlohmann::json;

namespace {

// Gives every element of a written subtree a new id; memlet ends follow their nodes, which
// are looked up within their own graph.
void renumber(json& value, const std::function<std::uint64_t()>& fresh) {
    if (value.is_array()) {
        for (json& member : value) renumber(member, fresh);
        return;
    }
    if (!value.is_object()) return;
    // The type is fetched as a json value because a member called "type" may be an object itself;
    // it then compares unequal instead of throwing.
    if (value.value("type", json()) == "dataflow" && value.contains("nodes") &&
        value.contains("edges")) {
        std::unordered_map<std::uint64_t, std::uint64_t> ids;
        // Nodes come first because the edges look up their ends in the table filled here: when
        // node 7 becomes 41, an edge with src 7 gets src 41. An end that names no node of this
        // graph throws.
        for (json& node : value.at("nodes")) {
            const std::uint64_t id = fresh();
            ids.try_emplace(node.at("element_id").get<std::uint64_t>(), id);
            node["element_id"] = id;
        }
        for (json& edge : value.at("edges")) {
            edge["element_id"] = fresh();
            edge["src"] = ids.at(edge.at("src").get<std::uint64_t>());
            edge["dst"] = ids.at(edge.at("dst").get<std::uint64_t>());
        }
        // The general walk below would number the nodes a second time and leave the edges pointing
        // at ids that are gone.
        return;
    }
    if (value.contains("element_id")) value["element_id"] = fresh();
    for (auto& [key, member] : value.items()) {
        if (key != "element_id") renumber(member, fresh);
    }
}

// Turns every map of a document into a for loop with the same id; the ids are collected.
void maps_to_loops(json& value, std::vector<std::uint64_t>& ids) {
    if (value.is_array()) {
        for (json& member : value) maps_to_loops(member, ids);
        return;
    }
    if (!value.is_object()) return;
    if (value.value("type", json()) == "map") {
        value["type"] = "for";
        value.erase("schedule_type");
        ids.push_back(value.at("element_id").get<std::uint64_t>());
    }
    // The walk goes on below a converted map, so nested maps are converted too, with outer ids
    // ahead of inner ones.
    for (auto& [key, member] : value.items()) maps_to_loops(member, ids);
}

}  // namespace

std::vector<std::uint64_t> splice_reply(builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Sequence& region,
                                        std::size_t index, const StructuredVELK& reply,
                                        bool maps_as_loops) {
    StructuredVELK& function = builder.subject();
    serializer::JSONSerializer serializer;
    json document = serializer.serialize(reply, nullptr, nullptr);
    json& root = document.at("root");
    const auto fresh = [&builder] { return builder.new_element_id(); };
    // Only the children and transitions are renumbered; the reply's root stays behind when its
    // children are moved.
    renumber(root.at("children"), fresh);
    renumber(root.at("transitions"), fresh);
    std::vector<std::uint64_t> loops;
    // Runs after the renumbering, so the collected ids are the ones the loops keep in the
    // function.
    if (maps_as_loops) maps_to_loops(root.at("children"), loops);
    // The fresh ids lie up to the function's counter, the rest up to the reply's.
    document["element_counter"] = std::max(reply.element_counter(), function.element_counter());
    std::unique_ptr<StructuredVELK> renumbered = serializer.deserialize(document);

    for (const auto& [name, type] : reply.containers()) {
        // A name both functions know keeps the declaration of the user's function.
        if (!function.exists(name)) builder.add_container(name, *type, false, false);
    }
    if (index >= region.size()) throw std::runtime_error("RPCNodeTransform: the nest left its sequence");
    // With the nest gone, index is the gap it left: three children replacing a nest at 2 end up at
    // 2, 3 and 4.
    builder.remove_child(region, index);
    builder.move_children(renumbered->root(), region, index);
    return loops;
}

}  // namespace velk::passes::rpc
