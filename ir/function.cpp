/*
 * Implements the state shared by all functions: construction, lookups by name, upkeep of the
 * argument and external lists, and the common validation. Lookups of types, structures, linkage
 * and assumptions throw when the key is absent instead of inserting a default. Each of the two
 * name lists is paired with a set, and the three list editors change both together so that
 * membership tests agree with the ordered lists. Validation runs over the finished tables and
 * stops at the first problem.
 */
#include "ir/function.h"

#include <algorithm>

#include "ir/exceptions.h"
#include "ir/known_symbols.h"
#include "ir/literal_rule.h"
#include "ir/name_rules.h"
#include "ir/type_rule.h"
#include "symbolic/special_functions.h"

namespace velk {

// A function-local static is initialised once, even under concurrent first calls, so the returned
// reference can be kept and shared.
const types::Scalar& Function::NVPTX_SYMBOL_TYPE() {
    static const types::Scalar type(types::PrimitiveType::UInt32);
    return type;
}

const types::Pointer& Function::CONST_POINTER_TYPE() {
    static const types::Pointer type{types::Scalar(types::PrimitiveType::Void)};
    return type;
}

// The return type is cloned, so the caller may pass a temporary, as the two-argument constructor
// does with its Void scalar.
Function::Function(const std::string& name, const FunctionType& type,
                   const types::IType& return_type)
    : name_(name), type_(type), return_type_(return_type.clone()) {
    // Four index families with three axes each give the twelve entries. A CPU function starts with
    // an empty map, so assumption() throws for these symbols until an entry is added.
    if (type_ == FunctionType_NV_GLOBAL) {
        const symbolic::Symbol gpu_symbols[] = {
            symbolic::threadIdx_x(), symbolic::threadIdx_y(), symbolic::threadIdx_z(),
            symbolic::blockIdx_x(),  symbolic::blockIdx_y(),  symbolic::blockIdx_z(),
            symbolic::blockDim_x(),  symbolic::blockDim_y(),  symbolic::blockDim_z(),
            symbolic::gridDim_x(),   symbolic::gridDim_y(),   symbolic::gridDim_z(),
        };
        for (const auto& symbol : gpu_symbols) {
            assumptions_.insert_or_assign(
                symbol, symbolic::Assumption::create(symbol, NVPTX_SYMBOL_TYPE()));
        }
    }
}

Function::Function(const std::string& name, const FunctionType& type)
    : Function(name, type, types::Scalar(types::PrimitiveType::Void)) {}

// The reference points at the object owned by the table's unique_ptr, so it survives growth of the
// table but not removal or replacement of that container's type.
const types::IType& Function::type(const std::string& name) const {
    auto it = containers_.find(name);
    if (it == containers_.end()) throw InvalidVELKException("Type: Container " + name + " not found");
    return *it->second;
}

const types::StructureDefinition& Function::structure(const std::string& name) const {
    auto it = structures_.find(name);
    if (it == structures_.end()) throw InvalidVELKException("Structure: " + name + " not found");
    return *it->second;
}

// Linkage has its own table: a name found in containers_ may still have no entry here.
LinkageType Function::linkage_type(const std::string& name) const {
    auto it = linkage_types_.find(name);
    if (it == linkage_types_.end()) throw InvalidVELKException("Linkage type: " + name + " not found");
    return it->second;
}

bool Function::is_argument(const std::string& name) const {
    return argument_names_.contains(name);
}

bool Function::is_external(const std::string& name) const {
    return external_names_.contains(name);
}

// The vector keeps the argument order and the set answers is_argument. The name must not be listed
// already, since the vector would grow while the set would not.
void Function::append_argument(const std::string& name) {
    arguments_.push_back(name);
    argument_names_.insert(name);
}

void Function::append_external(const std::string& name) {
    externals_.push_back(name);
    external_names_.insert(name);
}

// Touches only the lists and their sets; the key in containers_ has to be renamed separately.
void Function::rename_listed(const std::string& old_name, const std::string& new_name) {
    auto rename_in = [&](std::vector<std::string>& list, std::unordered_set<std::string>& names) {
        // The erase doubles as the membership test. Once it succeeds, the find below must hit,
        // because set and list hold the same names; writing in place keeps the argument's
        // position.
        if (names.erase(old_name) == 0) return;
        names.insert(new_name);
        *std::find(list.begin(), list.end(), old_name) = new_name;
    };
    rename_in(arguments_, argument_names_);
    rename_in(externals_, external_names_);
}

// Replaces both lists whole and rebuilds the sets from them, dropping whatever was listed before.
void Function::assign_lists(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& externals) {
    arguments_ = arguments;
    externals_ = externals;
    argument_names_ = {arguments.begin(), arguments.end()};
    external_names_ = {externals.begin(), externals.end()};
}

bool Function::is_transient(const std::string& name) const {
    return !is_argument(name) && !is_external(name);
}

bool Function::has_assumption(const symbolic::Symbol& symbol) const {
    return assumptions_.contains(symbol);
}

const symbolic::Assumption& Function::assumption(const symbolic::Symbol& symbol) const {
    auto it = assumptions_.find(symbol);
    if (it == assumptions_.end()) throw InvalidVELKException("Assumption does not exist in VELK");
    return it->second;
}

// Changes made through this reference alter the stored assumption; a missing symbol throws and is
// not created.
symbolic::Assumption& Function::assumption(const symbolic::Symbol& symbol) {
    auto it = assumptions_.find(symbol);
    if (it == assumptions_.end()) throw InvalidVELKException("Assumption does not exist in VELK");
    return it->second;
}

// Each listed name must have a container, or type() throws. Pointers, arrays and structures are
// skipped, and a set is returned, so argument order is lost.
symbolic::SymbolSet Function::parameters() const {
    symbolic::SymbolSet result;
    auto collect = [&](const std::vector<std::string>& names) {
        for (const auto& name : names) {
            const auto& container_type = type(name);
            if (container_type.type_id() == types::TypeID::Scalar && container_type.is_symbol()) {
                result.insert(symbolic::symbol(name));
            }
        }
    };
    collect(arguments_);
    collect(externals_);
    return result;
}

void Function::validate() const {
    if (!(type_ == FunctionType_CPU) && !(type_ == FunctionType_NV_GLOBAL)) {
        throw InvalidVELKException("Function type must be CPU or NV_GLOBAL");
    }
    // Names and initializers are printed into generated code as they stand; renaming and
    // direct edits of a definition bypass the builder's checks.
    check_initializers(*return_type_);
    // The signature declares the result by value: C returns neither arrays nor functions.
    const types::TypeID result = return_type_->type_id();
    // Void counts as a Scalar here, so a function built without a return type passes this test.
    if (result != types::TypeID::Scalar && result != types::TypeID::Pointer &&
        result != types::TypeID::Structure) {
        throw InvalidVELKException("Return type " + return_type_->print() +
                                   " is not a scalar, pointer or structure");
    }
    check_type(*this, *return_type_, "the return type");
    for (const auto& [name, definition] : structures_) {
        // An empty text means the name is acceptable; otherwise it completes the exception
        // message.
        if (std::string problem = structure_name_problem(name); !problem.empty()) {
            throw InvalidVELKException("Structure name " + name + " " + problem);
        }
        // Members are looked up by symbolic index, hence the conversion of the counter.
        for (std::size_t i = 0; i < definition->num_members(); ++i) {
            const types::IType& member =
                definition->member_type(symcore::integer(static_cast<long long>(i)));
            check_initializers(member);
            check_type(*this, member, "structure " + name);
        }
    }
    for (const auto& [name, type] : containers_) {
        // The builder admits the empty name; generated code would declare "double ;".
        if (name.empty()) throw InvalidVELKException("Container name is empty");
        if (std::string problem = name_problem(name); !problem.empty()) {
            throw InvalidVELKException("Container name " + name + " " + problem);
        }
        check_initializers(*type);
        // Only container types get this check of their symbols; the return type and structure
        // members go through the other two checks alone.
        check_known_symbols(*this, *type, "the type of container " + name);
        check_type(*this, *type, "container " + name);
    }
}

} // namespace velk
