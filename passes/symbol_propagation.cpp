#include "passes/symbol_propagation.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/dominance_analysis.h"
#include "analysis/scope_analysis.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "ir/function.h"
#include "symbolic/extreme_values.h"
#include "symbolic/simplification.h"
#include "symbolic/special_functions.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;
using analysis::Use;
using analysis::User;
using symbolic::Expression;
using symbolic::Symbol;

Expression inverse(const Symbol& s, const Expression& f) {
    if (!symbolic::uses(f, s)) return {};
    const bool sum = symcore::is_a<symcore::Add>(*f);
    if (!sum && !symcore::is_a<symcore::Mul>(*f)) return {};
    const symcore::vec_basic operands = f->get_args();
    if (operands.size() != 2) return {};
    Expression other;
    if (symbolic::eq(operands[0], s)) {
        other = operands[1];
    } else if (symbolic::eq(operands[1], s)) {
        other = operands[0];
    } else {
        return {};
    }
    if (!symcore::is_a<symcore::Integer>(*other)) return {};
    return sum ? symbolic::sub(s, other) : symbolic::div(s, other);
}

namespace {

// The largest value, in nodes written out, put in place of a symbol.
constexpr std::size_t kMaxPropagatedNodes = 1000;

// How generated code holds an integer symbol: its width and whether it is signed. Pointers
// are read as 64-bit unsigned integers; Bool holds 0 or 1.
struct IntegerKind {
    std::int64_t width;
    bool is_signed;
    bool is_bool;
    bool is_pointer;
};

std::optional<IntegerKind> integer_kind(const StructuredVELK& function, const Symbol& symbol) {
    const std::string& name = symbol->get_name();
    const types::IType* type = nullptr;
    if (function.exists(name)) {
        type = &function.type(name);
    } else if (symbolic::is_nv(symbol)) {
        type = &Function::NVPTX_SYMBOL_TYPE();
    } else {
        return std::nullopt;
    }
    if (type->type_id() == types::TypeID::Pointer) return IntegerKind{64, false, false, true};
    if (type->type_id() != types::TypeID::Scalar ||
        !types::is_integer_kind(type->primitive_type())) {
        return std::nullopt;
    }
    const types::PrimitiveType kind = type->primitive_type();
    return IntegerKind{types::bit_width(kind), types::is_signed_kind(kind),
                       kind == types::PrimitiveType::Bool, false};
}

// Whether x, assigned the value of an expression over value's symbols, holds exactly what the
// expression computes. Generated code computes it in 64-bit signed arithmetic (pointers as
// 64-bit unsigned addresses) and stores it into x: a 64-bit or wider x reads back every such
// value, a narrower one (Bool included, where C keeps only whether it is zero) only values
// proven within its range from the declared ranges of the symbols.
bool holds_exactly(const StructuredVELK& function, const Symbol& x, const Expression& value) {
    const std::optional<IntegerKind> target = integer_kind(function, x);
    if (!target) return false;
    for (const Symbol& atom : symbolic::atoms(value)) {
        if (symbolic::is_nullptr(atom)) continue;
        const std::optional<IntegerKind> source = integer_kind(function, atom);
        if (!source) return false;
        if (source->is_pointer && (target->is_signed || target->width != 64)) return false;
    }
    if (!target->is_bool && target->width >= 64) return true;
    const symbolic::Assumption range =
        symbolic::Assumption::create(x, function.type(x->get_name()));
    const symbolic::AssumptionMap& declared = function.assumptions();
    const Expression least = symbolic::minimum_new(value, {}, declared, false);
    const Expression most = symbolic::maximum_new(value, {}, declared, false);
    return !least.is_null() && !most.is_null() &&
           symbolic::is_true(symbolic::Ge(least, range.lower_bound())) &&
           symbolic::is_true(symbolic::Le(most, range.upper_bound()));
}

// One run: the analyses as they were when it began, and what the run has done so far.
class Propagation {
public:
    Propagation(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& manager)
        : builder_(builder),
          function_(builder.subject()),
          users_(manager.get<analysis::Users>()),
          dominance_(manager.get<analysis::DominanceAnalysis>()),
          dependencies_(manager.get<analysis::DataDependencyAnalysis>()),
          scopes_(manager.get<analysis::ScopeAnalysis>()) {}

