/*
 * Splits the containers used in a region into arguments and locals, and works out for each
 * argument how many bytes the region needs and where its accesses start. Nothing happens in run;
 * each query computes its answer on the first request and stores it under the region's address.
 * Classification comes first, because sizing goes through its arguments and combines access
 * ranges, outer types and the condition under which the accesses run. The tables of sizes, element
 * sizes and offsets are filled together, and a separate flag per region tells whether that
 * computation reached its end.
 */
#include "analysis/arguments_analysis.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/mem_access_ranges.h"
#include "analysis/proven_bounds.h"
#include "analysis/run_condition.h"
#include "analysis/type_analysis.h"
#include "analysis/user.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/structured_velk.h"
#include "symbolic/special_functions.h"
#include "types/array.h"
#include "types/utils.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

ArgumentsAnalysis::ArgumentsAnalysis(StructuredVELK& function) : Analysis(function) {}

void ArgumentsAnalysis::run(AnalysisManager&) {}

const std::map<std::string, RegionArgument>& ArgumentsAnalysis::arguments(
    AnalysisManager& analysis_manager, scf::ControlFlowNode& region) {
    // One classification fills the arguments, the locals and the type flag together, so whichever
    // of the three queries comes first does the work for the others.
    if (!arguments_.contains(&region)) find_arguments_and_locals(analysis_manager, region);
    return arguments_.at(&region);
}

const std::set<std::string>& ArgumentsAnalysis::locals(AnalysisManager& analysis_manager,
                                                        scf::ControlFlowNode& region) {
    if (!locals_.contains(&region)) find_arguments_and_locals(analysis_manager, region);
    return locals_.at(&region);
}

bool ArgumentsAnalysis::inferred_types(AnalysisManager& analysis_manager,
                                       scf::ControlFlowNode& region) {
    if (!inferred_types_.contains(&region)) find_arguments_and_locals(analysis_manager, region);
    return inferred_types_.at(&region);
}

// Walks the region's uses once to collect roles and counts, then compares each count with the
// function-wide one to tell arguments from locals.
void ArgumentsAnalysis::find_arguments_and_locals(AnalysisManager& analysis_manager,
                                                  scf::ControlFlowNode& region) {
    Users& users = analysis_manager.get<Users>();
    UsersView view(users, region);
    TypeAnalysis types(function_, &region, analysis_manager);

    const std::string null_pointer = symbolic::__nullptr__()->get_name();
    std::vector<std::string> order;
    std::unordered_map<std::string, RegionArgument> flags;
    std::unordered_map<std::string, std::size_t> uses_inside;
    for (const User* user : view.uses()) {
        const std::string& name = user->container();
        // The null pointer appears among the uses under a name, but it is a constant and not a
        // container to hand in.
        if (name == null_pointer) continue;
        // Starts with only is_used set; the uses below add the roles, and the outer type decides
        // the last two flags.
        auto [it, fresh] =
            flags.try_emplace(name, RegionArgument{false, true, false, false, false});
        if (fresh) order.push_back(name);
        switch (user->use()) {
            case Use::READ: it->second.is_input = true; break;
            case Use::WRITE: it->second.is_output = true; break;
            // A view or a move gives out the address, after which the data may be read or written
            // through another name, so both roles are set.
            case Use::VIEW:
            case Use::MOVE:
                it->second.is_input = true;
                it->second.is_output = true;
                break;
            case Use::NOP: break;
        }
        // Counts each kind of use, NOP included, for the comparison with the function-wide count
        // below.
        ++uses_inside[name];
    }

    std::map<std::string, RegionArgument> arguments;
    std::set<std::string> locals;
    bool all_typed = true;
    for (const std::string& name : order) {
        RegionArgument& argument = flags.at(name);
        if (const types::IType* outer = types.get_outer_type(name)) {
            argument.is_scalar = outer->type_id() == types::TypeID::Scalar;
            argument.is_ptr = outer->type_id() == types::TypeID::Pointer ||
                              outer->type_id() == types::TypeID::Array;
        } else {
            // Without a type the container is treated as a pointer, the more general case, and
            // inferred_types reports false for the region.
            all_typed = false;
            argument.is_scalar = false;
            argument.is_ptr = true;
        }
        // A container with 5 uses in the function and 3 in the region is visible outside and
        // becomes an argument; with all 5 inside it is a local. Arguments and externals of the
        // function never become locals, however few uses they have outside.
        if (function_.is_argument(name) || function_.is_external(name) ||
            uses_inside.at(name) < users.num_uses(name)) {
            arguments.emplace(name, argument);
        } else {
            locals.insert(name);
        }
    }
    arguments_.emplace(&region, std::move(arguments));
    locals_.emplace(&region, std::move(locals));
    inferred_types_.emplace(&region, all_typed);
}

