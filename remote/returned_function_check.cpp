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
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "remote/access_forms.h"
#include "remote/reach_conditions.h"
#include "remote/returned_forms_check.h"
#include "remote/returned_loops_check.h"
#include "remote/returned_maps_check.h"
#include "symbolic/core/functions.h"
#include "transformations/loop_hazards.h"
#include "transformations/out_local_storage.h"
#include "types/array.h"
#include "types/reference.h"
#include "types/scalar.h"
#include "types/utils.h"

namespace velk::passes::rpc {

namespace {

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

// What a function reads and writes and the index ranges of its indexed non-scalar containers.
// Scalars that travel as references are first given the type they refer to, as they have once
// spliced into the user's function: the ranges are then expressed in them.
struct Accesses {
    std::set<std::string> read;
    std::set<std::string> written;
    std::map<std::string, analysis::MemAccessRange> ranges;
    // Containers some memlet reads through another type than their own.
    std::set<std::string> cast;
    // The forms of the memlets of each indexed container (access_forms).
    std::map<std::string, std::vector<AccessForm>> forms;
};

namespace scf = structured_control_flow;

// The containers some memlet of node reads or writes through another base type than their
// own: indices of such accesses lay over other bytes.
void collect_cast(const StructuredVELK& function, const scf::ControlFlowNode& node,
                  std::set<std::string>& cast) {
    if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        for (const data_flow::Memlet& memlet : block->dataflow().edges()) {
            for (const data_flow::DataFlowNode* end : {&memlet.src(), &memlet.dst()}) {
                const auto* access = dynamic_cast<const data_flow::AccessNode*>(end);
                if (access == nullptr || dynamic_cast<const data_flow::ConstantNode*>(end) ||
                    !function.exists(access->data())) {
                    continue;
                }
                if (!memlet.base_type().equals(declared(function.type(access->data())))) {
                    cast.insert(access->data());
                }
            }
        }
    } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            collect_cast(function, sequence->at(i).first, cast);
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            collect_cast(function, if_else->at(i).first, cast);
        }
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        collect_cast(function, loop->root(), cast);
    }
}