    bool run();

private:
    void visit_container(const std::string& name);
    void propagate(User& definition, User& read, const Symbol& sym);
    bool copy_move(User& d1, User& d2, User& read, const Symbol& sym);
    // The expression with every symbol reassigned between definition and read undone; empty
    // when some reassignment cannot be undone.
    Expression compensate(User& definition, User& read, const Expression& rhs,
                          const std::set<std::string>& names);
    void substitute(User& read, const Symbol& sym, const Expression& e);
    void replace_by_constant(df::AccessNode& node, const Symbol& sym, const Expression& value);
    void finish();

    // Loops around the place where user runs.
    std::set<const scf::ControlFlowNode*> enclosing_loops(const User& user) const;
    // A read in data flow happens when its code node runs, which the def-use order of the
    // block does not show: any write of the expression's symbols in the same block may come
    // first.
    bool written_in_block_of(const User& read, const Expression& e);
    bool gone(const User& user) const { return removed_.contains(user.element()); }

    builder::StructuredVELKBuilder& builder_;
    StructuredVELK& function_;
    analysis::Users& users_;
    analysis::DominanceAnalysis& dominance_;
    analysis::DataDependencyAnalysis& dependencies_;
    analysis::ScopeAnalysis& scopes_;

    std::set<std::string> finished_;
    data_flow::NodeSet<df::AccessNode> retargeted_;
    // Elements this run destroyed: users of them are never followed again.
    std::unordered_set<const Element*> removed_;
    // Per block, the containers it writes, gathered when a read there first needs them (a
    // fused block holds thousands of reads). The run only retargets or removes read nodes, so
    // the sets stay exact.
    std::unordered_map<const df::DataFlowGraph*, std::unordered_set<std::string>> written_;
    bool applied_ = false;
};

bool Propagation::run() {
    std::vector<std::string> names;
    for (const auto& [name, type] : function_.containers()) names.push_back(name);
    for (const std::string& name : names) visit_container(name);
    finish();
    return applied_;
}

void Propagation::visit_container(const std::string& name) {
    if (!function_.is_transient(name) || finished_.contains(name)) return;
    const types::IType& type = function_.type(name);
    if (type.type_id() != types::TypeID::Scalar || !types::is_integer_kind(type.primitive_type())) {
        return;
    }
    // A taken address lets the value change where no write of it shows.
    if (users_.num_views(name) > 0 || users_.num_moves(name) > 0) return;
    const Symbol sym = symbolic::symbol(name);

    std::vector<std::pair<User*, std::vector<User*>>> reads;
    for (const auto& [read, definitions] : dependencies_.defined_by(name)) {
        std::vector<User*> sorted(definitions.begin(), definitions.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const User* a, const User* b) { return a->index() < b->index(); });
        reads.emplace_back(read, std::move(sorted));
    }
    std::sort(reads.begin(), reads.end(),
              [](const auto& a, const auto& b) { return a.first->index() < b.first->index(); });

    for (auto& [read, definitions] : reads) {
        if (read->use() != Use::READ || gone(*read)) continue;
        if (definitions.size() == 2) {
            if (copy_move(*definitions[0], *definitions[1], *read, sym)) return;
        } else if (definitions.size() == 1) {
            propagate(*definitions[0], *read, sym);
        }
    }
}

void Propagation::propagate(User& definition, User& read, const Symbol& sym) {
    if (dependencies_.is_undefined_user(definition) || gone(definition)) return;
    auto* transition = dynamic_cast<scf::Transition*>(definition.element());
    if (transition == nullptr) return;
    auto it = transition->assignments().find(sym);
    if (it == transition->assignments().end()) return;
    const Expression rhs = it->second;
    if (symbolic::eq(rhs, sym) || symbolic::uses(rhs, sym)) return;
    if (!dominance_.dominates(definition, read)) return;

    std::set<std::string> names;
    for (const Symbol& atom : symbolic::atoms(rhs)) {
        if (symbolic::is_nullptr(atom)) continue;
        const std::string& atom_name = atom->get_name();
        // Moved copies write elsewhere than the analyses say; a taken address lets a
        // symbol change unseen.
        if (finished_.contains(atom_name)) return;
        if (function_.exists(atom_name) &&
            (users_.num_views(atom_name) > 0)) {
            return;
        }
        names.insert(atom_name);
    }
    const Expression compensated = compensate(definition, read, rhs, names);
    if (compensated.is_null()) return;
    // A value that reads the one before it more than once doubles at each step of a chain
    // (k2 = k1*(k1 + 1), ...): past a size, the symbol stays and the chain stays as written.
    if (symbolic::written_size(compensated, kMaxPropagatedNodes) > kMaxPropagatedNodes) return;
    const Expression e = symbolic::simplify(compensated);
    // An access node takes only a container or a number in the symbol's place; asking more of
    // a long value first would walk it for nothing.
    if (dynamic_cast<df::AccessNode*>(read.element()) != nullptr &&
        !symcore::is_a<symcore::Symbol>(*e) && !symcore::is_a<symcore::Integer>(*e)) {
        return;
    }
    if (!holds_exactly(function_, sym, e) || written_in_block_of(read, e)) return;
    substitute(read, sym, e);
}

