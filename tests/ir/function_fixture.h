/*
 * Lets tests put containers, structures and linkage straight into a function's tables. The
 * argument and external helpers enter the container first and then register its name, so later
 * type lookups by that name succeed.
 */
#pragma once

#include <string>

#include "ir/function.h"

namespace velk::test_support {

// The smallest concrete function: fills the tables directly, as a builder would.
class TestFunction : public Function {
public:
    explicit TestFunction(const FunctionType& type = FunctionType_CPU) : Function("f", type) {}
    TestFunction(const std::string& name, const FunctionType& type, const types::IType& return_type)
        : Function(name, type, return_type) {}

    void add_transient(const std::string& name, const types::IType& type) {
        containers_[name] = type.clone();
    }
    void add_argument(const std::string& name, const types::IType& type) {
        add_transient(name, type);
        append_argument(name);
    }
    void add_external(const std::string& name, const types::IType& type, LinkageType linkage) {
        add_transient(name, type);
        append_external(name);
        linkage_types_[name] = linkage;
    }
    // The reference points at the stored definition, so members can be added afterwards. A second
    // call with the same name replaces that definition, and the earlier reference must not be used
    // again.
    types::StructureDefinition& add_structure(const std::string& name, bool packed = false) {
        auto& slot = structures_[name];
        slot = std::make_unique<types::StructureDefinition>(name, packed);
        return *slot;
    }
};

} // namespace velk::test_support
