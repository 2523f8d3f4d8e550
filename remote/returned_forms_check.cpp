/*
 * Decides whether a reply is built only from accepted forms, and gives the reason in words when it
 * is not. The library nodes of the nest are first turned into texts that can be compared; the
 * check then walks the reply depth first and holds its map schedules, library nodes and memlets
 * against what the caller allows. Each step of the walk returns a reason or an empty string, and
 * the first reason ends it. Kinds of nodes that are not named here are refused, so a new kind has
 * to be let in explicitly.
 */
#include "remote/returned_forms_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_serializer_registry.h"
#include "targets/highway/highway_transform.h"
#include "targets/openmp/schedule_type_omp.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/scalar.h"

namespace velk::passes::rpc {

namespace scf = structured_control_flow;
using json = nlohmann::json;

namespace {

// Pointers and arrays down to a scalar, and the number of indices that reach the scalar.
std::optional<std::size_t> element_depth(const types::IType& type) {
    // Counts the levels passed on the way down: a scalar gives 0, an array of pointers to double
    // gives 2.
    std::size_t depth = 0;
    const types::IType* level = &type;
    while (true) {
        switch (level->type_id()) {
            case types::TypeID::Scalar: return depth;
            case types::TypeID::Array:
                level = &static_cast<const types::Array*>(level)->element_type();
                break;
            case types::TypeID::Pointer: {
                const auto& pointer = static_cast<const types::Pointer&>(*level);
                // A pointer that does not say what it points to leaves the number of indices open,
                // so there is no depth to compare with.
                if (!pointer.has_pointee_type()) return std::nullopt;
                level = &pointer.pointee_type();
                break;
            }
            default: return std::nullopt;
        }
        // Reached only from the array and pointer cases, whose break leaves the switch but not the
        // loop.
        ++depth;
    }
}

// Renders indices for comparison as text: two indices give "(i, j)", an empty subset gives "()".
// Equal values written differently, such as i + i and a name bound to it, stay different.
std::string subset_text(const symbolic::Subset& subset) {
    std::string text;
    for (const auto& index : subset) {
        text += (text.empty() ? "" : ", ") + serializer::JSONSerializer::expression(index);
    }
    return "(" + text + ")";
}

std::string node_text(const data_flow::DataFlowNode& node) {
    // Must come before the access node test, which a constant passes as well. The prefix keeps a
    // constant apart from a container whose name reads the same.
    if (const auto* constant = dynamic_cast<const data_flow::ConstantNode*>(&node)) {
        return "constant " + constant->data();
    }
    if (const auto* access = dynamic_cast<const data_flow::AccessNode*>(&node)) {
        return access->data();
    }
    if (const auto* library = dynamic_cast<const data_flow::LibraryNode*>(&node)) {
        return "library node " + library->code().value();
    }
    return "tasklet";
}

// Describes a library node by everything that has to match between nest and reply, as one text
// compared byte for byte. The json library keeps object keys sorted, so the order in which the
// fields are set here does not matter.
std::string library_node_shape(const data_flow::LibraryNode& node) {
    serializer::JSONSerializer serializer;
    json shape;
    auto factory = serializer::LibraryNodeSerializerRegistry::instance()
                       .get_library_node_serializer(node.code().value());
    // Without a registered serializer shape starts out as null and becomes an object at the first
    // assignment below; code, implementation type and memlets are then all that is compared.
    if (factory) shape = factory()->serialize(node);
    shape["code"] = node.code().value();
    shape["implementation_type"] = node.implementation_type().value();
    // The id and the debug info say where a node came from, not what it computes. Left in, they
    // would make an unchanged node look different after its trip through the service.
    shape.erase("element_id");
    shape.erase("debug_info");
    json memlets = json::array();
    const data_flow::DataFlowGraph& graph = node.get_parent();
    // Records the neighbour by name along with connectors, subset and types, so a node that is
    // rewired to another container or offset gets another shape.
    const auto describe = [&](const data_flow::Memlet& memlet, bool in) {
        const data_flow::DataFlowNode& other = in ? memlet.src() : memlet.dst();
        json entry = {{"in", in},
                      {"src_conn", memlet.src_conn()},
                      {"dst_conn", memlet.dst_conn()},
                      {"other", node_text(other)},
                      {"subset", subset_text(memlet.subset())}};
        serializer.type_to_json(entry["base_type"], memlet.base_type());
        // The neighbour's text holds only the constant's value, so its type is added: a 1 read as
        // an integer and a 1 read as a float must not match.
        if (const auto* constant = dynamic_cast<const data_flow::ConstantNode*>(&other)) {
            serializer.type_to_json(entry["constant_type"], constant->type());
        }
        memlets.push_back(entry.dump());
    };
    for (const data_flow::Memlet& memlet : graph.in_edges(node)) describe(memlet, true);
    for (const data_flow::Memlet& memlet : graph.out_edges(node)) describe(memlet, false);
    // The order in which a graph lists its edges carries no meaning, since the connectors tell the
    // memlets apart; sorting the texts keeps it out of the shape.
    std::sort(memlets.begin(), memlets.end());
    shape["memlets"] = std::move(memlets);
    return shape.dump();
}

// Gathers the shapes below node into a multiset. Kinds without a case here, such as while loops,
// are not entered, so a library node found only inside one is not among the shapes a reply may
// use.
void collect_shapes(const scf::ControlFlowNode& node, std::multiset<std::string>& shapes) {
    if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        for (const data_flow::DataFlowNode& n : block->dataflow().nodes()) {
            if (const auto* library = dynamic_cast<const data_flow::LibraryNode*>(&n)) {
                shapes.insert(library_node_shape(*library));
            }
        }
    } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            collect_shapes(sequence->at(i).first, shapes);
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) collect_shapes(if_else->at(i).first, shapes);
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        collect_shapes(loop->root(), shapes);
    }
}

