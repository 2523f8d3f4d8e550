#pragma once

// Moves small blocks (a load x = *p, an address x = &A[k], one allowed library node) out of
// map bodies and the equal leading or trailing blocks of all cases of a complete if-else out of
// the cases. A block leaves a map only when the rest of the body leaves what it touches alone
// ("BodyThatChangesWhatTheBlockTouchesKeepsIt"), and one that touches memory only under the
// map's first test unless the map surely runs ("EmptyMapTouchesNoMemory"); a common block only
// when no case condition reads what it changes ("ConditionReadingTheBlockKeepsIt").

#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace data_flow {
class DataFlowGraph;
class LibraryNode;
}  // namespace data_flow
namespace offloading {
class DataOffloadingNode;
}

namespace passes {

class BlockHoisting : public visitor::NonStoppingStructuredVELKVisitor {
public:
    BlockHoisting(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager);

    bool accept(structured_control_flow::IfElse& if_else) override;
    bool accept(structured_control_flow::Map& map) override;

    // Alloca, Memcpy, Memmove, Memset and every offloading node.
    virtual bool is_libnode_allowed(structured_control_flow::Sequence& sequence,
                                    data_flow::DataFlowGraph& graph,
                                    data_flow::LibraryNode* library_node);
    // Equal library-node blocks, or offloading blocks that do the same transfer.
    virtual bool equal_libnodes(structured_control_flow::Block& first,
                                structured_control_flow::Block& second);
    // The common-block hoists of library-node blocks; offloading blocks first give the other
    // cases the device buffer names of the first case.
    virtual void if_else_extract_invariant_libnode_front(structured_control_flow::Sequence& parent,
                                                         structured_control_flow::IfElse& if_else);
    virtual void if_else_extract_invariant_libnode_back(structured_control_flow::Sequence& parent,
                                                        structured_control_flow::IfElse& if_else);

    // Hoisting out of the body of a map that parent holds.
    bool map_invariant_front(structured_control_flow::Sequence& parent,
                             structured_control_flow::Map& map);
    bool map_invariant_back(structured_control_flow::Sequence& parent,
                            structured_control_flow::Map& map);
    bool map_invariant_move(structured_control_flow::Sequence& parent,
                            structured_control_flow::Map& map,
                            structured_control_flow::Block& block);
    bool map_invariant_view(structured_control_flow::Sequence& parent,
                            structured_control_flow::Map& map,
                            structured_control_flow::Block& block);
    bool map_invariant_libnode_front(structured_control_flow::Sequence& parent,
                                     structured_control_flow::Map& map,
                                     structured_control_flow::Block& block);
    bool map_invariant_libnode_back(structured_control_flow::Sequence& parent,
                                    structured_control_flow::Map& map,
                                    structured_control_flow::Block& block);

    // Common leading (trailing) blocks of the cases of an if-else that parent holds.
    bool if_else_invariant_front(structured_control_flow::Sequence& parent,
                                 structured_control_flow::IfElse& if_else);
    bool if_else_invariant_back(structured_control_flow::Sequence& parent,
                                structured_control_flow::IfElse& if_else);
    void if_else_extract_invariant_front(structured_control_flow::Sequence& parent,
                                         structured_control_flow::IfElse& if_else);
    void if_else_extract_invariant_back(structured_control_flow::Sequence& parent,
                                        structured_control_flow::IfElse& if_else);

    // The shape tests of the three kinds, graph being a block of sequence. With shape_only
    // only the shape (and, given a symbol, that the block does not use it) is tested; without
    // it also that the rest of sequence leaves alone what the block touches, as a block leaving
    // a map body needs.
    bool is_invariant_move(structured_control_flow::Sequence& sequence,
                           data_flow::DataFlowGraph& graph, bool shape_only);
    bool is_invariant_view(structured_control_flow::Sequence& sequence,
                           data_flow::DataFlowGraph& graph, const symbolic::Symbol& symbol,
                           bool shape_only);
    bool is_invariant_libnode(structured_control_flow::Sequence& sequence,
                              data_flow::DataFlowGraph& graph, const symbolic::Symbol& symbol,
                              bool shape_only);

    bool equal_moves(structured_control_flow::Block& first, structured_control_flow::Block& second);
    bool equal_views(structured_control_flow::Block& first, structured_control_flow::Block& second);
    bool equal_lib_blocks(structured_control_flow::Block& first,
                          structured_control_flow::Block& second);
    bool equal_libnodes(data_flow::LibraryNode* first, data_flow::LibraryNode* second);
    bool equal_offloading_nodes(structured_control_flow::Block& first_block,
                                offloading::DataOffloadingNode* first,
                                structured_control_flow::Block& second_block,
                                offloading::DataOffloadingNode* second);

private:
    // Moves the leading (trailing) block of the map's body before (after) the map, under the
    // map's first test when the map may not run, unless the block is an address (memory false)
    // that no code after the map sees; false, moving nothing, when that is not safe.
    bool leave_map(structured_control_flow::Sequence& parent, structured_control_flow::Map& map,
                   structured_control_flow::Block& block, bool front, bool touches_memory);
    // Whether no condition of the if-else reads what the blocks change, and the device buffers
    // an offloading hoist would rename belong to their case alone.
    bool may_leave_cases(structured_control_flow::IfElse& if_else, bool front, bool libnodes);
};

template <>
inline std::string VisitorPass<BlockHoisting>::name() const {
    return "BlockHoisting";
}

}  // namespace passes
}  // namespace velk
