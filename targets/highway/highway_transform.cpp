/*
 * Decides whether a map can run as a Highway kernel and, if so, changes its schedule type to
 * "HIGHWAY". can_be_applied asks refusal, which tests the current schedule and then lets
 * vector_refusal examine the loop bound, arguments, locals and every block; the first obstacle
 * comes back as text, and an empty string means acceptance. Operations are tried out on the
 * statement generators of HighwayMapDispatcher, so the check follows what the emitter can write.
 * apply repeats none of these checks, so can_be_applied has to come first. The JSON functions
 * store and find the map by its element ID.
 */
#include "targets/highway/highway_transform.h"

#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "analysis/arguments_analysis.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/loop_analysis.h"
#include "builder/structured_velk_builder.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/sequence.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "symbolic/polynomials.h"
#include "targets/highway/highway_map_dispatcher.h"
#include "transformations/transformation_description.h"
#include "types/scalar.h"

namespace velk::transformations {

namespace scf = structured_control_flow;
using nlohmann::json;
using types::PrimitiveType;

namespace {

// Uses tovan_vec as the single list of supported types; its exception is the answer "no" here, not
// an error.
bool has_tag(PrimitiveType type) {
    try {
        highway::HighwayMapDispatcher::tovan_vec(type);
        return true;
    } catch (const InvalidVELKException&) {
        return false;
    }
}

// The scalar a memlet moves; empty for anything else.
std::optional<PrimitiveType> scalar_of(const data_flow::Memlet& memlet, const Function& function) {
    const types::IType& type = memlet.result_type(function);
    if (type.type_id() != types::TypeID::Scalar) return std::nullopt;
    return type.primitive_type();
}

// Relies on the order of the enumerators: a code inserted between the two ends of either range
// counts as a comparison, and one moved outside no longer does.
bool is_comparison(data_flow::TaskletCode code) {
    using namespace data_flow;
    return (code >= fp_oeq && code <= fp_ule) || (code >= int_eq && code <= int_ult);
}

// Conversions Highway's ConvertTo makes: between a floating-point type and the signed integer
// type of its width.
bool is_vector_conversion(PrimitiveType from, PrimitiveType to) {
    // Each pair keeps the width, so input and output vectors have the same number of lanes.
    return (from == PrimitiveType::Double && to == PrimitiveType::Int64) ||
           (from == PrimitiveType::Int64 && to == PrimitiveType::Double) ||
           (from == PrimitiveType::Float && to == PrimitiveType::Int32) ||
           (from == PrimitiveType::Int32 && to == PrimitiveType::Float);
}

// Why the operation on these types has no Highway form that compiles and gives the C result;
// empty when it has one.
std::string operation_refusal(data_flow::TaskletCode code, PrimitiveType type) {
    using namespace data_flow;
    // The reasons are verb phrases because vector_refusal puts them after "tasklet node with
    // element ID N".
    if (is_comparison(code)) return "compares, which gives a mask, not a value";
    // Catches a floating-point code on an integer type and the reverse, such as fp_add on Int32.
    // Plain copies would not fit this rule; vector_refusal handles `assign` before it calls here.
    if (is_floating_point_code(code) != types::is_floating_kind(type)) {
        return "applies an operation to a type it is not made for";
    }
    switch (code) {
    case fp_rem: return "computes a floating remainder, which Highway gives only approximately";
    case int_sdiv: return "divides integers, which Highway cannot";
    case int_mul:
        return types::bit_width(type) == 8 ? "multiplies 8-bit integers, which Highway cannot" : "";
    case int_abs:
        return types::is_unsigned_kind(type) ? "takes the absolute value of an unsigned integer"
                                             : "";
    // The emitted `Min` or `Max` follows the lane type, so on a signed type it would order -1
    // below 1, while an unsigned comparison puts it above.
    case int_umin:
    case int_umax:
        return types::is_signed_kind(type) ? "compares signed values as unsigned" : "";
    default: return "";
    }
}

}  // namespace

HighwayTransform::HighwayTransform(scf::Map& map) : map_(map) {}

// Has to equal the name under which register_highway_plugin registers the emitter, or a
// transformed map would not reach it.
const std::string& HighwayTransform::schedule_type_value() {
    static const std::string value = "HIGHWAY";
    return value;
}

// typeid on a reference to a polymorphic object names its dynamic type, so the message shows the
// actual kind of node. A leading '*' is a marker of some ABIs and not part of the name.
std::string HighwayTransform::type_name(const scf::ControlFlowNode& node) {
    const char* name = typeid(node).name();
    return name[0] == '*' ? name + 1 : name;
}

// Tells how one access behaves across the lanes of a vector. With induction variable i, `[j][i]`
// and `[i + 4]` are CONTIGUOUS, `[n]` is BROADCAST, and `[i][j]` and `[2*i]` are UNSUPPORTED.
int HighwayTransform::classify_memlet_access_type(const symbolic::Subset& subset,
                                                  const symbolic::Symbol& indvar,
                                                  const symbolic::SymbolSet& local_symbols) {
    if (subset.empty()) return BROADCAST;
    // The outer dimensions have to be the same for all lanes, otherwise neighbouring lanes would
    // lie in different rows. Writing `dim + 1 < size` skips the last dimension without subtracting
    // from an unsigned size.
    for (std::size_t dim = 0; dim + 1 < subset.size(); ++dim) {
        for (const symbolic::Symbol& atom : symbolic::atoms(subset[dim])) {
            if (symbolic::eq(atom, indvar) || local_symbols.contains(atom)) return UNSUPPORTED;
        }
    }
    const symbolic::Expression& last = subset.back();
    for (const symbolic::Symbol& atom : symbolic::atoms(last)) {
        // A local can hold a different value in each iteration, so no single start address
        // describes the lanes.
        if (local_symbols.contains(atom)) return UNSUPPORTED;
    }
    if (!symbolic::uses(last, indvar)) return BROADCAST;
    if (symbolic::eq(last, indvar)) return CONTIGUOUS;
    const symbolic::SymbolVec symbols = {indvar};
    const symbolic::Polynomial polynomial = symbolic::polynomial(last, symbols);
    if (polynomial.is_null()) return UNSUPPORTED;
    const symbolic::AffineCoefficients coefficients =
        symbolic::affine_coefficients(polynomial, symbols);
    // Expects one entry for the induction variable and one for the rest. For i + n + 3 the
    // coefficient is 1, which gives CONTIGUOUS; for 2*i + 3 it is 2, which gives UNSUPPORTED, as
    // does -1.
    if (coefficients.size() != 2 || !coefficients.contains(indvar)) return UNSUPPORTED;
    const symbolic::Expression& coefficient = coefficients.at(indvar);
    // The variable can appear in the index and still cancel out, which leaves the same element for
    // every lane.
    if (symbolic::eq(coefficient, symbolic::zero())) return BROADCAST;
    if (symbolic::eq(coefficient, symbolic::one())) return CONTIGUOUS;
    return UNSUPPORTED;
}

// Finds the widest element moved by any block in nested sequences; in a map that vector_refusal
// accepts there is just one width. The result stands for a lane count, not for the data's own
// type: a body on Int32 gives Float, which has equally many lanes.
PrimitiveType HighwayTransform::lane_type(scf::Map& map, const Function& function) {
    std::int64_t width = 0;
    std::deque<const scf::ControlFlowNode*> queue = {&map.root()};
    while (!queue.empty()) {
        const scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        if (const auto* sequence = dynamic_cast<const scf::Sequence*>(node)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) queue.push_back(&sequence->at(i).first);
        } else if (const auto* block = dynamic_cast<const scf::Block*>(node)) {
            for (const data_flow::Memlet& memlet : block->dataflow().edges()) {
                if (auto scalar = scalar_of(memlet, function); scalar && has_tag(*scalar)) {
                    width = std::max(width, types::bit_width(*scalar));
                }
            }
        }
    }
    switch (width) {
    case 8: return PrimitiveType::UInt8;
    case 16: return PrimitiveType::UInt16;
    case 32: return PrimitiveType::Float;
    // Also taken when no edge moves a type with a tag and the width is still 0.
    default: return PrimitiveType::Double;
    }
}

