/*
 * Keeps a function's tables in step while containers and structures are added, renamed, retyped or
 * removed. A container's name can appear in several tables at once (types, argument or external
 * lists, linkage types, assumptions), so an edit has to reach each one that applies. Operations
 * that take a type test it first and then store a clone. The name hints act as a cache over the
 * container table: find_new_name fills them, and removing or renaming a container clears them.
 */
#include "builder/function_builder.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "ir/data_flow/tasklet.h"
#include "ir/exceptions.h"
#include "ir/literal_rule.h"
#include "ir/name_rules.h"

namespace velk {
namespace builder {

namespace {

// Looks an assumption up by a container's name. The reserved names may name containers that
// never became symbols (externals, non-integer types), so the lookup must not refuse them.
symbolic::Symbol lookup_symbol(const std::string& name) { return symcore::symbol(name); }

} // namespace

void check_name(const std::string& name) {
    if (std::string problem = name_problem(name); !problem.empty()) {
        throw InvalidVELKException("Container name " + name + " " + problem);
    }
}

void check_structure_name(const std::string& name) {
    if (std::string problem = structure_name_problem(name); !problem.empty()) {
        throw InvalidVELKException("Structure name " + name + " " + problem);
    }
}

// The counter holds the last id given out, not the next one: at 41 the call returns 42 and leaves
// 42 stored. It can be const because the change is made in the function.
std::uint64_t FunctionBuilder::new_element_id() const {
    std::uint64_t& counter = function().element_counter_;
    // Past the maximum the id would wrap to 0 and name an element that already exists.
    if (counter == std::numeric_limits<std::uint64_t>::max()) {
        throw InvalidVELKException("FunctionBuilder: Element counter " + std::to_string(counter) +
                                   " leaves no id for a new element");
    }
    return ++counter;
}

// The next id will be counter + 1, so the value must not lie below the highest id in use: with an
// element 9 present, a counter of 8 would give 9 out again.
void FunctionBuilder::set_element_counter(std::uint64_t counter) {
    function().element_counter_ = counter;
}

void FunctionBuilder::set_return_type(const types::IType& type) const {
    check_initializers(type);
    function().return_type_ = type.clone();
}

void FunctionBuilder::update_tasklet(data_flow::Tasklet& tasklet, data_flow::TaskletCode code) {
    tasklet.set_code(code);
}

// Searches upwards from the remembered number. With t0 and t1 taken and no hint for the prefix t,
// it tries both and returns t2. The name is not reserved: until a container is added under it,
// another call returns t2 again.
std::string FunctionBuilder::find_new_name(const std::string& prefix) const {
    Function& f = function();
    // A new prefix starts with the hint 0. Each number below a hint must be in use, or the search
    // would skip a free name.
    std::uint64_t& hint = f.name_hints_[prefix];
    for (std::uint64_t i = hint;; ++i) {
        std::string candidate = prefix + std::to_string(i);
        if (!f.exists(candidate)) {
            // Stores i, not i + 1, because the number stays free until the caller really uses the
            // name.
            hint = i;
            return candidate;
        }
    }
}

types::IType& FunctionBuilder::add_container(const std::string& name, const types::IType& type,
                                             bool is_argument, bool is_external) const {
    if (is_argument && is_external) {
        throw InvalidVELKException("Container " + name +
                                   " cannot be both an argument and an external");
    }
    check_name(name);
    Function& f = function();
    if (f.exists(name)) throw InvalidVELKException("Container " + name + " already exists");
    check_initializers(type);

    // The symbol and its assumption are made before anything is inserted: whatever they throw
    // must not leave a half-added container behind.
    std::optional<std::pair<symbolic::Symbol, symbolic::Assumption>> assumption;
    if (type.is_symbol()) {
        symbolic::Symbol symbol = symbolic::symbol(name);
        assumption.emplace(symbol, symbolic::Assumption::create(symbol, type));
    }

    auto stored = type.clone();
    // Taken before the move below, which empties stored but leaves the type object where it is, so
    // the reference stays valid.
    types::IType& result = *stored;
    f.containers_.emplace(name, std::move(stored));
    if (is_argument) {
        f.append_argument(name);
    } else if (is_external) {
        f.append_external(name);
        f.linkage_types_[name] = LinkageType_External;
    }
    if (assumption) f.assumptions_.try_emplace(assumption->first, std::move(assumption->second));
    return result;
}

// Unlike add_container, this makes no symbol and no assumption, even for an integer or pointer
// type: it records the type, the place among the externals and the linkage type.
types::IType& FunctionBuilder::add_external(const std::string& name, const types::IType& type,
                                            LinkageType linkage_type) const {
    check_name(name);
    Function& f = function();
    if (f.exists(name)) throw InvalidVELKException("Container " + name + " already exists");
    check_initializers(type);
    auto stored = type.clone();
    types::IType& result = *stored;
    f.containers_.emplace(name, std::move(stored));
    f.append_external(name);
    f.linkage_types_[name] = linkage_type;
    return result;
}

void FunctionBuilder::remove_container(const std::string& name) const {
    Function& f = function();
    if (!f.is_transient(name))
        throw InvalidVELKException("Container " + name + " is not transient");
    auto it = f.containers_.find(name);
    if (it == f.containers_.end()) {
        throw InvalidVELKException("Container " + name + " does not exist");
    }
    // A pointer keeps its assumption: only integer scalars lose theirs.
    const types::IType& type = *it->second;
    if (type.type_id() == types::TypeID::Scalar && type.is_symbol()) {
        f.assumptions_.erase(lookup_symbol(name));
    }
    f.containers_.erase(it);
    // A freed number may lie below a stored hint. With t0 to t4 in use and a hint of 5, removing
    // t2 would otherwise make find_new_name return t5 instead of t2.
    f.name_hints_.clear();
}

void FunctionBuilder::rename_container(const std::string& old_name,
                                       const std::string& new_name) const {
    Function& f = function();
    auto old_entry = f.containers_.find(old_name);
    if (old_entry == f.containers_.end()) {
        throw InvalidVELKException("Container " + old_name + " does not exist");
    }
    // Must come before the test for a used name, which would refuse the container's own name.
    if (old_name == new_name) return;
    // Taking a used name would silently destroy that container's type.
    if (f.exists(new_name)) throw InvalidVELKException("Container " + new_name + " already exists");

    // Everything that can throw comes before the first change.
    auto old_assumption = f.assumptions_.find(lookup_symbol(old_name));
    // Stays empty when the old name has no assumption. The assumption is rebuilt field by field
    // because it is tied to its symbol, so a property added to Assumption must be carried over
    // here too.
    std::optional<symbolic::Assumption> moved;
    if (old_assumption != f.assumptions_.end()) {
        const symbolic::Assumption& from = old_assumption->second;
        symbolic::Assumption to(symbolic::symbol(new_name));
        to.lower_bound_deprecated(from.lower_bound_deprecated());
        to.upper_bound_deprecated(from.upper_bound_deprecated());
        to.tight_lower_bound(from.tight_lower_bound());
        to.tight_upper_bound(from.tight_upper_bound());
        for (const auto& bound : from.lower_bounds()) to.add_lower_bound(bound);
        for (const auto& bound : from.upper_bounds()) to.add_upper_bound(bound);
        to.constant(from.constant());
        to.map(from.map());
        moved = std::move(to);
    }

    // The container keeps its place among the others.
    f.containers_.replace_key(old_entry, new_name);
    f.name_hints_.clear();

    // Read before rename_listed, after which the old name is no longer in the list.
    const bool external = f.is_external(old_name);
    f.rename_listed(old_name, new_name);
    if (external) {
        auto linkage = f.linkage_types_.find(old_name);
        if (linkage != f.linkage_types_.end()) {
            LinkageType value = linkage->second;
            f.linkage_types_.erase(linkage);
            f.linkage_types_[new_name] = value;
        }
    }

    if (moved) {
        f.assumptions_.erase(old_assumption);
        f.assumptions_.try_emplace(moved->symbol(), std::move(*moved));
    }
}

void FunctionBuilder::change_type(const std::string& name, const types::IType& type) const {
    Function& f = function();
    auto it = f.containers_.find(name);
    if (it == f.containers_.end()) {
        throw InvalidVELKException("Container " + name + " does not exist");
    }
    check_initializers(type);
    // The clone is made before the old type is replaced, so type may refer to the container's
    // current type. A reference that add_container returned earlier must not be used afterwards.
    it->second = type.clone();
}

types::StructureDefinition& FunctionBuilder::add_structure(const std::string& name,
                                                           bool is_packed) const {
    check_structure_name(name);
    Function& f = function();
    if (f.structures_.contains(name)) {
        throw InvalidVELKException("Structure " + name + " already exists");
    }
    auto definition = std::make_unique<types::StructureDefinition>(name, is_packed);
    types::StructureDefinition& result = *definition;
    f.structures_.emplace(name, std::move(definition));
    return result;
}

// The name is built from the number of the primitive type and the count: number 3 and count 4 give
// __tovan_vec_3_4. A second call with the same pair reuses that definition. A count of 0 defines a
// structure without members.
std::unique_ptr<types::Structure> FunctionBuilder::create_vector_type(
    const types::Scalar& element_type, std::uint64_t count) {
    const std::string name =
        "__tovan_vec_" + std::to_string(static_cast<std::uint64_t>(element_type.primitive_type())) +
        "_" + std::to_string(count);
    if (!function().structures_.contains(name)) {
        types::StructureDefinition& definition = add_structure(name, true);
        for (std::uint64_t i = 0; i < count; ++i) definition.add_member(element_type);
    }
    return std::make_unique<types::Structure>(name);
}

} // namespace builder
} // namespace velk