Expression Propagation::compensate(User& definition, User& read, const Expression& rhs,
                                   const std::set<std::string>& names) {
    // Only a write or move of a name can need undoing. Most values read names that never
    // change, and walking every use between a far definition and each of its reads would make
    // a long sequence quadratic.
    bool changing = false;
    for (const std::string& name : names) {
        if (function_.exists(name) && users_.num_writes(name) + users_.num_moves(name) > 0) {
            changing = true;
        }
    }
    if (!changing) return rhs;
    Expression current = rhs;
    std::set<std::string> inverted;
    std::set<const scf::ControlFlowNode*> definition_loops;
    bool loops_known = false;
    for (User* user : users_.all_uses_between(definition, read)) {
        if (user->use() != Use::WRITE && user->use() != Use::MOVE) continue;
        const std::string& name = user->container();
        if (!names.contains(name)) continue;
        if (inverted.contains(name) || gone(*user)) return {};
        if (!dominance_.dominates(definition, *user) || !dominance_.dominates(*user, read)) {
            return {};
        }
        auto* transition = dynamic_cast<scf::Transition*>(user->element());
        if (transition == nullptr) return {};
        const Symbol a = symbolic::symbol(name);
        auto it = transition->assignments().find(a);
        if (it == transition->assignments().end()) return {};
        const Expression f = it->second;
        for (const Symbol& atom : symbolic::atoms(f)) {
            if (!symbolic::eq(atom, a)) return {};
        }
        const Expression undo = inverse(a, f);
        if (undo.is_null()) return {};
        // A step stored into a container narrower than the 64 bits it is computed in may wrap
        // there, and a wrapping unsigned product cannot be divided back.
        const auto kind = integer_kind(function_, a);
        if (!kind || kind->width < 64) return {};
        if (symcore::is_a<symcore::Mul>(*f) && !kind->is_signed) return {};
        // Run once per read only when no loop repeats it without the definition.
        if (!loops_known) {
            definition_loops = enclosing_loops(definition);
            loops_known = true;
        }
        for (const scf::ControlFlowNode* loop : enclosing_loops(*user)) {
            if (!definition_loops.contains(loop)) return {};
        }
        current = symbolic::subs(current, a, undo);
        inverted.insert(name);
    }
    return current;
}

std::set<const scf::ControlFlowNode*> Propagation::enclosing_loops(const User& user) const {
    std::set<const scf::ControlFlowNode*> loops;
    auto is_loop = [](const scf::ControlFlowNode* node) {
        return dynamic_cast<const scf::While*>(node) != nullptr ||
               dynamic_cast<const scf::StructuredLoop*>(node) != nullptr;
    };
    const scf::ControlFlowNode* scope = analysis::Users::scope(&user);
    if (scope == nullptr) return loops;
    if (is_loop(scope)) loops.insert(scope);
    for (const scf::ControlFlowNode* ancestor : scopes_.ancestor_scopes(scope)) {
        if (is_loop(ancestor)) loops.insert(ancestor);
    }
    return loops;
}

