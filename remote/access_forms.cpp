/*
 * Walks a function's control flow and writes each access to a non-scalar container as text, so
 * that accesses of two functions can be compared. One recursive walk carries the state: the loops
 * and branches around the current node, their expressions, the loop variables in force and the
 * integers whose value is known. Sequences learn values from their transitions and put the old
 * ones back on leaving; loops and branches push what they add and pop it after their body. Blocks
 * turn that state into forms, so a push without its pop would spoil the text of later accesses.
 */
#include "remote/access_forms.h"

#include <iterator>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_velk.h"

namespace velk::passes::rpc {

namespace scf = structured_control_flow;

namespace {

// A value of more nodes written out is not kept: each transition may double what the next
// reads (k1 = k0*(k0 + 1), k2 = k1*(k1 + 1), ...), and its text would grow as 2^steps.
constexpr std::size_t kMaxValueNodes = 1000;

// The symbols transitions and loop headers of a subtree assign.
void collect_assigned(const scf::ControlFlowNode& node, std::set<std::string>& assigned) {
    // Looks into sequences, branches and loops; another kind of node adds nothing. The branches of
    // an if all count, whichever one runs, so the set may hold more than a single run assigns.
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto [child, transition] = sequence->at(i);
            collect_assigned(child, assigned);
            for (const auto& [symbol, value] : transition.assignments()) {
                assigned.insert(symbol->get_name());
            }
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            collect_assigned(if_else->at(i).first, assigned);
        }
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        assigned.insert(loop->indvar()->get_name());
        collect_assigned(loop->root(), assigned);
    }
}

class FormCollector {
public:
    // written may be null only while loops is null, as visit_loop reads it when it fills loops.
    FormCollector(const StructuredVELK& function, std::set<std::string>* loops = nullptr,
                  const std::set<std::string>* written = nullptr)
        : function_(function), loops_(loops), written_(written) {}

    std::map<std::string, std::vector<AccessForm>> forms;

    void visit(const scf::ControlFlowNode& node) {
        if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
            visit_block(*block);
        } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
            // What was known on entry, put back at the end because values learnt inside hold only
            // within this sequence. That can revive a binding the sequence has changed, which is
            // why an enclosing sequence calls forget for whatever its child assigns.
            const std::map<std::string, symbolic::Expression> outer = values_;
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                auto [child, transition] = sequence->at(i);
                // The child runs before its transition, so it is read with the values from before
                // it.
                visit(child);
                std::set<std::string> assigned;
                collect_assigned(child, assigned);
                for (const auto& [symbol, value] : transition.assignments()) {
                    assigned.insert(symbol->get_name());
                }
                // Dropped before the new values are formed, so a right side cannot use a binding
                // the child made stale. With m = k + 1 known, a transition k = 3 drops m, which
                // reads k, and then stores k = 3.
                forget(assigned);
                for (const auto& [symbol, value] : transition.assignments()) {
                    symbolic::Expression known = valued(value);
                    // Past the limit nothing is stored, and as forget has already dropped the old
                    // binding, the symbol is read as itself.
                    if (symbolic::written_size(known, kMaxValueNodes) <= kMaxValueNodes) {
                        values_[symbol->get_name()] = std::move(known);
                    }
                }
            }
            values_ = outer;
        } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
            for (std::size_t i = 0; i < if_else->size(); ++i) {
                auto [branch, condition] = if_else->at(i);
                // The branch number keeps apart two branches whose conditions print alike.
                chain_.push_back("if " + valued(condition)->__str__() + " #" + std::to_string(i));
                headers_.push_back(valued(condition));
                visit(branch);
                headers_.pop_back();
                chain_.pop_back();
            }
        } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
            visit_loop(*loop);
        }
    }