bool ArgumentsAnalysis::sizes_known(Region region) const {
    auto it = argument_size_known_.find(region);
    return it != argument_size_known_.end() && it->second;
}

const ArgumentsAnalysis::SizeMap& ArgumentsAnalysis::sizes_of(
    std::unordered_map<Region, SizeMap>& table, AnalysisManager& analysis_manager,
    scf::ControlFlowNode& region, bool allow_dynamic_sizes) {
    // A region whose last computation failed, by recording or by raising, computes again, so
    // the failure's message comes back or the missing sizes are filled in.
    if (!table.contains(&region) || !sizes_known(&region)) {
        // Called with do_not_throw false, so a failure leaves through the exception and the lookup
        // below runs only after a finished computation.
        collect_arg_sizes(analysis_manager, region, allow_dynamic_sizes, false);
    }
    return table.at(&region);
}

const ArgumentsAnalysis::SizeMap& ArgumentsAnalysis::argument_sizes(
    AnalysisManager& analysis_manager, scf::ControlFlowNode& region, bool allow_dynamic_sizes) {
    return sizes_of(argument_sizes_, analysis_manager, region, allow_dynamic_sizes);
}

const ArgumentsAnalysis::SizeMap& ArgumentsAnalysis::argument_element_sizes(
    AnalysisManager& analysis_manager, scf::ControlFlowNode& region, bool allow_dynamic_sizes) {
    return sizes_of(argument_element_sizes_, analysis_manager, region, allow_dynamic_sizes);
}

const ArgumentsAnalysis::SizeMap& ArgumentsAnalysis::argument_offsets(
    AnalysisManager& analysis_manager, scf::ControlFlowNode& region, bool allow_dynamic_sizes) {
    return sizes_of(argument_offsets_, analysis_manager, region, allow_dynamic_sizes);
}

// Failures are recorded here instead of raised. Each way out of the computation then leaves an
// entry, true at its end or false from fail, so the lookup finds one.
bool ArgumentsAnalysis::argument_size_known(AnalysisManager& analysis_manager,
                                            scf::ControlFlowNode& region,
                                            bool allow_dynamic_sizes) {
    if (!argument_size_known_.contains(&region)) {
        collect_arg_sizes(analysis_manager, region, allow_dynamic_sizes, true);
    }
    return argument_size_known_.at(&region);
}