// The most threads a reply may ask of an OpenMP map. A count the user's arguments give was
// chosen by nobody, and a team far past any machine's threads (2^31 - 1) fails to start and
// ends the process.
constexpr std::int64_t max_reply_threads = 1024;

// Whether text is a thread count a reply may ask for: digits without a leading zero, from 1
// to max_reply_threads.
bool is_reply_thread_count(const std::string& text) {
    // At most four digits keep value at or below 9999, so the sum cannot overflow however long the
    // text is. "8" and "1024" pass; "0", "08", "1025" and a symbol such as "n" do not.
    if (text.empty() || text.size() > 4 || text.front() == '0') return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max_reply_threads;
}

// Walks one reply and carries what it is checked against. It keeps references only, so the reply
// and both sets must outlive it; form_refusal uses it up within a single expression.
class FormWalk {
public:
    FormWalk(const StructuredVELK& reply, const std::set<std::string>& schedules,
             const std::multiset<std::string>& library_nodes)
        : reply_(reply), schedules_(schedules), library_nodes_(library_nodes) {}

    std::string visit(const scf::ControlFlowNode& node) {
        if (const auto* block = dynamic_cast<const scf::Block*>(&node)) return visit_block(*block);
        if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                if (std::string reason = visit(sequence->at(i).first); !reason.empty()) {
                    return reason;
                }
            }
            return "";
        }
        if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
            for (std::size_t i = 0; i < if_else->size(); ++i) {
                if (std::string reason = visit(if_else->at(i).first); !reason.empty()) return reason;
            }
            return "";
        }
        // Maps and for loops are told apart instead of being handled as structured loops together,
        // because only a map carries a schedule that needs checking.
        if (const auto* map = dynamic_cast<const scf::Map*>(&node)) {
            const std::string& schedule = map->schedule_type().value();
            if (!schedules_.contains(schedule)) {
                return "the map over " + map->indvar()->get_name() + " has the schedule type " +
                       schedule + ", which the target does not run";
            }
            const auto& properties = map->schedule_type().properties();
            // A map that sets no thread count passes. One that does must give a literal number,
            // because a symbol's value would be known only when the function runs.
            if (const auto threads = properties.find("num_threads");
                threads != properties.end() && !is_reply_thread_count(threads->second)) {
                return "the map over " + map->indvar()->get_name() + " asks for " +
                       threads->second + " threads, not a count from 1 to " +
                       std::to_string(max_reply_threads);
            }
            // Validation leaves this one to the emitter, which would then fail.
            try {
                // Called for its exception alone; the schedule it returns is dropped. Every map
                // that got this far is asked, whatever its schedule type.
                omp::ScheduleType_OMP::omp_schedule(map->schedule_type());
            } catch (const std::invalid_argument& error) {
                return "the map over " + map->indvar()->get_name() + ": " + error.what();
            }
            return visit(map->root());
        }
        if (dynamic_cast<const scf::For*>(&node)) {
            return visit(static_cast<const scf::StructuredLoop&>(node).root());
        }
        // Both are leaves with nothing below them to check.
        if (dynamic_cast<const scf::Break*>(&node) || dynamic_cast<const scf::Continue*>(&node)) {
            return "";
        }
        return "it holds a " + type_name(node) + ", which a reply may not hold";
    }

