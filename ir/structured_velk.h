#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "ir/function.h"
#include "ir/structured_control_flow/sequence.h"

namespace velk {

// A function whose control flow is a tree under one root sequence.
class StructuredVELK : public Function {
public:
    // The root sequence takes the element counter as it stands (0) without advancing it.
    StructuredVELK(const std::string& name, const FunctionType& type,
                   const types::IType& return_type);
    // Returns nothing (Void).
    StructuredVELK(const std::string& name, const FunctionType& type);
    ~StructuredVELK() override;

    const structured_control_flow::Sequence& root() const { return *root_; }
    structured_control_flow::Sequence& root() { return *root_; }

    // The function type, then the whole tree top down; the first fault throws.
    void validate() const override;

    // An independent copy through the JSON form: same ids, same tree, and only the
    // assumptions the constructor makes. Defined with the JSON reader and writer.
    std::unique_ptr<StructuredVELK> clone() const;
    // The same with the child at index of any sequence of the function (and its transition) as
    // the root's only child, and only the containers in kept, arguments included, besides the
    // externals.
    std::unique_ptr<StructuredVELK> clone_part(const structured_control_flow::Sequence& sequence,
                                               std::size_t index,
                                               const std::unordered_set<std::string>& kept) const;

protected:
    // Putting a new root above the old one is a builder operation.
    friend class builder::StructuredVELKBuilder;

    std::unique_ptr<structured_control_flow::Sequence> root_;
};

}  // namespace velk