private:
    symbolic::Expression valued(const symbolic::Expression& e) const {
        symbolic::Expression result = e;
        // Stored values went through here themselves: after k = 2*i, a later m = k + 1 is kept as
        // 2*i + 1, so reading m takes one replacement.
        for (const auto& [name, value] : values_) {
            result = symbolic::subs(result, symbolic::symbol(name), value);
        }
        return result;
    }

    // Bindings that assigned symbols or read them are dropped.
    void forget(const std::set<std::string>& assigned) {
        for (auto it = values_.begin(); it != values_.end();) {
            bool reads = assigned.contains(it->first);
            for (const symbolic::Symbol& symbol : symbolic::atoms(it->second)) {
                reads = reads || assigned.contains(symbol->get_name());
            }
            it = reads ? values_.erase(it) : std::next(it);
        }
    }

    void visit_block(const scf::Block& block) {
        std::string around;
        for (const std::string& part : chain_) around += part + ";";
        for (const data_flow::Memlet& memlet : block.dataflow().edges()) {
            // A memlet between two containers gives a form to each.
            for (const data_flow::DataFlowNode* end : {&memlet.src(), &memlet.dst()}) {
                const auto* access = dynamic_cast<const data_flow::AccessNode*>(end);
                if (access == nullptr || dynamic_cast<const data_flow::ConstantNode*>(end) ||
                    !function_.exists(access->data()) ||
                    function_.type(access->data()).type_id() == types::TypeID::Scalar) {
                    continue;
                }
                // Container, surroundings and indices are split by @, so A[k] with k = 2*i ends in
                // @2*i, with the comma. The form points at the memlet and is valid only as long as
                // the function keeps it.
                AccessForm form{access->data() + "@" + around + "@", {}, &memlet};
                // Starts from the headers, so symbols read by the surrounding loops and branches
                // count along with those of the indices.
                std::vector<symbolic::Expression> parts = headers_;
                for (const auto& index : memlet.subset()) {
                    const symbolic::Expression value = valued(index);
                    form.text += value->__str__() + ",";
                    parts.push_back(value);
                }
                for (const auto& part : parts) {
                    for (const symbolic::Symbol& symbol : symbolic::atoms(part)) {
                        if (!indvars_.contains(symbol->get_name())) {
                            form.symbols.insert(symbol->get_name());
                        }
                    }
                }
                forms[access->data()].push_back(std::move(form));
            }
        }
    }

    void visit_loop(const scf::StructuredLoop& loop) {
        const std::string& indvar = loop.indvar()->get_name();
        // The body may assign what the header's values read: those are not known inside.
        std::set<std::string> assigned{indvar};
        collect_assigned(loop.root(), assigned);
        forget(assigned);
        // What this loop adds to headers_ lies from here on; the check below and the resize at the
        // end rely on it.
        const std::size_t mark = headers_.size();
        for (const auto& part : {loop.init(), symbolic::Expression(loop.condition()), loop.update()}) {
            headers_.push_back(valued(part));
        }
        chain_.push_back(header_text(loop));
        // An enclosing loop may use the same variable, which then has to stay in indvars_ when
        // this loop ends.
        const bool outer = indvars_.contains(indvar);
        indvars_.insert(indvar);
        if (loops_ != nullptr) {
            bool reads_written = false;
            // Tests this loop's three expressions, not those around it. Its own variable is in
            // indvars_ by now and does not count.
            for (std::size_t h = mark; h < headers_.size(); ++h) {
                for (const symbolic::Symbol& symbol : symbolic::atoms(headers_[h])) {
                    reads_written = reads_written || (!indvars_.contains(symbol->get_name()) &&
                                                      written_->contains(symbol->get_name()));
                }
            }
            if (!reads_written) loops_->insert(chain_.back());
        }
        visit(loop.root());
        if (!outer) indvars_.erase(indvar);
        headers_.resize(mark);
        chain_.pop_back();
    }

    const StructuredVELK& function_;
    std::set<std::string>* loops_;
    const std::set<std::string>* written_;
    std::vector<std::string> chain_;
    // Three entries for a loop but one for a branch, so it does not run in step with chain_.
    std::vector<symbolic::Expression> headers_;
    std::set<std::string> indvars_;
    std::map<std::string, symbolic::Expression> values_;
};

}  // namespace

std::map<std::string, std::vector<AccessForm>> access_forms(const StructuredVELK& function,
                                                            std::set<std::string>* loops,
                                                            const std::set<std::string>* written) {
    FormCollector collector(function, loops, written);
    collector.visit(function.root());
    // A plain return would copy the member of a local, hence the move.
    return std::move(collector.forms);
}

// Built from the loop alone, so a caller can make the same text and look it up in the set
// access_forms fills.
std::string header_text(const scf::StructuredLoop& loop) {
    // A map runs the iterations a for loop runs.
    return "loop " + loop.indvar()->get_name() + " = " + loop.init()->__str__() + "; " +
           loop.condition()->__str__() + "; " + loop.update()->__str__();
}

}  // namespace velk::passes::rpc
