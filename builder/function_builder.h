#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ir/data_flow/tasklet_code.h"
#include "ir/function.h"
#include "types/scalar.h"
#include "types/structure.h"
#include "types/type.h"

namespace velk {
namespace data_flow {
class Tasklet;
}

namespace builder {

// Throws InvalidVELKException "Container name <name> contains a <word>" for the first refused
// character (in a fixed order, not by position in the name), or "Container name <name> " and
// the rest of name_problem (ir/name_rules.h): a keyword, a macro, a word of the expression
// reader or a name reserved for generated code. The empty name passes.
void check_name(const std::string& name);
// The rule of structure names (structure_name_problem), with "Structure name <name> ..."
// messages; the empty name is refused.
void check_structure_name(const std::string& name);

// The edits that do not depend on the form of the control flow: element ids, the container
// and structure tables, fresh names and the return type. Holds no data: it reaches the
// function only through function(), so owning and borrowing builders share it.
//
// Most operations are const: a read-only builder still edits the function it reaches.
// Every failure throws InvalidVELKException before anything is changed.
class FunctionBuilder {
public:
    virtual Function& function() const = 0;
    virtual ~FunctionBuilder() = default;

    // Moves the type (keeping its place in the container table), the argument or external
    // entry (in place) and the assumption from the old name to the new one. Throws when the
    // old name is no container or the new one is already taken; renaming to the same name
    // changes nothing.
    virtual void rename_container(const std::string& old_name, const std::string& new_name) const;

    // Ids count up from 1 in a new function; other subsystems find elements by them, so every
    // operation draws them in a fixed order. At the counter's maximum no id is left: throws
    // InvalidVELKException "FunctionBuilder: Element counter <n> leaves no id for a new element".
    std::uint64_t new_element_id() const;
    void set_element_counter(std::uint64_t counter);

    void set_return_type(const types::IType& type) const;
    void update_tasklet(data_flow::Tasklet& tasklet, data_flow::TaskletCode code);

    // prefix + the first decimal number from 0 that is not a container name.
    std::string find_new_name(const std::string& prefix) const;

    // A container of symbol kind (integer, boolean or pointer) also gets the value range of
    // its type as an assumption, unless its symbol already has one. Types taken in by these
    // operations (and by set_return_type and change_type) must have initializers that pass
    // the literal rule (ir/literal_rule.h).
    types::IType& add_container(const std::string& name, const types::IType& type,
                                bool is_argument = false, bool is_external = false) const;
    types::IType& add_external(const std::string& name, const types::IType& type,
                               LinkageType linkage_type) const;
    void remove_container(const std::string& name) const;
    // Kind, linkage and assumption of the container stay as they were.
    void change_type(const std::string& name, const types::IType& type) const;

    types::StructureDefinition& add_structure(const std::string& name, bool is_packed) const;
    // A packed structure of count copies of the element type, defined once per element kind
    // and count; the returned type names it.
    std::unique_ptr<types::Structure> create_vector_type(const types::Scalar& element_type,
                                                         std::uint64_t count);
};

} // namespace builder
} // namespace velk
