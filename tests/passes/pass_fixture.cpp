/*
 * Lets tests write dataflow as short strings and read control flow back as one. Operand texts such
 * as "A[i]", "x" or "1" are split into a container and a subscript, or kept as a literal, and
 * compute_in wires them to a tasklet through access nodes, constants and memlets. In the other
 * direction, shape walks a control flow tree and prints a compact form that tests compare exactly,
 * so any change to its notation changes their expected strings.
 */
#include "pass_fixture.h"

#include <cctype>
#include <sstream>

#include "ir/data_flow/constant_node.h"

namespace velk::test_support {

namespace {

// An empty subset means the operand is a literal or a bare name; element_type relies on this to
// tell "A" from "A[i]".
struct Operand {
    std::string name;
    symbolic::Subset subset;
    bool literal = false;
};

Operand read_operand(const std::string& text) {
    // A leading digit or minus sign makes the whole text a literal, so "-1" works but "-x" would
    // also be taken as a constant. The cast is needed because isdigit is undefined for negative
    // char values.
    if (text == "true" || text == "false" || std::isdigit(static_cast<unsigned char>(text[0])) ||
        text[0] == '-') {
        return {text, {}, true};
    }
    const auto bracket = text.find('[');
    if (bracket == std::string::npos) return {text, {}, false};
    // Takes everything between the first bracket and the last character as one index expression:
    // "A[i]" has size 4 and its bracket at 1, so 4 - 1 - 2 = 1 character is parsed.
    return {text.substr(0, bracket),
            {symbolic::parse(text.substr(bracket + 1, text.size() - bracket - 2))},
            false};
}

}  // namespace

// A subscripted operand gives the pointee type, a bare name its declared type. A subscript on
// something that is no pointer throws std::bad_cast. Literals have no declared type to look up, so
// compute_in passes the name of a container instead.
const types::IType& PassFixture::element_type(const std::string& operand) const {
    Operand o = read_operand(operand);
    const types::IType& type = f.type(o.name);
    if (o.subset.empty()) return type;
    return dynamic_cast<const types::Pointer&>(type).pointee_type();
}

df::Tasklet& PassFixture::compute_in(scf::Block& block, const std::string& out,
                                     df::TaskletCode code, const std::vector<std::string>& ins) {
    std::vector<std::string> connectors;
    for (std::size_t k = 0; k < ins.size(); ++k) connectors.push_back("_in" + std::to_string(k));
    df::Tasklet& tasklet = b.add_tasklet(block, code, "_out", connectors);
    for (std::size_t k = 0; k < ins.size(); ++k) {
        Operand o = read_operand(ins[k]);
        if (o.literal) {
            // A literal takes the kind of the first input that is no literal (a comparison
            // writes Bool from operands of another kind), else the kind written.
            std::string typed = out;
            // For out "x" and inputs "1" and "A[i]" the constant gets the element type of A, even
            // when x is Bool.
            for (const std::string& in : ins) {
                if (!read_operand(in).literal) {
                    typed = in;
                    break;
                }
            }
            const types::IType& type = element_type(typed);
            auto& constant = b.add_constant(block, o.name, type);
            b.add_computational_memlet(block, constant, tasklet, connectors[k], {}, type);
        } else {
            // The memlet carries the container's full type, a pointer for A, next to the subset,
            // unlike the constant above with its element type and empty subset. Each mention of a
            // container gets its own access node.
            b.add_computational_memlet(block, b.add_access(block, o.name), tasklet, connectors[k],
                                       o.subset, f.type(o.name));
        }
    }
    Operand o = read_operand(out);
    b.add_computational_memlet(block, tasklet, "_out", b.add_access(block, o.name), o.subset,
                               f.type(o.name));
    return tasklet;
}

namespace {

// Declared ahead because print and print_sequence call each other for nested bodies.
void print(std::ostream& os, const scf::ControlFlowNode& node);

void print_sequence(std::ostream& os, const scf::Sequence& sequence) {
    os << "[";
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        auto [child, transition] = sequence.at(i);
        if (i > 0) os << ", ";
        print(os, child);
        if (!transition.empty()) {
            os << " {";
            bool first = true;
            for (const auto* entry : sorted_assignments(transition.assignments())) {
                if (!first) os << ", ";
                os << entry->first->__str__() << " = " << entry->second->__str__();
                first = false;
            }
            os << "}";
        }
    }
    os << "]";
}

void print(std::ostream& os, const scf::ControlFlowNode& node) {
    if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        // A lower-case b marks a block without dataflow, often there just to carry a transition.
        // Otherwise B is followed by the containers written, those with an incoming edge: "A[i] =
        // 1" prints as "BA", and containers that are only read do not appear.
        if (block->dataflow().nodes().empty()) {
            os << "b";
            return;
        }
        os << "B";
        for (const df::AccessNode* access : block->dataflow().data_nodes()) {
            if (block->dataflow().in_degree(*access) > 0) os << access->data();
        }
    } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        print_sequence(os, *sequence);
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        os << "If(";
        for (std::size_t k = 0; k < if_else->size(); ++k) {
            if (k > 0) os << ", ";
            auto [branch, condition] = if_else->at(k);
            os << condition->__str__() << ": ";
            print_sequence(os, branch);
        }
        os << ")";
    } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
        os << "While";
        print_sequence(os, while_loop->root());
    } else if (const auto* map = dynamic_cast<const scf::Map*>(&node)) {
        os << "Map " << map->indvar()->get_name();
        print_sequence(os, map->root());
    } else if (const auto* loop = dynamic_cast<const scf::For*>(&node)) {
        // Prints the loop variable but not init, condition or update, so two loops that differ
        // just in their headers have the same shape.
        os << "For " << loop->indvar()->get_name();
        print_sequence(os, loop->root());
    } else if (dynamic_cast<const scf::Return*>(&node) != nullptr) {
        os << "Return";
    } else if (dynamic_cast<const scf::Break*>(&node) != nullptr) {
        os << "Break";
    } else if (dynamic_cast<const scf::Continue*>(&node) != nullptr) {
        os << "Continue";
    }
}

}  // namespace

std::string shape(const scf::ControlFlowNode& node) {
    std::ostringstream os;
    print(os, node);
    return os.str();
}

}  // namespace velk::test_support
