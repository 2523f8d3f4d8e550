#include "remote/returned_function_check.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/mem_access_ranges.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_velk.h"
#include "remote/returned_loops_check.h"
#include "remote/returned_maps_check.h"
#include "serializer/json_serializer.h"
#include "symbolic/core/functions.h"
#include "transformations/loop_hazards.h"
#include "transformations/out_local_storage.h"
#include "types/array.h"
#include "types/reference.h"
#include "types/scalar.h"
#include "types/utils.h"

namespace velk::passes::rpc {

namespace {

// A scalar region argument travels as a reference to its declared type.
const types::IType& declared(const types::IType& type) {
    if (type.type_id() == types::TypeID::Reference) {
        return static_cast<const codegen::Reference&>(type).reference_type();
    }
    return type;
}

// A local the nest may bring: a scalar, or an array of scalars on the stack within the bound
// of out-local storage.
bool is_bounded_local(const types::IType& type) {
    const types::IType* level = &type;
    while (level->type_id() == types::TypeID::Array) {
        if (level->storage_type().value() != "CPU_Stack") return false;
        level = &static_cast<const types::Array*>(level)->element_type();
    }
    if (level->type_id() != types::TypeID::Scalar) return false;
    if (level->storage_type().value() != "CPU_Stack") return false;
    if (level == &type) return true;
    const symbolic::Expression bytes = types::get_type_size(type, false);
    if (bytes.is_null() || !symcore::is_a<symcore::Integer>(*bytes)) return false;
    return symbolic::is_true(symbolic::Le(
        bytes, symbolic::integer(static_cast<std::int64_t>(
                   transformations::OutLocalStorage::max_local_array_bytes))));
}

void collect_callees(const nlohmann::json& value, std::set<std::string>& callees) {
    if (value.is_object()) {
        if (auto callee = value.find("callee_name"); callee != value.end() && callee->is_string()) {
            callees.insert(callee->get<std::string>());
        }
        for (const auto& member : value) collect_callees(member, callees);
    } else if (value.is_array()) {
        for (const auto& member : value) collect_callees(member, callees);
    }
}

std::set<std::string> callees_of(const StructuredVELK& function) {
    serializer::JSONSerializer serializer;
    std::set<std::string> callees;
    collect_callees(serializer.serialize(function, nullptr, nullptr)["root"], callees);
    return callees;
}

// What a function reads and writes and the index ranges of its indexed non-scalar containers.
// Scalars that travel as references are first given the type they refer to, as they have once
// spliced into the user's function: the ranges are then expressed in them.
struct Accesses {
    std::set<std::string> read;
    std::set<std::string> written;
    std::map<std::string, analysis::MemAccessRange> ranges;
    AccessLayouts layouts;
};

Accesses accesses_of(StructuredVELK& function) {
    builder::StructuredVELKBuilder builder(function);
    std::vector<std::string> references;
    for (const auto& [name, type] : function.containers()) {
        if (type->type_id() == types::TypeID::Reference) references.push_back(name);
    }
    for (const std::string& name : references) {
        builder.change_type(name, declared(function.type(name)));
    }
    Accesses accesses;
    accesses.layouts = access_layouts(function);

    analysis::AnalysisManager manager(function);
    auto& users = manager.get<analysis::Users>();
    for (const analysis::User* user : users.reads()) accesses.read.insert(user->container());
    for (const analysis::User* user : users.writes()) accesses.written.insert(user->container());
    std::unordered_set<std::string> indexed;
    for (const auto& [name, type] : function.containers()) {
        if (type->type_id() != types::TypeID::Scalar) indexed.insert(name);
    }
    auto& ranges = manager.get<analysis::MemAccessRanges>();
    ranges.run(function.root(), indexed);
    for (const std::string& name : indexed) {
        if (const auto* range = ranges.stored(name, function.root())) {
            accesses.ranges.emplace(name, *range);
        }
    }
    return accesses;
}

// Whether a <= b for every value of the symbols; false when that cannot be shown.
bool at_most(const symbolic::Expression& a, const symbolic::Expression& b) {
    const symbolic::Expression difference = symbolic::expand(symbolic::sub(b, a));
    if (symcore::is_a<symcore::Integer>(*difference)) {
        return symbolic::is_true(symbolic::Ge(difference, symbolic::zero()));
    }
    const auto args = [](const symbolic::Expression& e) { return e->get_args(); };
    const auto all = [](const symcore::vec_basic& list, auto&& holds) {
        return std::all_of(list.begin(), list.end(), holds);
    };
    const auto any = [](const symcore::vec_basic& list, auto&& holds) {
        return std::any_of(list.begin(), list.end(), holds);
    };
    if (symcore::is_a<symcore::Max>(*a)) {
        return all(args(a), [&](const symbolic::Expression& x) { return at_most(x, b); });
    }
    if (symcore::is_a<symcore::Min>(*b)) {
        return all(args(b), [&](const symbolic::Expression& y) { return at_most(a, y); });
    }
    if (symcore::is_a<symcore::Min>(*a) &&
        any(args(a), [&](const symbolic::Expression& x) { return at_most(x, b); })) {
        return true;
    }
    if (symcore::is_a<symcore::Max>(*b) &&
        any(args(b), [&](const symbolic::Expression& y) { return at_most(a, y); })) {
        return true;
    }
    return symbolic::is_true(symbolic::Le(a, b));
}

// Whether every index of inner lies within outer, dimension by dimension.
bool within(const analysis::MemAccessRange& inner, const analysis::MemAccessRange& outer) {
    if (inner.is_undefined() || outer.is_undefined()) return false;
    if (inner.dims().size() != outer.dims().size()) return false;
    for (std::size_t d = 0; d < inner.dims().size(); ++d) {
        const auto& [lower, upper] = inner.dims()[d];
        if (!at_most(outer.dims()[d].first, lower) || !at_most(upper, outer.dims()[d].second)) {
            return false;
        }
    }
    return true;
}

// Whether every index of range lies within the extents of the nested array type.
bool within_extent(const analysis::MemAccessRange& range, const types::IType& type) {
    if (range.is_undefined()) return false;
    const types::IType* level = &type;
    for (const auto& [lower, upper] : range.dims()) {
        const auto* array = dynamic_cast<const types::Array*>(level);
        if (array == nullptr) return false;
        const symbolic::Expression last = symbolic::sub(array->num_elements(), symbolic::one());
        if (!at_most(symbolic::zero(), lower) || !at_most(upper, last)) return false;
        level = &array->element_type();
    }
    return true;
}

// The one layout of a container's accesses; null when there are none or several.
const AccessLayout* only_layout(const std::map<std::string, std::vector<AccessLayout>>& layouts,
                                const std::string& name) {
    const auto found = layouts.find(name);
    if (found == layouts.end() || found->second.size() != 1) return nullptr;
    return &found->second.front();
}

// Whether the bytes of range in layout lie within outer (first and last byte).
bool bytes_within(const analysis::MemAccessRange& range, const AccessLayout& layout,
                  const std::pair<symbolic::Expression, symbolic::Expression>& outer) {
    if (range.is_undefined() || range.dims().size() != 1 || !layout.flat()) return false;
    const auto [first, last] = layout.bytes(range.dims()[0].first, range.dims()[0].second);
    return at_most(outer.first, first) && at_most(last, outer.second);
}

// "" when the accesses of reply to the indexed container name lie where they may, else the
// reason, led by verb ("writes", "reads"): a new container's within its extent, a cut-out's
// within the range the nest accesses. Indices are compared where the reply lays them over the
// container as the nest does (or as its type does), bytes where the layouts differ.
std::string range_refusal(const std::string& verb, const std::string& name,
                          const types::IType& type, const Accesses& accesses,
                          const CutoutSummary& cutout) {
    const auto range = accesses.ranges.find(name);
    const AccessLayout* layout = only_layout(accesses.layouts.of, name);
    const bool is_new = !cutout.types.contains(name);
    const std::string where = is_new ? " not shown within its extent"
                                     : " not shown within those the nest accesses";
    const auto held = cutout.ranges.find(name);
    if (range == accesses.ranges.end() || (!is_new && held == cutout.ranges.end())) {
        return verb + " " + name + " at indices" + where;
    }
    const std::size_t dimensions = range->second.dims().size();
    const AccessLayout own = AccessLayout::of(type, dimensions);
    const AccessLayout* outer = is_new ? &own : only_layout(cutout.layouts, name);
    if (layout != nullptr && outer != nullptr && layout->same_as(*outer)) {
        const bool inside =
            is_new ? within_extent(range->second, type) : within(range->second, held->second);
        return inside ? "" : verb + " " + name + " at indices" + where;
    }
    // Another element size or stride: the bytes must lie within those of the extent, or those
    // of the nest's accesses, which both lay out one index.
    std::pair<symbolic::Expression, symbolic::Expression> bytes;
    bool known = layout != nullptr && outer != nullptr && outer->flat();
    if (known && is_new) {
        const symbolic::Expression size = types::get_type_size(type, false);
        known = !size.is_null();
        if (known) bytes = {symbolic::zero(), symbolic::sub(size, symbolic::one())};
    } else if (known) {
        const analysis::MemAccessRange& nest = held->second;
        known = !nest.is_undefined() && nest.dims().size() == 1;
        if (known) bytes = outer->bytes(nest.dims()[0].first, nest.dims()[0].second);
    }
    if (!known || !bytes_within(range->second, *layout, bytes)) {
        return verb + " " + name + " at bytes" + where;
    }
    return "";
}

// "" when reply reads and writes only what it may, else the reason.
std::string access_refusal(const StructuredVELK& user, const CutoutSummary& cutout,
                           StructuredVELK& reply) {
    Accesses accesses;
    try {
        accesses = accesses_of(reply);
    } catch (const std::exception& error) {
        return std::string("its accesses cannot be analysed: ") + error.what();
    }
    // A pointer base type over a scalar reads the scalar's value as an address.
    if (!accesses.layouts.taken_as_addresses.empty()) {
        return "takes the value of " + *accesses.layouts.taken_as_addresses.begin() +
               " for an address";
    }
    // First: a written argument also leaves every range in it unknown.
    for (const std::string& name : user.arguments()) {
        if (accesses.written.contains(name) &&
            user.type(name).type_id() == types::TypeID::Scalar) {
            return "writes the argument " + name;
        }
    }
    for (const std::string& name : accesses.written) {
        if (cutout.types.contains(name) && !cutout.written.contains(name)) {
            return "writes " + name + ", which the nest does not write";
        }
        const types::IType& type = reply.type(name);
        if (type.type_id() == types::TypeID::Scalar) continue;
        if (std::string reason = range_refusal("writes", name, type, accesses, cutout);
            !reason.empty()) {
            return reason;
        }
    }
    // Reads are held the same way: one past the nest's accesses may fault. A written
    // container's range covers its reads too.
    for (const std::string& name : accesses.read) {
        if (accesses.written.contains(name) || !reply.exists(name)) continue;
        const types::IType& type = reply.type(name);
        if (type.type_id() == types::TypeID::Scalar) continue;
        if (std::string reason = range_refusal("reads", name, type, accesses, cutout);
            !reason.empty()) {
            return reason;
        }
    }
    return "";
}

// "" when no jump of reply leaves it: a return, or a break or continue outside its loops,
// would skip the user's statements after the nest.
std::string jump_refusal(const StructuredVELK& reply) {
    const transformations::Jumps jumps = transformations::jumps_in(reply.root());
    if (jumps.any_return()) return "it returns from the function";
    if (jumps.breaks) return "a break leaves the nest";
    if (jumps.continues) return "a continue leaves the nest";
    return "";
}

bool same_assignments(const Assignments& a, const Assignments& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [symbol, value] : a) {
        auto other = b.find(symbol);
        if (other == b.end() || !symbolic::eq(value, other->second)) return false;
    }
    return true;
}

}  // namespace