bool Propagation::written_in_block_of(const User& read, const Expression& e) {
    const df::DataFlowGraph* graph = nullptr;
    if (const auto* node = dynamic_cast<const df::DataFlowNode*>(read.element())) {
        graph = &node->get_parent();
    } else if (const auto* memlet = dynamic_cast<const df::Memlet*>(read.element())) {
        graph = &memlet->get_parent();
    }
    if (graph == nullptr) return false;
    auto [it, inserted] = written_.try_emplace(graph);
    if (inserted) {
        for (const df::AccessNode* node : graph->data_nodes()) {
            if (graph->in_degree(*node) != 0) it->second.insert(node->data());
        }
    }
    for (const Symbol& atom : symbolic::atoms(e)) {
        if (it->second.contains(atom->get_name())) return true;
    }
    return false;
}

bool Propagation::copy_move(User& d1, User& d2, User& read, const Symbol& sym) {
    const std::string& name = sym->get_name();
    if (d1.container() != name || d2.container() != name) return false;
    if (dependencies_.is_undefined_user(d1) || dependencies_.is_undefined_user(d2)) return false;
    if (gone(d1) || gone(d2)) return false;
    if (users_.num_reads(name) != 1) return false;
    if (!dominance_.post_dominates(read, d1) || !dominance_.post_dominates(read, d2)) return false;
    auto* t1 = dynamic_cast<scf::Transition*>(d1.element());
    auto* t2 = dynamic_cast<scf::Transition*>(d2.element());
    auto* tr = dynamic_cast<scf::Transition*>(read.element());
    if (t1 == nullptr || t2 == nullptr || tr == nullptr) return false;

    Symbol x;
    for (const auto& [target, value] : tr->assignments()) {
        if (symbolic::eq(value, sym)) {
            x = target;
            break;
        }
    }
    if (x.is_null() || finished_.contains(x->get_name())) return false;
    if (t1->assignments().contains(x) || t2->assignments().contains(x)) return false;
    if (!t1->assignments().contains(sym) || !t2->assignments().contains(sym)) return false;
    const Expression e1 = t1->assignments().at(sym);
    const Expression e2 = t2->assignments().at(sym);
    for (const Expression& e : {e1, e2}) {
        if (symbolic::uses(e, x) && !symbolic::eq(e, x)) return false;
    }
    // x takes e directly instead of through s: s must not have cut or widened the value.
    const auto x_kind = integer_kind(function_, x);
    const auto s_kind = integer_kind(function_, sym);
    if (!x_kind || !s_kind || x_kind->is_bool != s_kind->is_bool || x_kind->width > s_kind->width) {
        return false;
    }
    // x is set early now: nothing between a branch's definition and the copy may use it.
    const User* moved_write = nullptr;
    for (const User* write : users_.writes(x->get_name())) {
        if (write->element() == tr) moved_write = write;
    }
    for (User* definition : {&d1, &d2}) {
        for (const User* user : users_.all_uses_between(*definition, read)) {
            if (user->container() == x->get_name() && user != moved_write) return false;
        }
    }

    t1->assignments().insert({x, e1});
    t2->assignments().insert({x, e2});
    tr->assignments().erase(x);
    finished_.insert(x->get_name());
    finished_.insert(name);
    applied_ = true;
    return true;
}

