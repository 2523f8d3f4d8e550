#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ir/function_type.h"
#include "ir/ordered_map.h"
#include "symbolic/assumptions.h"
#include "symbolic/symbolic.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"
#include "types/type.h"

namespace velk {

namespace builder {
class FunctionBuilder;
class StructuredVELKBuilder;
class VELKBuilder;
} // namespace builder

// How generated code links an external container; stored as its number.
enum LinkageType : std::uint32_t {
    LinkageType_External = 0,  // defined elsewhere, declared extern
    LinkageType_Internal = 1,  // given internal linkage by the generated code
};

// What both forms of a function share: name, kind, return type, the container and
// structure tables, arguments, externals, assumptions, metadata and the element counter.
// Only the builders edit it; its own operations change nothing but name and metadata.
class Function {
public:
    // Both tables iterate in the order their entries were added: declarations, documents and
    // views of a function follow the order the user built it in.
    using ContainerMap = OrderedMap<std::string, std::unique_ptr<types::IType>>;
    using StructureMap = OrderedMap<std::string, std::unique_ptr<types::StructureDefinition>>;

    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;
    virtual ~Function() = default;

    // Process-wide types, built on first use: the type of the GPU index symbols (UInt32)
    // and a pointer to Void.
    static const types::Scalar& NVPTX_SYMBOL_TYPE();
    static const types::Pointer& CONST_POINTER_TYPE();

    const std::string& name() const { return name_; }
    void name(const std::string& name) { name_ = name; }
    FunctionType type() const { return type_; }
    const types::IType& return_type() const { return *return_type_; }
    std::uint64_t element_counter() const { return element_counter_; }

    bool exists(const std::string& name) const { return containers_.contains(name); }
    // Throws InvalidVELKException "Type: Container " + name + " not found".
    const types::IType& type(const std::string& name) const;
    // Throws InvalidVELKException "Structure: " + name + " not found".
    const types::StructureDefinition& structure(const std::string& name) const;
    // Throws InvalidVELKException "Linkage type: " + name + " not found".
    LinkageType linkage_type(const std::string& name) const;

    // The whole tables, for readers that walk every entry, in the order entries were added.
    const ContainerMap& containers() const { return containers_; }
    const StructureMap& structures() const { return structures_; }

    const std::vector<std::string>& arguments() const { return arguments_; }
    const std::vector<std::string>& externals() const { return externals_; }
    bool is_argument(const std::string& name) const;
    bool is_external(const std::string& name) const;
    // Neither argument nor external; does not check that the container exists.
    bool is_transient(const std::string& name) const;

    const symbolic::AssumptionMap& assumptions() const { return assumptions_; }
    bool has_assumption(const symbolic::Symbol& symbol) const;
    // Throws InvalidVELKException "Assumption does not exist in VELK".
    const symbolic::Assumption& assumption(const symbolic::Symbol& symbol) const;
    symbolic::Assumption& assumption(const symbolic::Symbol& symbol);

    // Throws std::out_of_range for a missing key.
    const std::string& metadata(const std::string& key) const { return metadata_.at(key); }
    const std::unordered_map<std::string, std::string>& metadata() const { return metadata_; }
    void add_metadata(const std::string& key, const std::string& value) { metadata_[key] = value; }
    void remove_metadata(const std::string& key) { metadata_.erase(key); }

    // The symbol-kind containers among the arguments, then the externals.
    symbolic::SymbolSet parameters() const;

    // Checks the function type, then the names of structures and containers (the naming rule
    // of ir/name_rules.h) and the initializers of every type (ir/literal_rule.h); the two
    // forms add their own checks after this one.
    virtual void validate() const;

protected:
    // Any type text is accepted here; validate() refuses the unknown ones. A GPU kernel
    // starts with the value ranges of its twelve index symbols.
    Function(const std::string& name, const FunctionType& type, const types::IType& return_type);
    Function(const std::string& name, const FunctionType& type);

    friend class builder::FunctionBuilder;
    friend class builder::StructuredVELKBuilder;
    friend class builder::VELKBuilder;

    // The only edits of the argument and external lists: they keep the name sets in step.
    void append_argument(const std::string& name);
    void append_external(const std::string& name);
    // Renames in whichever list holds old_name; nothing when neither does.
    void rename_listed(const std::string& old_name, const std::string& new_name);
    void assign_lists(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& externals);

    // The last id handed out; builders increment it before use, so ids start at 1.
    std::uint64_t element_counter_ = 0;
    std::string name_;
    FunctionType type_;
    std::unique_ptr<types::IType> return_type_;
    ContainerMap containers_;
    StructureMap structures_;
    std::vector<std::string> arguments_;
    std::vector<std::string> externals_;
    // The same names unordered: is_argument and is_external are asked for every access.
    std::unordered_set<std::string> argument_names_;
    std::unordered_set<std::string> external_names_;
    std::unordered_map<std::string, LinkageType> linkage_types_;
    symbolic::AssumptionMap assumptions_;
    std::unordered_map<std::string, std::string> metadata_;
    // Per prefix of find_new_name, a number below which every prefix + number is a container,
    // so that fresh names are not probed from 0 again. Removing or renaming a container may
    // free a name below it: both forget every hint.
    std::unordered_map<std::string, std::uint64_t> name_hints_;
};

} // namespace velk