private:
    static std::string type_name(const scf::ControlFlowNode& node) {
        if (dynamic_cast<const scf::While*>(&node)) return "while loop";
        if (dynamic_cast<const scf::Return*>(&node)) return "return";
        return "control-flow node of another kind";
    }

    std::string visit_block(const scf::Block& block) {
        const data_flow::DataFlowGraph& graph = block.dataflow();
        // All nodes are checked before any memlet, because visit_memlet skips the memlets of
        // library nodes on the strength of the shape comparison made here.
        for (const data_flow::DataFlowNode& node : graph.nodes()) {
            if (const auto* library = dynamic_cast<const data_flow::LibraryNode*>(&node)) {
                if (!library_nodes_.contains(library_node_shape(*library))) {
                    return "it holds a library node " + library->code().value() +
                           " the nest does not hold in that form";
                }
            } else if (const auto* constant = dynamic_cast<const data_flow::ConstantNode*>(&node)) {
                // Tested ahead of the plain access node, which a constant also is; otherwise its
                // type would go unchecked.
                if (constant->type().type_id() != types::TypeID::Scalar) {
                    return "the constant " + constant->data() + " is no scalar";
                }
            } else if (!dynamic_cast<const data_flow::Tasklet*>(&node) &&
                       !dynamic_cast<const data_flow::AccessNode*>(&node)) {
                return "it holds a data-flow node of another kind";
            }
        }
        for (const data_flow::Memlet& memlet : graph.edges()) {
            if (std::string reason = visit_memlet(memlet); !reason.empty()) return reason;
        }
        return "";
    }

    std::string visit_memlet(const data_flow::Memlet& memlet) {
        const data_flow::DataFlowNode& src = memlet.src();
        const data_flow::DataFlowNode& dst = memlet.dst();
        const std::string between = " between " + node_text(src) + " and " + node_text(dst);
        // Anything but a computational memlet handles addresses instead of elements, and the index
        // rules below would not describe it.
        if (memlet.type() != data_flow::MemletType::Computational) {
            return "a reference or dereference memlet" + between;
        }
        // Library nodes keep the memlets the nest gave them; their shapes were compared.
        if (dynamic_cast<const data_flow::LibraryNode*>(&src) ||
            dynamic_cast<const data_flow::LibraryNode*>(&dst)) {
            return "";
        }
        const auto* access = dynamic_cast<const data_flow::AccessNode*>(&src);
        if (access == nullptr) access = dynamic_cast<const data_flow::AccessNode*>(&dst);
        // Two tasklets joined directly leave no container whose type the memlet could be compared
        // with.
        if (access == nullptr) return "a memlet" + between + " joins no container";
        const types::IType& base = memlet.base_type();
        if (const auto* constant = dynamic_cast<const data_flow::ConstantNode*>(access)) {
            // A constant has no elements, so the only accepted read has no indices and uses the
            // constant's own type.
            if (!memlet.subset().empty() || !base.equals(constant->type())) {
                return "the constant " + constant->data() + " is read other than as its value";
            }
            return "";
        }
        const std::string& name = access->data();
        // The cut-out hands scalar arguments over as references. Looking behind the reference
        // gives such an argument depth 0; the reference itself has no depth and would be refused.
        const types::IType& type = declared(reply_.type(name));
        const std::optional<std::size_t> depth = element_depth(type);
        // The memlet must see the container as it is declared: an array of doubles accessed
        // through a type of integers is refused. Testing depth here also allows it to be
        // dereferenced below.
        if (!depth || !base.equals(type)) {
            return "a memlet of " + name + " does not access it as an element of its own type";
        }
        // An array of arrays of double has depth 2, so (i, j) is accepted, while (i) would stand
        // for a whole row and is refused.
        if (memlet.subset().size() != *depth) {
            return "a memlet of " + name + " has " + std::to_string(memlet.subset().size()) +
                   " indices, not one per dimension (" + std::to_string(*depth) + ")";
        }
        return "";
    }

    const StructuredVELK& reply_;
    const std::set<std::string>& schedules_;
    const std::multiset<std::string>& library_nodes_;
};

}  // namespace

// Removes a single reference and returns other types as they are, so callers can pass any
// container type.
const types::IType& declared(const types::IType& type) {
    if (type.type_id() == types::TypeID::Reference) {
        return static_cast<const codegen::Reference&>(type).reference_type();
    }
    return type;
}

std::multiset<std::string> library_node_shapes(const scf::ControlFlowNode& node) {
    std::multiset<std::string> shapes;
    collect_shapes(node, shapes);
    return shapes;
}

std::string form_refusal(const StructuredVELK& reply, const std::set<std::string>& schedules,
                         const std::multiset<std::string>& nest_library_nodes) {
    // The root is a Sequence, so an empty reply passes with no reason given.
    return FormWalk(reply, schedules, nest_library_nodes).visit(reply.root());
}

// Sequential and Highway maps are accepted for every target. Only the exact text "openmp" adds
// OpenMP maps; any other target, also an unknown one, gets the first two.
std::set<std::string> schedules_for_target(const std::string& target) {
    std::set<std::string> schedules{scf::ScheduleType_Sequential::value(),
                                    transformations::HighwayTransform::schedule_type_value()};
    if (target == "openmp") schedules.insert(omp::ScheduleType_OMP::value());
    return schedules;
}

}  // namespace velk::passes::rpc
