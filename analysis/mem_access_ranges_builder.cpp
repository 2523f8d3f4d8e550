/*
 * Turns the reads and writes of each queued container into one (lower, upper) pair per dimension.
 * process_direct_users gathers candidate bounds from the users' subsets, then process_workItem
 * takes the least lower and the greatest upper one and stores the range. The containers of a
 * region share one parameter set, in whose symbols the bounds are expressed. A bound that cannot
 * be found marks the range undefined instead of being dropped.
 */
#include "analysis/mem_access_ranges_builder.h"

#include <unordered_set>

#include "analysis/assumptions_analysis.h"
#include "analysis/users.h"
#include "ir/structured_velk.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/inspect.h"
#include "symbolic/extreme_values.h"
#include "types/scalar.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

namespace {

// An infinity anywhere in the expression, even inside a sum, makes it useless as a bound.
bool has_infinity(const symbolic::Expression& e) { return !symcore::infinities(e).empty(); }

bool is_integer_or_bool(const types::IType& type) {
    if (type.type_id() != types::TypeID::Scalar) return false;
    auto primitive = static_cast<std::uint32_t>(type.primitive_type());
    // Relies on the order of the enumerators: a kind added between Bool and UInt128 would pass as
    // a parameter type.
    return primitive >= static_cast<std::uint32_t>(types::PrimitiveType::Bool) &&
           primitive <= static_cast<std::uint32_t>(types::PrimitiveType::UInt128);
}

}  // namespace

MemAccessRangesBuilder::MemAccessRangesBuilder(StructuredVELK& function,
                                               const scf::ControlFlowNode& region, Users& users,
                                               AssumptionsAnalysis& assumptions_analysis)
    : function_(function),
      assumptions_analysis_(assumptions_analysis),
      view_(users, region) {}

void MemAccessRangesBuilder::add(const std::string& container) {
    auto item = std::make_unique<WorkItem>();
    item->var = &container;
    worklist_.push_back(std::move(item));
}

void MemAccessRangesBuilder::run() {
    while (!worklist_.empty()) {
        std::unique_ptr<WorkItem> item = std::move(worklist_.front());
        worklist_.pop_front();
        process_workItem(item.get());
    }
}

const symbolic::SymbolSet& MemAccessRangesBuilder::parameters() {
    if (parameters_) return *parameters_;
    std::unordered_set<std::string> written;
    // The writes of the whole region are collected first, since a scalar written anywhere in it
    // has no single value in which a bound could be expressed.
    for (const User* user : view_.writes()) written.insert(user->container());
    symbolic::SymbolSet result;
    for (const User* user : view_.uses()) {
        const std::string& name = user->container();
        // A symbol that is no container (the null pointer among them) is no parameter.
        if (!function_.exists(name) || written.contains(name)) continue;
        if (is_integer_or_bool(function_.type(name))) result.insert(symbolic::symbol(name));
    }
    parameters_ = std::move(result);
    return *parameters_;
}

void MemAccessRangesBuilder::process_workItem(WorkItem* item) {
    const std::string& name = *item->var;
    process_direct_users(item, false, view_.reads(name));
    process_direct_users(item, true, view_.writes(name));
    if (!view_.views(name).empty() || !view_.moves(name).empty()) item->undefined = true;
    // A container that is only viewed, moved or passed whole ends here too, so a missing range
    // does not prove that the region leaves it alone.
    if (item->dims.empty()) return;  // no indexed access: no range

    // Accesses A[i] and A[i + 1] with i from 0 to N - 1 give the lower bounds 0 and 1 and the
    // upper bounds N - 1 and N, so the pair becomes (0, N).
    std::vector<std::pair<symbolic::Expression, symbolic::Expression>> dims;
    for (const WorkItem::Dimension& dim : item->dims) {
        symbolic::Expression lower, upper;
        // One access with an unknown bound voids this side of the dimension, since it may reach
        // below the minimum of the others.
        if (!dim.lower_unknown && !dim.lower_bounds.empty()) {
            lower = symcore::min(dim.lower_bounds);
            if (symcore::is_a<symcore::Infty>(*lower)) lower = symbolic::Expression();
        }
        if (!dim.upper_unknown && !dim.upper_bounds.empty()) {
            upper = symcore::max(dim.upper_bounds);
            if (symcore::is_a<symcore::Infty>(*upper)) upper = symbolic::Expression();
        }
        if (lower.is_null() || upper.is_null()) item->undefined = true;
        dims.emplace_back(lower, upper);
    }
    ranges_.emplace(name, MemAccessRange(name, item->saw_read, item->saw_write, item->undefined,
                                         std::move(dims)));
}

void MemAccessRangesBuilder::process_direct_users(WorkItem* item, bool is_write,
                                                  std::vector<User*> users) {
    const std::string& name = *item->var;
    // An empty subset is the normal access to a scalar. A name the function does not know counts
    // as non-scalar, so an empty subset makes its range undefined.
    const bool whole_is_scalar =
        function_.exists(name) && function_.type(name).type_id() == types::TypeID::Scalar;
    for (User* user : users) {
        const symbolic::AssumptionMap& assumptions =
            assumptions_analysis_.get(*Users::scope(user), false);
        const symbolic::SymbolSet& params = parameters();
        if (is_write) {
            item->saw_write = true;
        } else {
            item->saw_read = true;
        }
        for (const symbolic::Subset& subset : user->subsets()) {
            // The whole of an array or pointer passes to the reader or writer (a library
            // node's memlet, say), which may touch any element.
            if (subset.empty() && !whole_is_scalar) item->undefined = true;
            // The list only grows: a subset with fewer indices adds bounds to the outer dimensions
            // and leaves the inner ones found earlier in place.
            if (item->dims.size() < subset.size()) item->dims.resize(subset.size());
            for (std::size_t i = 0; i < subset.size(); ++i) {
                WorkItem::Dimension& dim = item->dims[i];
                const symbolic::Expression lo =
                    symbolic::minimum_new(subset[i], params, assumptions, true);
                const symbolic::Expression hi =
                    symbolic::maximum_new(subset[i], params, assumptions, true);
                if (lo.is_null() || has_infinity(lo)) {
                    dim.lower_unknown = true;
                } else {
                    dim.lower_bounds.push_back(lo);
                }
                if (hi.is_null() || has_infinity(hi)) {
                    dim.upper_unknown = true;
                } else {
                    dim.upper_bounds.push_back(hi);
                }
            }
        }
    }
}

}  // namespace velk::analysis