Accesses accesses_of(StructuredVELK& function, std::set<std::string>* loops = nullptr) {
    builder::StructuredVELKBuilder builder(function);
    std::vector<std::string> references;
    for (const auto& [name, type] : function.containers()) {
        if (type->type_id() == types::TypeID::Reference) references.push_back(name);
    }
    for (const std::string& name : references) {
        builder.change_type(name, declared(function.type(name)));
    }
    Accesses accesses;
    collect_cast(function, function.root(), accesses.cast);

    analysis::AnalysisManager manager(function);
    auto& users = manager.get<analysis::Users>();
    for (const analysis::User* user : users.reads()) accesses.read.insert(user->container());
    for (const analysis::User* user : users.writes()) accesses.written.insert(user->container());
    // The loops whose headers read nothing written need the written set first.
    accesses.forms = access_forms(function, loops, &accesses.written);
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

// Whether form is one the nest holds (held), reading no symbol written besides loop variables.
bool is_nest_form(const AccessForm& form, const std::set<std::string>& held,
                  const std::set<std::string>& written) {
    return held.contains(form.text) &&
           std::none_of(form.symbols.begin(), form.symbols.end(),
                        [&](const std::string& symbol) { return written.contains(symbol); });
}

// Whether every memlet of reply to the cut-out's container name is one of the nest's, under the
// same loops and branches, reading only loop variables and symbols neither writes: it then
// touches what the nest touches, however its indices are formed (n/2, i % 4).
bool as_in_the_nest(const std::string& name, const Accesses& accesses,
                    const CutoutSummary& cutout) {
    const auto held = cutout.forms.find(name);
    const auto forms = accesses.forms.find(name);
    if (held == cutout.forms.end() || forms == accesses.forms.end()) return false;
    return std::all_of(forms->second.begin(), forms->second.end(), [&](const AccessForm& form) {
        return is_nest_form(form, held->second, accesses.written);
    });
}

// The memlets of reply that are the nest's own (as_in_the_nest): they compute their indices
// as the nest does, wrapping included.
std::set<const data_flow::Memlet*> nest_memlets(const Accesses& accesses,
                                                const CutoutSummary& cutout) {
    std::set<const data_flow::Memlet*> memlets;
    for (const auto& [name, forms] : accesses.forms) {
        const auto held = cutout.forms.find(name);
        if (held == cutout.forms.end() || accesses.cast.contains(name)) continue;
        for (const AccessForm& form : forms) {
            if (is_nest_form(form, held->second, accesses.written)) memlets.insert(form.memlet);
        }
    }
    return memlets;
}

// "" when the accesses of reply to the indexed container name lie where they may, else the
// reason, led by verb ("writes", "reads"): a new container's within its extent, a cut-out's
// within the range the nest accesses.
std::string range_refusal(const std::string& verb, const std::string& name,
                          const types::IType& type, const Accesses& accesses,
                          const CutoutSummary& cutout) {
    const auto range = accesses.ranges.find(name);
    const bool is_new = !cutout.types.contains(name);
    if (!is_new && !accesses.cast.contains(name) && as_in_the_nest(name, accesses, cutout)) {
        return "";
    }
    const std::string where = is_new ? " not shown within its extent"
                                     : " not shown within those the nest accesses";
    const auto held = cutout.ranges.find(name);
    if (range == accesses.ranges.end() || accesses.cast.contains(name) ||
        (!is_new && held == cutout.ranges.end())) {
        return verb + " " + name + " at indices" + where;
    }
    const bool inside =
        is_new ? within_extent(range->second, type) : within(range->second, held->second);
    return inside ? "" : verb + " " + name + " at indices" + where;
}


// "" when every access of reply to an indexed container of the nest runs only where one of
// the nest's accesses of it runs, else the reason.
std::string reach_refusal(const StructuredVELK& reply, const CutoutSummary& cutout) {
    const std::vector<Reach> reached = reached_accesses(
        reply.root(), [&](const std::string& name) { return cutout.reached.contains(name); });
    for (const Reach& access : reached) {
        const auto& nest = cutout.reached.at(access.container);
        const bool within = std::any_of(nest.begin(), nest.end(), [&](const Conjunction& n) {
            return reaches_within(access.conditions, n);
        });
        if (!within) {
            return std::string(access.written ? "writes " : "reads ") + access.container +
                   " where the nest may not reach it";
        }
    }
    return "";
}

// "" when reply reads and writes only what it may, else the reason.
// nest_formed receives the memlets of reply that are the nest's own.
std::string access_refusal(const StructuredVELK& user, const CutoutSummary& cutout,
                           StructuredVELK& reply, std::set<const data_flow::Memlet*>& nest_formed) {
    Accesses accesses;
    try {
        accesses = accesses_of(reply);
    } catch (const std::exception& error) {
        return std::string("its accesses cannot be analysed: ") + error.what();
    }
    nest_formed = nest_memlets(accesses, cutout);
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
    return reach_refusal(reply, cutout);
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
    Accesses accesses = accesses_of(*copy, &summary.loops);
    summary.written = std::move(accesses.written);
    for (auto& [name, range] : accesses.ranges) {
        if (!accesses.cast.contains(name)) summary.ranges.emplace(name, std::move(range));
    }
    for (const auto& [name, forms] : accesses.forms) {
        if (accesses.cast.contains(name)) continue;
        for (const AccessForm& form : forms) {
            if (std::none_of(form.symbols.begin(), form.symbols.end(),
                             [&](const std::string& symbol) {
                                 return summary.written.contains(symbol);
                             })) {
                summary.forms[name].insert(form.text);
            }
        }
    }
    std::vector<Reach> reached = reached_accesses(
        copy->root(), [&](const std::string& name) { return summary.ranges.contains(name); });
    // Accesses under the same conditions are kept once.
    std::set<std::pair<std::string, std::string>> seen;
    for (Reach& access : reached) {
        std::string key;
        for (const auto& condition : access.conditions) key += condition->__str__() + ";";
        if (seen.emplace(access.container, key).second) {
            summary.reached[access.container].push_back(std::move(access.conditions));
        }
    }
    summary.library_nodes = library_node_shapes(copy->root());
    return summary;
}

std::string check_returned_function(const NestPlace& place, const CutoutSummary& cutout,
                                    StructuredVELK& reply, const Assignments& nest_assignments,
                                    const std::set<std::string>& schedules) {
    const StructuredVELK& user = place.user;
    // Before validation, which refuses a break outside loops without naming the nest.
    if (std::string reason = jump_refusal(reply); !reason.empty()) return reason;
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

    const structured_control_flow::Sequence& root = reply.root();
    if (root.size() == 0) return "the function is empty";
    for (std::size_t i = 0; i + 1 < root.size(); ++i) {
        if (!root.at(i).second.empty()) return "an inner transition assigns symbols";
    }
    if (!same_assignments(root.at(root.size() - 1).second.assignments(), nest_assignments)) {
        return "the transition after the nest changes";
    }
    if (std::string reason = form_refusal(reply, schedules, cutout.library_nodes);
        !reason.empty()) {
        return reason;
    }
    std::set<const data_flow::Memlet*> nest_formed;
    if (std::string reason = access_refusal(user, cutout, reply, nest_formed); !reason.empty()) {
        return reason;
    }
    if (std::string reason = loop_refusal(reply, cutout, nest_formed); !reason.empty()) {
        return reason;
    }
    return map_refusal(place, reply);
}

}  // namespace velk::passes::rpc
