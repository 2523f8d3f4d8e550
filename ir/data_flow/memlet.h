#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ir/data_flow/memlet_type.h"
#include "ir/element.h"
#include "ir/graph/edge_place.h"
#include "ir/graph/graph.h"
#include "symbolic/symbolic.h"
#include "types/type.h"

namespace velk::data_flow {

class DataFlowGraph;
class DataFlowNode;

// An edge of a data-flow graph: moves the element that `subset` selects in `base_type` from
// the source node's connector to the destination node's connector. Edge, graph and nodes
// change only when the graph hands the memlet to another (move_part); subset and base type
// through their setters.
class Memlet : public Element {
public:
    Memlet(std::uint64_t element_id, const DebugInfo& debug_info, const graph::Edge& edge,
           DataFlowGraph& parent, DataFlowNode& src, const std::string& src_conn,
           DataFlowNode& dst, const std::string& dst_conn, const symbolic::Subset& subset,
           const types::IType& base_type);
    Memlet(const Memlet&) = delete;
    Memlet& operator=(const Memlet&) = delete;

    graph::Edge edge() const { return edge_; }
    const DataFlowGraph& get_parent() const { return *parent_; }
    DataFlowGraph& get_parent() { return *parent_; }

    MemletType type() const;

    const DataFlowNode& src() const { return *src_; }
    DataFlowNode& src() { return *src_; }
    const DataFlowNode& dst() const { return *dst_; }
    DataFlowNode& dst() { return *dst_; }
    const std::string& src_conn() const { return src_conn_; }
    const std::string& dst_conn() const { return dst_conn_; }

    const symbolic::Subset& subset() const { return subset_; }
    void set_subset(const symbolic::Subset& subset) { subset_ = subset; }
    const types::IType& base_type() const { return *base_type_; }
    // Keeps its own copy.
    void set_base_type(const types::IType& base_type) { base_type_ = base_type.clone(); }

    // The type of the element the memlet touches. A subset that does not fit the base type
    // throws InvalidVELKException naming the memlet, its subset and the base type.
    const types::IType& result_type(const Function& function) const;

    // Refuses, besides the kind's own rules, a subset index naming an unknown container or
    // holding an integer constant beyond 64 bits ("Memlet: Integer constant <c> does not fit in
    // 64 bits": C would read it as unsigned; validation_test "SubsetConstantBeyond64Bits").
    void validate(const Function& function) const override;
    // Holds its expressions to the rules of ir/integer_expressions.h, as validate() does; the
    // builder asks it of what it has just added.
    void check_operands(const Function& function) const;
    // Substitutes in the subset only.
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

    // A copy with new identity, edge and ends; the caller adds it to `parent`.
    std::unique_ptr<Memlet> clone(std::uint64_t element_id, const graph::Edge& edge,
                                  DataFlowGraph& parent, DataFlowNode& src,
                                  DataFlowNode& dst) const;

private:
    friend class DataFlowGraph;

    void validate_computational() const;
    void validate_element(const Function& function) const;
    void validate_reference(const Function& function) const;
    void validate_dereference_src(const Function& function) const;
    void validate_dereference_dst(const Function& function) const;

    graph::Edge edge_;
    // Filled in by the graph once it holds the memlet, so that removing it needs no search.
    graph::EdgePlace place_{};
    DataFlowGraph* parent_;
    DataFlowNode* src_;
    DataFlowNode* dst_;
    std::string src_conn_;
    std::string dst_conn_;
    symbolic::Subset subset_;
    std::unique_ptr<types::IType> base_type_;
};

// The subset as messages show it: "[i, j + 1]", "[]" for none.
std::string subset_text(const symbolic::Subset& subset);

} // namespace velk::data_flow
