#pragma once

#include <string>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/tasklet.h"
#include "ir/function.h"
#include "symbolic/symbolic.h"
#include "types/type.h"

namespace velk::codegen {

// How generated code spells the pieces of the representation in one source language. Every
// emitter is written against this interface, so one emitter serves every language. Each
// operation is a pure text function: the caller adds statement syntax and indentation.
class LanguageExtension {
public:
    // The function must outlive the extension. The prefix goes in front of an external's
    // name wherever that external's address is taken.
    LanguageExtension(const Function& function, const std::string& externals_prefix)
        : function_(function), externals_prefix_(externals_prefix) {}
    virtual ~LanguageExtension() = default;

    virtual std::string language() const = 0;
    virtual std::string primitive_type(types::PrimitiveType type) const = 0;
    // The declarator of a container called name. Only the outermost type's alignment and
    // initializer are written, alignment first.
    virtual std::string declaration(const std::string& name, const types::IType& type,
                                    bool use_initializer = false,
                                    bool use_alignment = false) const = 0;
    virtual std::string type_cast(const std::string& value, const types::IType& type) const = 0;
    // The index text that selects `indices` in a value of `type`; empty without indices.
    virtual std::string subset(const types::IType& type, const symbolic::Subset& indices) const = 0;
    virtual std::string expression(const symbolic::Expression& expression) const = 0;
    // The operand that reads the node: a literal, a container name or an external's address.
    virtual std::string access_node(const data_flow::AccessNode& node) const = 0;
    // The expression text of the tasklet's operation over its input connectors.
    virtual std::string tasklet(const data_flow::Tasklet& tasklet) const = 0;
    virtual std::string zero(types::PrimitiveType type) const = 0;

    const Function& function() const { return function_; }
    const std::string& externals_prefix() const { return externals_prefix_; }

private:
    const Function& function_;
    std::string externals_prefix_;
};

} // namespace velk::codegen
