/*
 * Turns the data-flow graph of a block into JSON and back. Nodes and edges become two arrays, and
 * an edge names its ends by the element ids of the nodes. Reading therefore runs in two passes:
 * nodes are added to the block and entered in a map under their stored ids, then edges are
 * resolved through that map. Library nodes go through a serializer that the registry supplies for
 * the node's code, so the registry must know that code before such a node is written or read.
 */
#include <map>
#include <stdexcept>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/tasklet.h"
#include "ir/exceptions.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_serializer_registry.h"

namespace velk {
namespace serializer {

using namespace reading;

namespace {

// Returns the factory, not a serializer: callers invoke the result once more to get the object
// they use. An unregistered code throws here, so an empty factory is never called.
LibraryNodeSerializerFactory serializer_for(const std::string& code) {
    auto factory = LibraryNodeSerializerRegistry::instance().get_library_node_serializer(code);
    if (!factory) throw std::runtime_error("Unknown library node code: " + code);
    return factory;
}

} // namespace

void JSONSerializer::dataflow_to_json(json& j, const data_flow::DataFlowGraph& graph) const {
    j["type"] = "dataflow";
    json nodes = json::array();
    for (const data_flow::DataFlowNode& node : graph.nodes()) {
        json object;
        object["element_id"] = node.element_id();
        debug_info_to_json(object["debug_info"], node.debug_info());
        // A constant node is also an access node, so it is tested first.
        if (const auto* tasklet = dynamic_cast<const data_flow::Tasklet*>(&node)) {
            object["type"] = "tasklet";
            // The code is stored as its number, so reordering the enumerators would change the
            // meaning of documents already written.
            object["code"] = static_cast<std::uint32_t>(tasklet->code());
            object["inputs"] = tasklet->inputs();
            object["output"] = tasklet->output();
        } else if (const auto* library_node = dynamic_cast<const data_flow::LibraryNode*>(&node)) {
            object["type"] = "library_node";
            object["implementation_type"] = library_node->implementation_type().value();
            auto serializer = serializer_for(library_node->code().value())();
            // merge_patch lays the serializer's members over those set above: a member of the same
            // name replaces the one here, and a null member removes it. The serializer has to
            // supply "code" itself, since it is not written here and json_to_dataflow needs it to
            // find the serializer again.
            object.merge_patch(serializer->serialize(*library_node));
        } else if (const auto* constant = dynamic_cast<const data_flow::ConstantNode*>(&node)) {
            object["type"] = "constant_node";
            object["data"] = constant->data();
            type_to_json(object["data_type"], constant->type());
        } else if (const auto* access = dynamic_cast<const data_flow::AccessNode*>(&node)) {
            object["type"] = "access_node";
            object["data"] = access->data();
        } else {
            throw std::runtime_error("Unknown node type");
        }
        nodes.push_back(std::move(object));
    }

    json edges = json::array();
    for (const data_flow::Memlet& memlet : graph.edges()) {
        json object;
        object["element_id"] = memlet.element_id();
        debug_info_to_json(object["debug_info"], memlet.debug_info());
        // The ends are stored as ids, not as positions in the nodes array, so the order of that
        // array does not matter to the edges.
        object["src"] = memlet.src().element_id();
        object["dst"] = memlet.dst().element_id();
        object["src_conn"] = memlet.src_conn();
        object["dst_conn"] = memlet.dst_conn();
        json subset = json::array();
        // One entry per index, in order; an empty subset is written as an empty array.
        for (const auto& index : memlet.subset()) subset.push_back(expression(index));
        object["subset"] = std::move(subset);
        type_to_json(object["base_type"], memlet.base_type());
        edges.push_back(std::move(object));
    }
    j["nodes"] = std::move(nodes);
    j["edges"] = std::move(edges);
}

void JSONSerializer::json_to_dataflow(const json& j, builder::StructuredVELKBuilder& builder,
                                      structured_control_flow::Block& block) const {
    // Edges name their ends by stored id; the first node read with an id is the one they reach.
    std::map<std::uint64_t, data_flow::DataFlowNode*> nodes_by_id;

    // The nodes must be complete before the first edge is read, because node_at below finds just
    // what this loop has entered in the map.
    for (const json& entry : array_of(member(j, "nodes"))) {
        const std::string type = string_at(entry, "type");
        data_flow::DataFlowNode* node = nullptr;
        if (type == "tasklet") {
            std::vector<std::string> inputs;
            for (const json& input : array_of(member(entry, "inputs"))) {
                inputs.push_back(string_of(input));
            }
            DebugInfo debug_info = json_to_debug_info(member(entry, "debug_info"));
            std::string output = string_at(entry, "output");
            // The number goes through enumeration_at with num_tasklet_codes as its bound before
            // the cast, so a number it refuses never becomes a TaskletCode.
            auto code = static_cast<data_flow::TaskletCode>(
                enumeration_at(entry, "code", data_flow::num_tasklet_codes, "Invalid tasklet code"));
            node = &builder.add_tasklet(block, code, output, inputs, debug_info);
        } else if (type == "library_node") {
            auto serializer = serializer_for(string_at(entry, "code"))();
            // The serializer reads its own members from the entry and adds the node to the block.
            // The implementation type is assigned afterwards and replaces whatever the serializer
            // had set.
            data_flow::LibraryNode& library_node = serializer->deserialize(entry, builder, block);
            library_node.implementation_type() =
                data_flow::ImplementationType(string_at(entry, "implementation_type"));
            // The stored id is in place before the operands are checked; the call after the chain
            // sets the same value once more.
            set_element_id(library_node, entry);
            library_node.check_operands(builder.subject());
            node = &library_node;
        } else if (type == "access_node") {
            DebugInfo debug_info = json_to_debug_info(member(entry, "debug_info"));
            node = &builder.add_access(block, string_at(entry, "data"), debug_info);
        } else if (type == "constant_node") {
            auto data_type = json_to_type(member(entry, "data_type"));
            DebugInfo debug_info = json_to_debug_info(member(entry, "debug_info"));
            std::string data = string_at(entry, "data");
            // The builder holds the literal to the literal rule.
            node = &builder.add_constant(block, data, *data_type, debug_info);
        } else {
            throw std::runtime_error("Unknown node type");
        }
        // Must come before the map entry: the key is the node's current id, and with the one the
        // builder drew, edges would not find the node by its stored id.
        set_element_id(*node, entry);
        // With two nodes of id 7, an edge with src 7 is tied to the first. When a whole document
        // is read, check_element_ids later refuses it for the repeated id.
        nodes_by_id.try_emplace(node->element_id(), node);
    }

    // An end that names no node of this graph is refused with the id it gives.
    auto node_at = [&](const json& entry, const char* end) -> data_flow::DataFlowNode& {
        const std::uint64_t id = unsigned_at(entry, end);
        auto found = nodes_by_id.find(id);
        if (found == nodes_by_id.end()) {
            throw InvalidVELKException("Memlet: " + std::string(end) + " " + std::to_string(id) +
                                       " is no node of its data-flow graph");
        }
        return *found->second;
    };
    for (const json& entry : array_of(member(j, "edges"))) {
        // Both ends are resolved before the other members are read, so an unknown end is the first
        // thing reported for an edge.
        data_flow::DataFlowNode& src = node_at(entry, "src");
        data_flow::DataFlowNode& dst = node_at(entry, "dst");
        auto base_type = json_to_type(member(entry, "base_type"));
        symbolic::Subset subset;
        for (const json& index : array_of(member(entry, "subset"))) {
            subset.push_back(json_to_expression(index));
        }
        DebugInfo debug_info = json_to_debug_info(member(entry, "debug_info"));
        std::string dst_conn = string_at(entry, "dst_conn");
        std::string src_conn = string_at(entry, "src_conn");
        // Each connector follows its own node in this call. Both connectors are strings, so
        // exchanging them would compile and attach the edge to the wrong ones.
        data_flow::Memlet& memlet = builder.add_memlet(block, src, src_conn, dst, dst_conn, subset,
                                                       *base_type, debug_info);
        set_element_id(memlet, entry);
        memlet.check_operands(builder.subject());
    }
}

} // namespace serializer
} // namespace velk