// The schedule test is kept apart from vector_refusal because the emitter's factory checks maps
// that already carry the "HIGHWAY" schedule, which this test would turn down.
std::string HighwayTransform::refusal(const Function& function,
                                      analysis::AnalysisManager& analysis_manager) {
    if (map_.schedule_type().value() != scf::ScheduleType_Sequential::value()) {
        return "not sequential";
    }
    return vector_refusal(function, analysis_manager);
}

// The order of the checks matters: later steps use what earlier ones have established, such as
// every edge of a block having a scalar type. A new check that returns early must not skip those.
std::string HighwayTransform::vector_refusal(const Function& function,
                                             analysis::AnalysisManager& analysis_manager) {
    auto& assumptions = analysis_manager.get<analysis::AssumptionsAnalysis>();
    if (!analysis::LoopAnalysis::is_contiguous(&map_, assumptions)) return "not contiguous";
    // The vector loop tests the condition at the last lane's successor, which bounds every
    // lane only when the condition is an upper bound.
    if (analysis::LoopAnalysis::canonical_bound(&map_, assumptions).is_null()) {
        return "condition is not an upper bound of the induction variable";
    }

    const std::string& indvar = map_.indvar()->get_name();
    auto& arguments_analysis = analysis_manager.get<analysis::ArgumentsAnalysis>();
    for (const auto& [name, argument] : arguments_analysis.arguments(analysis_manager, map_)) {
        // A scalar leaving the map would need one value picked out of the lanes, so results may
        // leave through pointers only.
        if (argument.is_output && !argument.is_ptr) {
            return "contains non-pointer output argument " + name;
        }
        if (name == indvar) return "contains induction variable as argument " + name;
    }

    std::set<std::int64_t> widths;
    symbolic::SymbolSet local_symbols;
    const std::set<std::string>& locals = arguments_analysis.locals(analysis_manager, map_);
    for (const std::string& name : locals) {
        const types::IType& type = function.type(name);
        // A local becomes a vector with one lane per iteration, which leaves no form for arrays or
        // structures.
        if (type.type_id() != types::TypeID::Scalar) return "contains non-scalar local " + name;
        // The induction variable stays a scalar counter, so its width must not be counted: a
        // 64-bit counter over Float data would otherwise end as "mixes element widths".
        if (name == indvar) continue;
        const auto primitive = static_cast<std::uint32_t>(type.primitive_type());
        // Subsets that use a symbol collected here are refused by classify_memlet_access_type.
        if (primitive >= 1 && primitive <= 11) local_symbols.insert(symbolic::symbol(name));
        if (!has_tag(type.primitive_type())) {
            return "contains local " + name + " of a type without a Highway lane type";
        }
        widths.insert(types::bit_width(type.primitive_type()));
    }

    std::deque<scf::ControlFlowNode*> queue = {&map_.root()};
    while (!queue.empty()) {
        scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        if (auto* sequence = dynamic_cast<scf::Sequence*>(node)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                auto [child, transition] = sequence->at(i);
                if (!transition.empty()) {
                    return "contains unsupported transition with assignments at element ID " +
                           std::to_string(transition.element_id());
                }
                queue.push_back(&child);
            }
            continue;
        }
        auto* block = dynamic_cast<scf::Block*>(node);
        // Lanes advance together through straight-line code, so a nested loop or a branch ends the
        // check here.
        if (block == nullptr) {
            return "contains unsupported control flow node of type " + type_name(*node);
        }
        data_flow::DataFlowGraph& graph = block->dataflow();
        for (const data_flow::Memlet& memlet : graph.edges()) {
            const std::string id = std::to_string(memlet.element_id());
            if (memlet.type() != data_flow::MemletType::Computational) {
                return "contains unsupported memlet type on edge with element ID " + id;
            }
            const int kind =
                classify_memlet_access_type(memlet.subset(), map_.indvar(), local_symbols);
            if (kind == UNSUPPORTED) {
                return "contains unsupported memlet access pattern on edge with element ID " + id;
            }
            const auto scalar = scalar_of(memlet, function);
            if (!scalar || !has_tag(*scalar)) {
                return "moves a value without a Highway lane type on edge with element ID " + id;
            }
            widths.insert(types::bit_width(*scalar));
            const auto* source = dynamic_cast<const data_flow::AccessNode*>(&memlet.src());
            // As data the variable would need a different value in each lane: i, i + 1, i + 2 and
            // so on.
            if (source != nullptr && source->data() == indvar) {
                return "reads the induction variable as data on edge with element ID " + id;
            }
            const auto* destination = dynamic_cast<const data_flow::AccessNode*>(&memlet.dst());
            // All iterations would write the same element, as in `A[0] = x`, while a vector store
            // would write its neighbours too. Locals are exempt: they are vectors themselves, and
            // their empty subset is classified as BROADCAST. Reading a single element into all
            // lanes is fine.
            if (destination != nullptr && !locals.contains(destination->data()) &&
                kind == BROADCAST) {
                return "stores a whole vector into a single element on edge with element ID " + id;
            }
        }
        for (data_flow::DataFlowNode* data_node : graph.topological_sort()) {
            const std::string id = std::to_string(data_node->element_id());
            if (auto* constant = dynamic_cast<data_flow::ConstantNode*>(data_node)) {
                if (constant->type().type_id() != types::TypeID::Scalar) {
                    return "contains unsupported constant type on node with element ID " + id;
                }
                continue;
            }
            if (dynamic_cast<data_flow::AccessNode*>(data_node) != nullptr) continue;

            // The optional can be dereferenced without a test because the edge loop above has
            // already returned for any edge without a scalar type.
            std::set<PrimitiveType> inputs;
            for (const data_flow::Memlet& memlet : graph.in_edges(*data_node)) {
                inputs.insert(*scalar_of(memlet, function));
            }
            std::set<PrimitiveType> outputs;
            // Counted separately because the set merges equal types: two Float outputs leave one
            // entry in the set but a count of 2.
            std::size_t output_count = 0;
            for (const data_flow::Memlet& memlet : graph.out_edges(*data_node)) {
                outputs.insert(*scalar_of(memlet, function));
                ++output_count;
            }
            // The emitter writes the first output alone.
            if (output_count > 1) return "writes node with element ID " + id + " more than once";

            if (auto* tasklet = dynamic_cast<data_flow::Tasklet*>(data_node)) {
                std::string statement;
                try {
                    // Called for its outcome alone; the text is used just to see whether it is
                    // empty.
                    statement = highway::HighwayMapDispatcher::tasklet(*tasklet);
                } catch (const std::runtime_error& error) {
                    return "contains unsupported tasklet node with element ID " + id + ": " +
                           error.what();
                }
                if (statement.empty()) {
                    return "contains unsupported tasklet node with element ID " + id;
                }
                // Guarantees that both sets have a first element for the `begin()` calls below.
                if (output_count == 0 || inputs.empty()) {
                    return "contains unsupported tasklet node with element ID " + id;
                }
                const PrimitiveType out = *outputs.begin();
                const PrimitiveType in = *inputs.begin();
                // A copy may keep the type or convert within one width: Double to Int64 passes,
                // while Float to Double and Int32 to UInt32 are refused.
                if (tasklet->code() == data_flow::assign) {
                    if (in != out && !is_vector_conversion(in, out)) {
                        return "tasklet node with element ID " + id +
                               " copies between types of different width or signedness";
                    }
                    continue;
                }
                if (inputs.size() != 1 || in != out) {
                    return "tasklet node with element ID " + id +
                           " has operands of different element types";
                }
                const std::string reason = operation_refusal(tasklet->code(), out);
                if (!reason.empty()) return "tasklet node with element ID " + id + " " + reason;
            } else if (auto* cmath = dynamic_cast<math::cmath::CMathNode*>(data_node)) {
                std::string statement;
                try {
                    statement = highway::HighwayMapDispatcher::cmath_node(*cmath);
                } catch (const InvalidVELKException& error) {
                    return "contains unsupported CMath node with element ID " + id + ": " +
                           error.what();
                }
                if (statement.empty()) {
                    return "contains unsupported CMath node with element ID " + id;
                }
                // The node's own type selects the tag and the domain bounds, so it has to match
                // the operands. The size tests come first and keep `begin()` away from an empty
                // set.
                if (inputs.size() != 1 || outputs.size() != 1 || *inputs.begin() != *outputs.begin() ||
                    *inputs.begin() != cmath->primitive_type()) {
                    return "CMath node with element ID " + id +
                           " has operands of different element types";
                }
            } else {
                return "contains unsupported dataflow node of type " +
                       std::string(typeid(*data_node).name());
            }
        }
    }
    // The loop steps by the lane count of one width; a narrower value would be read past the
    // step and a wider one only in part.
    if (widths.size() > 1) return "mixes element widths";
    return "";
}