void Propagation::substitute(User& read, const Symbol& sym, const Expression& e) {
    Element* element = read.element();
    if (auto* transition = dynamic_cast<scf::Transition*>(element)) {
        for (auto& [target, value] : transition->assignments()) {
            if (!symbolic::uses(value, sym)) continue;
            value = symbolic::subs(value, sym, e);
            applied_ = true;
        }
    } else if (auto* if_else = dynamic_cast<scf::IfElse*>(element)) {
        for (const Symbol& atom : symbolic::atoms(e)) {
            if (symbolic::is_nv(atom)) return;
        }
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            const symbolic::Condition condition = if_else->at(i).second;
            if (!symbolic::uses(condition, sym)) continue;
            builder_.update_if_else_condition(*if_else, i, symbolic::subs(condition, sym, e));
            applied_ = true;
        }
    } else if (auto* memlet = dynamic_cast<df::Memlet*>(element)) {
        symbolic::Subset subset = memlet->subset();
        bool changed = false;
        for (Expression& index : subset) {
            if (!symbolic::uses(index, sym)) continue;
            index = symbolic::subs(index, sym, e);
            changed = true;
        }
        if (changed) {
            memlet->set_subset(subset);
            applied_ = true;
        }
    } else if (auto* node = dynamic_cast<df::AccessNode*>(element)) {
        // A node that is written as well would take the write along.
        if (node->get_parent().in_degree(*node) != 0) return;
        if (symcore::is_a<symcore::Symbol>(*e)) {
            const Symbol target = symcore::rcp_static_cast<const symcore::Symbol>(e);
            const std::string& target_name = target->get_name();
            if (symbolic::is_nullptr(target) || !function_.exists(target_name)) return;
            const types::IType& target_type = function_.type(target_name);
            // Memlets keep their base type, which must stay the container's.
            if (target_type.type_id() == types::TypeID::Pointer ||
                !(target_type == function_.type(sym->get_name()))) {
                return;
            }
            node->data(target_name);
            retargeted_.insert(node);
            applied_ = true;
        } else if (symcore::is_a<symcore::Integer>(*e)) {
            replace_by_constant(*node, sym, e);
        }
    } else if (auto* library_node = dynamic_cast<df::LibraryNode*>(element)) {
        for (const Symbol& symbol : library_node->symbols()) {
            if (!symbolic::eq(symbol, sym)) continue;
            library_node->replace(symbol, e);
            applied_ = true;
        }
    } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(element)) {
        const auto* header = dynamic_cast<const analysis::ForUser*>(&read);
        if (header == nullptr) return;
        Expression init = loop->init(), update = loop->update();
        symbolic::Condition condition = loop->condition();
        if (header->is_init()) {
            if (!symbolic::uses(init, sym)) return;
            init = symbolic::simplify(symbolic::subs(init, sym, e));
        } else if (header->is_condition()) {
            if (!symbolic::uses(condition, sym)) return;
            condition = symcore::rcp_dynamic_cast<const symcore::Boolean>(
                symbolic::simplify(symbolic::subs(condition, sym, e)));
        } else if (header->is_update()) {
            if (!symbolic::uses(update, sym)) return;
            update = symbolic::simplify(symbolic::subs(update, sym, e));
        } else {
            return;
        }
        builder_.update_loop(*loop, loop->indvar(), condition, init, update);
        applied_ = true;
    }
}

void Propagation::replace_by_constant(df::AccessNode& node, const Symbol& sym,
                                      const Expression& value) {
    const auto& number = symcore::down_cast<symcore::Integer>(*value).as_integer_class();
    // Literals are written as signed 64-bit numbers.
    if (!number.fits_int64()) return;
    const std::string literal = std::to_string(number.get_int64());
    df::DataFlowGraph& graph = node.get_parent();
    auto& block = dynamic_cast<scf::Block&>(*graph.get_parent());
    df::ConstantNode& constant =
        builder_.add_constant(block, literal, function_.type(sym->get_name()), node.debug_info());
    std::vector<df::Memlet*> old;
    for (df::Memlet& memlet : graph.out_edges(node)) old.push_back(&memlet);
    for (df::Memlet* memlet : old) {
        builder_.add_memlet(block, constant, memlet->src_conn(), memlet->dst(), memlet->dst_conn(),
                            memlet->subset(), memlet->base_type(), memlet->debug_info());
    }
    for (df::Memlet* memlet : old) {
        removed_.insert(memlet);
        builder_.remove_memlet(block, *memlet);
    }
    removed_.insert(&node);
    builder_.remove_node(block, node);
    applied_ = true;
}

void Propagation::finish() {
    for (df::AccessNode* node : retargeted_) builder_.merge_siblings(*node);
    data_flow::NodeSet<df::DataFlowGraph> graphs;
    for (df::AccessNode* node : retargeted_) graphs.insert(&node->get_parent());
    for (df::DataFlowGraph* graph : graphs) {
        auto& block = dynamic_cast<scf::Block&>(*graph->get_parent());
        std::vector<df::AccessNode*> isolated;
        for (df::AccessNode* node : graph->data_nodes()) {
            if (graph->in_degree(*node) == 0 && graph->out_degree(*node) == 0) {
                isolated.push_back(node);
            }
        }
        for (df::AccessNode* node : isolated) builder_.remove_node(block, *node);
    }
}

}  // namespace

bool SymbolPropagation::run_pass(builder::StructuredVELKBuilder& builder,
                                 analysis::AnalysisManager& analysis_manager) {
    return Propagation(builder, analysis_manager).run();
}

}  // namespace passes
}  // namespace velk