void ArgumentsAnalysis::collect_arg_sizes(AnalysisManager& analysis_manager,
                                          scf::ControlFlowNode& region, bool allow_dynamic_sizes,
                                          bool do_not_throw) {
    // Creates the three tables before anything can fail, so sizes found before a failure have a
    // place to stay. The references remain valid when other regions are added, as
    // std::unordered_map does not move its elements.
    SizeMap& sizes = argument_sizes_[&region];
    SizeMap& element_sizes = argument_element_sizes_[&region];
    SizeMap& offsets = argument_offsets_[&region];

    auto& ranges = analysis_manager.get<MemAccessRanges>();
    const auto& region_arguments = arguments(analysis_manager, region);
    // Locals are included because the ranges are computed over all containers of the region, not
    // only those that get a size. Both iterators come from the same stored set, which locals
    // returns by reference.
    std::unordered_set<std::string> containers(locals(analysis_manager, region).begin(),
                                               locals(analysis_manager, region).end());
    for (const auto& [name, argument] : region_arguments) containers.insert(name);
    TypeAnalysis types(function_, &region, analysis_manager);
    Users& users = analysis_manager.get<Users>();
    const UsersView region_view(users, region);

    // Records the failure (false, unless the region has an answer) or raises it. Sizes already
    // recorded stay.
    auto fail = [&](const std::string& message) {
        // Without a throw the lambda just returns, so callers write "return fail(...)" to end the
        // computation.
        if (!do_not_throw) throw std::runtime_error(message);
        argument_size_known_.emplace(&region, false);
    };

    // The ranges of the region's containers, computed once for all arguments: the computation
    // depends only on the region and the container set, which stay the same here.
    bool ranges_computed = false;
    for (const auto& [name, argument] : region_arguments) {
        symbolic::Expression size, element_size, offset = symbolic::zero();
        if (argument.is_scalar) {
            const types::IType* outer = types.get_outer_type(name);
            if (!outer) return fail("Could not infer type for argument: " + name);
            // A scalar is a single element: its size equals its element size and its offset stays
            // zero.
            size = element_size = types::get_contiguous_element_size(*outer, true);
        } else {
            // The first argument that is not a scalar triggers the computation; the others read
            // the stored result.
            const MemAccessRange* range = ranges_computed
                                              ? ranges.stored(name, region)
                                              : ranges.get(name, region, containers);
            ranges_computed = true;
            if (!range) return fail("Range not found for " + name);
            const types::IType* outer = types.get_outer_type(name);
            if (!outer) return fail("Could not infer type for argument: " + name);
            element_size = types::get_contiguous_element_size(*outer, true);

            // The range is read under the facts that hold wherever the region touches the
            // container (the bounds of the loops around its accesses allow their bodies to
            // run); the counts it gives are clamped to 0 where those loops do not run.
            const RunCondition runs(region, region_view, users, name);
            const symbolic::AssumptionMap& assumptions =
                analysis_manager.get<AssumptionsAnalysis>().get(runs.scope(), true);

            // Sizes count from index 0: a range whose first index may be negative is not
            // covered by its upper bound alone.
            symbolic::Expression first, last;
            if (!range->is_undefined()) {
                // Only the first dimension's bounds are needed, since the inner dimensions enter
                // as whole extents through the stride.
                first = fold_extrema(range->dims().front().first, assumptions);
                last = fold_extrema(range->dims().front().second, assumptions);
            }
            // An undefined range leaves first and last null, so it must be ruled out before the
            // proof is tried.
            const bool founded = !range->is_undefined() && proven_at_least(first, 0, assumptions);
            if (!founded) {
                if (!allow_dynamic_sizes) return fail("Argument " + name + " has undefined range");
                if (outer->type_id() != types::TypeID::Array) {
                    // The pointer may point anywhere into a block, or into no heap block at
                    // all (a slice, a stack array): no size can be asked of it at run time.
                    // The argument stays without size; callers leave it out.
                    element_sizes.emplace(name, element_size);
                    continue;
                }
                // An array is no heap block; its declared extent is its size.
                size = types::get_type_size(*outer, true);
                if (size.is_null()) return fail("Cannot figure out access size of " + name);
            } else {
                // Bytes per index of the first dimension.
                symbolic::Expression stride = element_size;
                // For a pointer to 10 x 20 arrays of 8-byte elements the stride is 8 * 10 * 20 =
                // 1600 bytes. With first index 2 and last index 4 the size is (4 + 1) * 1600 =
                // 8000 and the offset 2 * 1600 = 3200.
                const types::IType* peeled = types::peel_to_next_element(*outer);
                while (peeled && peeled->type_id() == types::TypeID::Array) {
                    auto* array = static_cast<const types::Array*>(peeled);
                    if (!stride.is_null()) stride = symbolic::mul(stride, array->num_elements());
                    peeled = &array->element_type();
                }
                if (!peeled) return fail("Could not infer type for argument: " + name);
                // The elements are themselves pointers to separate blocks, so one byte count from
                // the start would not cover the data behind them.
                if (peeled->type_id() == types::TypeID::Pointer) {
                    return fail("Non-contiguous pointer type: " + name);
                }
                if (stride.is_null()) return fail("Cannot figure out access size of " + name);
                // The clamp applies to the count of indices, before the stride turns it into
                // bytes. For accesses from 0 to N - 1 the count is N, and 0 where the loops do not
                // run.
                size = symbolic::mul(
                    runs.clamp(symbolic::expand(symbolic::add(last, symbolic::one()))), stride);
                offset = symbolic::mul(runs.clamp(symbolic::expand(first)), stride);
            }
        }
        // emplace keeps what an earlier, failed attempt already recorded for this name.
        sizes.emplace(name, size);
        element_sizes.emplace(name, element_size);
        offsets.emplace(name, offset);
    }
    // Reached only when no argument failed; a region without arguments gets here too and counts as
    // known.
    argument_size_known_.emplace(&region, true);
}

}  // namespace velk::analysis