CutoutSummary summarize_cutout(const StructuredVELK& cutout) {
    CutoutSummary summary;
    for (const auto& [name, type] : cutout.containers()) {
        summary.types.emplace(name, declared(*type).clone());
    }
    const std::unique_ptr<StructuredVELK> copy = cutout.clone();
    Accesses accesses = accesses_of(*copy);
    summary.written = std::move(accesses.written);
    summary.ranges = std::move(accesses.ranges);
    summary.layouts = std::move(accesses.layouts.of);
    return summary;
}

std::string check_returned_function(
    const StructuredVELK& user, const CutoutSummary& cutout, StructuredVELK& reply,
    const Assignments& nest_assignments,
    const std::function<bool(const std::string&)>& read_after_nest) {
    try {
        reply.validate();
    } catch (const std::exception& error) {
        return std::string("the function does not validate: ") + error.what();
    }
    for (const std::string& name : reply.arguments()) {
        if (!cutout.types.contains(name)) return "argument " + name + " is no container of the nest";
    }
    for (const std::string& name : reply.externals()) {
        if (!cutout.types.contains(name)) return "external " + name + " is no container of the nest";
    }

    std::vector<std::string> colliding;
    for (const auto& [name, type] : reply.containers()) {
        if (auto held = cutout.types.find(name); held != cutout.types.end()) {
            if (!declared(*type).equals(*held->second)) {
                return "container " + name + " changes its type";
            }
            continue;
        }
        if (!is_bounded_local(*type)) {
            return "new container " + name + " is no scalar or bounded stack array";
        }
        if (user.exists(name)) colliding.push_back(name);
    }
    // A new local must not share storage with a container of the user's function.
    builder::StructuredVELKBuilder reply_builder(reply);
    for (const std::string& name : colliding) {
        std::string fresh;
        for (std::size_t i = 0; fresh.empty() || user.exists(fresh) || reply.exists(fresh); ++i) {
            fresh = name + "_" + std::to_string(i);
        }
        reply_builder.rename_container(name, fresh);
    }

    const std::set<std::string> known = callees_of(user);
    for (const std::string& callee : callees_of(reply)) {
        if (!known.contains(callee)) return "the function calls " + callee;
    }

    const structured_control_flow::Sequence& root = reply.root();
    if (root.size() == 0) return "the function is empty";
    for (std::size_t i = 0; i + 1 < root.size(); ++i) {
        if (!root.at(i).second.empty()) return "an inner transition assigns symbols";
    }
    if (!same_assignments(root.at(root.size() - 1).second.assignments(), nest_assignments)) {
        return "the transition after the nest changes";
    }
    if (std::string reason = jump_refusal(reply); !reason.empty()) return reason;
    if (std::string reason = access_refusal(user, cutout, reply); !reason.empty()) return reason;
    if (std::string reason = loop_refusal(reply, cutout); !reason.empty()) return reason;
    return map_refusal(reply, cutout, read_after_nest, user);
}

}  // namespace velk::passes::rpc
