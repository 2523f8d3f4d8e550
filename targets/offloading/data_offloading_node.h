#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir/data_flow/library_node.h"
#include "symbolic/symbolic.h"

namespace velk::offloading {

// Which copy an offloading node makes between host memory and its device buffer.
enum class DataTransferDirection : std::int8_t { D2H = -1, NONE = 0, H2D = 1 };
// What happens to the device buffer around the copy: allocated before it, freed after it.
enum class BufferLifecycle : std::int8_t { FREE = -1, NO_CHANGE = 0, ALLOC = 1 };

// The library node that allocates, copies and frees one device buffer, in that order. The
// allocation holds size bytes; a copy moves the bytes from offset up to size, at the same
// place in the host data and in the buffer (offset 0 copies everything). Each kind of device
// derives its own node, which fixes the code and the connectors; the code-motion passes only
// ask the questions below, so they move any such node without knowing the device. An
// offloading node always has side effects.
class DataOffloadingNode : public data_flow::LibraryNode {
public:
    DataTransferDirection transfer_direction() const { return direction_; }
    BufferLifecycle buffer_lifecycle() const { return lifecycle_; }
    // Bytes allocated, and where the copy ends; may be empty.
    symbolic::Expression size() const { return size_; }
    // Bytes before the first one copied; never empty.
    symbolic::Expression offset() const { return offset_; }
    // Bytes copied: size - offset, or empty with the size.
    symbolic::Expression copy_size() const;

    bool is_d2h() const { return direction_ == DataTransferDirection::D2H; }
    bool is_h2d() const { return direction_ == DataTransferDirection::H2D; }
    bool has_transfer() const { return is_d2h() || is_h2d(); }
    bool is_free() const { return lifecycle_ == BufferLifecycle::FREE; }
    bool is_alloc() const { return lifecycle_ == BufferLifecycle::ALLOC; }

    // The size, for the allocation.
    virtual symbolic::Expression alloc_size() const;
    // The same code, opposite directions (or neither copies), opposite lifecycles (or neither
    // allocates nor frees), equal sizes and offsets: one node undoes the other. A device kind
    // adds what else its nodes must share.
    virtual bool redundant_with(const DataOffloadingNode& other) const;
    // The same code, direction, lifecycle, size (two empty sizes are equal) and offset; a device
    // kind adds what else its nodes must share.
    virtual bool equal_with(const DataOffloadingNode& other) const;
    // Whether the transfer holds the host until it ends.
    virtual bool blocking() const = 0;

    // A node that frees after its copy only copies afterwards. Throws InvalidVELKException
    // "DataOffloadingNode: Tried removing free but no data transfer direction present" for a
    // node that only frees, and changes nothing then.
    void remove_free();

    // Refuses a node that allocates or copies without a size: the generated call would have
    // no byte count; and an offset that is a negative number or exceeds a size by a number (the
    // copy would reach outside both sides).
    void validate(const Function& function) const override;

    std::string toStr() const override;
    symbolic::SymbolSet symbols() const override;
    // Exactly zero: a transfer does no floating-point work.
    symbolic::Expression flop() const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    DataOffloadingNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                       data_flow::DataFlowGraph& parent, const data_flow::LibraryNodeCode& code,
                       const std::vector<std::string>& outputs,
                       const std::vector<std::string>& inputs, DataTransferDirection direction,
                       BufferLifecycle lifecycle, symbolic::Expression size,
                       symbolic::Expression offset = symbolic::zero());

private:
    DataTransferDirection direction_;
    BufferLifecycle lifecycle_;
    symbolic::Expression size_;
    symbolic::Expression offset_;
};

} // namespace velk::offloading