// The reason goes to the report if there is one; the answer is the same without it.
bool HighwayTransform::can_be_applied(builder::StructuredVELKBuilder& builder,
                                      analysis::AnalysisManager& analysis_manager) {
    const std::string reason = refusal(builder.subject(), analysis_manager);
    if (!reason.empty() && report_) report_->transform_impossible(this, reason);
    return reason.empty();
}

// Leaves the loop body untouched, since the kernel is written later by the emitter registered for
// this schedule. Afterwards refusal answers "not sequential", so the transformation is not offered
// twice for one map.
void HighwayTransform::apply(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) {
    builder.update_schedule_type(map_, scf::ScheduleType(schedule_type_value()));
    if (report_) report_->transform_applied(this);
}

void HighwayTransform::to_json(json& j) const {
    j["transformation_type"] = name();
    // The key "0" has to match the one from_json reads.
    description::write_loop(j, "0", map_);
}

// Throws when the ID finds no element or finds something other than a map. It does not test
// whether the map can be vectorised, so can_be_applied is still needed before apply.
HighwayTransform HighwayTransform::from_json(builder::StructuredVELKBuilder& builder,
                                             const json& j) {
    const std::uint64_t element_id = description::loop_id(j, "0");
    Element* element = builder.find_element_by_id(element_id);
    if (!element) throw std::runtime_error(description::not_found_message(element_id));
    auto* map = dynamic_cast<scf::Map*>(element);
    if (!map) {
        throw std::runtime_error("Element with ID " + std::to_string(element_id) +
                                 " is not a Map.");
    }
    return HighwayTransform(*map);
}

}  // namespace velk::transformations
