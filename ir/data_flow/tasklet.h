#pragma once

#include <string>
#include <vector>

#include "ir/data_flow/code_node.h"
#include "ir/data_flow/tasklet_code.h"

namespace velk::builder {
class FunctionBuilder;
}

namespace velk::data_flow {

// The code node of one scalar operation: one input connector per operand, in operand order,
// and a single output connector.
class Tasklet : public CodeNode {
public:
    Tasklet(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
            DataFlowGraph& parent, TaskletCode code, const std::string& output,
            const std::vector<std::string>& inputs);

    TaskletCode code() const { return code_; }
    // Throws std::out_of_range when the output list was emptied.
    const std::string& output() const { return CodeNode::output(0); }
    using CodeNode::output;
    bool is_assign() const { return code_ == assign; }

    // Conversions done by an assign, judged from the result types of the first in-memlet and
    // the first out-memlet. All answer false for any other code; an assign without an in- or
    // out-memlet throws InvalidVELKException.
    bool is_trivial(const Function& function) const;
    bool is_cast(const Function& function) const;
    bool is_zext(const Function& function) const;
    bool is_sext(const Function& function) const;
    bool is_trunc(const Function& function) const;
    bool is_fptoui(const Function& function) const;
    bool is_fptosi(const Function& function) const;
    bool is_uitofp(const Function& function) const;
    bool is_sitofp(const Function& function) const;
    bool is_fpext(const Function& function) const;
    bool is_fptrunc(const Function& function) const;

    void validate(const Function& function) const override;
    // A tasklet holds no expressions; its symbols live in the memlets around it.
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                        DataFlowGraph& parent) const override;

private:
    // The builder overwrites the code, and nothing else, of an existing tasklet.
    friend class builder::FunctionBuilder;
    void set_code(TaskletCode code) { code_ = code; }

    TaskletCode code_;
};

} // namespace velk::data_flow
