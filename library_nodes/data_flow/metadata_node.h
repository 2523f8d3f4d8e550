#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ir/data_flow/library_node.h"

namespace velk::data_flow {

inline constexpr StringEnumConstant LibraryNodeType_Metadata = StringEnumConstant::of<"Metadata">();

// String metadata attached to a place in a data-flow graph, with connectors chosen by its
// creator and no side effect. It survives cloning and the JSON form, but code generation
// refuses it.
class MetadataNode : public LibraryNode {
public:
    MetadataNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                 DataFlowGraph& parent, const std::vector<std::string>& outputs,
                 const std::vector<std::string>& inputs,
                 std::unordered_map<std::string, std::string> metadata);

    const std::unordered_map<std::string, std::string>& metadata() const { return metadata_; }

    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                        DataFlowGraph& parent) const override;
    symbolic::SymbolSet symbols() const override;

private:
    std::unordered_map<std::string, std::string> metadata_;
};

} // namespace velk::data_flow
