#include <deque>
#include <stdexcept>
#include <string>

#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"

namespace velk {
namespace builder {

namespace scf = structured_control_flow;

namespace {

// The wording of a bounds-tested vector access, like the sequence's own index errors.
void check_position(std::size_t position, std::size_t size) {
    if (position > size) {
        throw std::out_of_range("vector::_M_range_check: __n (which is " +
                                std::to_string(position) + ") >= this->size() (which is " +
                                std::to_string(size + 1) + ")");
    }
}

// Calls visit on every control-flow node directly below node: the children of a sequence,
// the cases of a branch, the body of a loop.
template <typename Visit>
void for_each_part(scf::ControlFlowNode& node, Visit&& visit) {
    if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) visit(sequence->at(i).first);
    } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) visit(if_else->at(i).first);
    } else if (auto* loop = dynamic_cast<scf::While*>(&node)) {
        visit(loop->root());
    } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) {
        visit(loop->root());
    }
}

// Whether target is subtree or lies inside it. Moving subtree into target would make it own
// itself.
bool contains(scf::ControlFlowNode& subtree, const scf::ControlFlowNode& target) {
    std::vector<scf::ControlFlowNode*> stack{&subtree};
    while (!stack.empty()) {
        scf::ControlFlowNode* node = stack.back();
        stack.pop_back();
        if (node == &target) return true;
        for_each_part(*node, [&](scf::ControlFlowNode& part) { stack.push_back(&part); });
    }
    return false;
}

void check_not_inside(scf::ControlFlowNode& moved, const scf::Sequence& target) {
    if (contains(moved, target)) {
        throw InvalidVELKException("StructuredVELKBuilder: Cannot move a node into itself");
    }
}

} // namespace

// ---- Removing and moving children ----

void StructuredVELKBuilder::remove_child(scf::Sequence& parent, std::size_t index) const {
    parent.remove_child(index);
}

void StructuredVELKBuilder::remove_children(scf::Sequence& parent) const {
    parent.children_.clear();
    parent.transitions_.clear();
}

void StructuredVELKBuilder::remove_children(scf::Sequence& parent, std::size_t index,
                                            std::size_t count) const {
    if (count == 0) return;
    const std::size_t size = parent.size();
    if (index >= size || count > size - index) {
        const std::size_t last = index >= size ? index : index + count - 1;
        throw std::out_of_range("vector::_M_range_check: __n (which is " + std::to_string(last) +
                                ") >= this->size() (which is " + std::to_string(size) + ")");
    }
    parent.children_.erase(index, count);
    parent.transitions_.erase(index, count);
}

void StructuredVELKBuilder::move_child(scf::Sequence& source, std::size_t index,
                                       scf::Sequence& target, std::size_t position) const {
    scf::ControlFlowNode& child = source.at(index).first;
    check_position(position, target.size() - (&source == &target ? 1 : 0));
    check_not_inside(child, target);
    if (&source == &target) {
        // Within one sequence only the children between the two places (and the last edit)
        // shift, so exchanging neighbours (as block sorting does, many times over) costs the
        // same in any length. Taking leaves a free slot: putting back cannot fail.
        auto move_within = [&](auto& list) { list.insert(position, list.take(index)); };
        move_within(source.children_);
        move_within(source.transitions_);
        return;
    }
    auto [node, transition] = source.take_child(index);
    target.insert_child(position, std::move(node), std::move(transition));
}

void StructuredVELKBuilder::move_child(scf::Sequence& source, std::size_t index,
                                       scf::Sequence& target) const {
    source.at(index); // an index past the end fails before the position is worked out
    move_child(source, index, target, target.size() - (&source == &target ? 1 : 0));
}

void StructuredVELKBuilder::splice_children(scf::Sequence& source, scf::Sequence& target,
                                            std::size_t position) const {
    auto& children = target.children_;
    auto& transitions = target.transitions_;
    // After the reservations nothing below allocates, so the move cannot stop half way.
    children.reserve(children.size() + source.children_.size());
    transitions.reserve(transitions.size() + source.transitions_.size());
    for (std::size_t i = 0; i < source.transitions_.size(); ++i) {
        source.transitions_[i]->parent_ = &target;
    }
    for (std::size_t i = 0; i < source.children_.size(); ++i) {
        source.children_[i]->owner_ = &target;
    }
    children.splice(position, source.children_);
    transitions.splice(position, source.transitions_);
}

void StructuredVELKBuilder::move_children(scf::Sequence& source, scf::Sequence& target,
                                          std::size_t position) const {
    if (&source == &target) {
        throw InvalidVELKException(
            "StructuredVELKBuilder: Cannot move the children of a sequence into itself");
    }
    check_position(position, target.size());
    for (std::size_t i = 0; i < source.size(); ++i) check_not_inside(source.at(i).first, target);
    splice_children(source, target, position);
}

void StructuredVELKBuilder::move_children(scf::Sequence& source, scf::Sequence& target) const {
    move_children(source, target, target.size());
}

scf::Sequence& StructuredVELKBuilder::hoist_root() const {
    StructuredVELK& f = subject();
    return giving_ids_back_on_failure([&]() -> scf::Sequence& {
        const DebugInfo debug_info = f.root_->debug_info();
        auto root = std::make_unique<scf::Sequence>(new_element_id(), debug_info);
        auto transition = std::make_unique<scf::Transition>(new_element_id(), debug_info, *root);
        // Room first: once the old root is handed over, nothing may fail.
        root->children_.reserve(1);
        root->transitions_.reserve(1);
        root->insert_child(0, std::move(f.root_), std::move(transition));
        f.root_ = std::move(root);
        return *f.root_;
    });
}

// ---- Updating ----

void StructuredVELKBuilder::remove_case(scf::IfElse& if_else, std::size_t index,
                                        const DebugInfo&) const {
    if_else.remove_case(index);
}

void StructuredVELKBuilder::update_loop(scf::StructuredLoop& loop, const symbolic::Symbol& indvar,
                                        const symbolic::Condition& condition,
                                        const symbolic::Expression& init,
                                        const symbolic::Expression& update) const {
    loop.indvar_ = indvar;
    loop.condition_ = condition;
    loop.init_ = init;
    loop.update_ = update;
}

void StructuredVELKBuilder::update_if_else_condition(scf::IfElse& if_else, std::size_t index,
                                                     const symbolic::Condition& condition) const {
    if (index >= if_else.conditions_.size()) {
        throw InvalidVELKException("StructuredVELKBuilder: Index out of range");
    }
    if_else.conditions_[index] = condition;
}

void StructuredVELKBuilder::update_schedule_type(scf::Map& map,
                                                 const scf::ScheduleType& schedule_type) const {
    map.schedule_type_ = schedule_type;
}

// ---- Converting loops ----

scf::StructuredLoop& StructuredVELKBuilder::replace_loop(
    scf::Sequence& parent, std::size_t index, scf::Sequence& old_body,
    std::unique_ptr<scf::StructuredLoop> loop) const {
    // The new loop is complete before the old one is touched; after the splice, swapping the
    // children reuses the freed slot and allocates nothing.
    splice_children(old_body, loop->root(), 0);
    auto [old, transition] = parent.take_child(index);
    return static_cast<scf::StructuredLoop&>(
        parent.insert_child(index, std::move(loop), std::move(transition)));
}

scf::For& StructuredVELKBuilder::convert_while(scf::Sequence& parent, scf::While& while_loop,
                                               const symbolic::Symbol& indvar,
                                               const symbolic::Condition& condition,
                                               const symbolic::Expression& init,
                                               const symbolic::Expression& update) const {
    std::size_t index = insertion_position(parent, while_loop, Placement::Before);
    return giving_ids_back_on_failure([&]() -> scf::For& {
        auto loop = std::make_unique<scf::For>(new_element_id(), while_loop.debug_info(), indvar,
                                               init, update, condition);
        new_element_id(); // the body's id, already given to it by the loop
        return static_cast<scf::For&>(
            replace_loop(parent, index, while_loop.root(), std::move(loop)));
    });
}

scf::Map& StructuredVELKBuilder::convert_for(scf::Sequence& parent, scf::For& for_loop) const {
    std::size_t index = insertion_position(parent, for_loop, Placement::Before);
    return giving_ids_back_on_failure([&]() -> scf::Map& {
        auto loop = std::make_unique<scf::Map>(
            new_element_id(), for_loop.debug_info(), for_loop.indvar(), for_loop.init(),
            for_loop.update(), for_loop.condition(), scf::ScheduleType_Sequential::create());
        new_element_id(); // the body's id, already given to it by the loop
        return static_cast<scf::Map&>(
            replace_loop(parent, index, for_loop.root(), std::move(loop)));
    });
}

// ---- Lookup ----

Element* StructuredVELKBuilder::find_element_by_id(std::uint64_t element_id) const {
    std::deque<Element*> queue{&subject().root()};
    while (!queue.empty()) {
        Element* element = queue.front();
        queue.pop_front();
        if (element->element_id() == element_id) return element;
        if (auto* block = dynamic_cast<scf::Block*>(element)) {
            for (data_flow::DataFlowNode& node : block->dataflow().nodes()) queue.push_back(&node);
            for (data_flow::Memlet& memlet : block->dataflow().edges()) queue.push_back(&memlet);
        } else if (auto* sequence = dynamic_cast<scf::Sequence*>(element)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                auto [child, transition] = sequence->at(i);
                queue.push_back(&child);
                queue.push_back(&transition);
            }
        } else if (auto* node = dynamic_cast<scf::ControlFlowNode*>(element)) {
            for_each_part(*node, [&](scf::ControlFlowNode& part) { queue.push_back(&part); });
        }
    }
    return nullptr;
}

scf::Sequence& StructuredVELKBuilder::parent(const scf::ControlFlowNode& node) const {
    scf::Sequence& root = subject().root();
    if (&node == &root) return root;
    // The owner links, when they lead up to this function's root; a node of another function
    // or one placed by hand is searched for.
    if (auto* sequence = dynamic_cast<scf::Sequence*>(node.owner_)) {
        const scf::ControlFlowNode* top = sequence;
        while (top->owner_ != nullptr) top = top->owner_;
        if (top == &root) return *sequence;
    }
    std::deque<scf::ControlFlowNode*> queue{&root};
    while (!queue.empty()) {
        scf::ControlFlowNode* current = queue.front();
        queue.pop_front();
        if (auto* sequence = dynamic_cast<scf::Sequence*>(current)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                scf::ControlFlowNode& child = sequence->at(i).first;
                if (&child == &node) return *sequence;
                queue.push_back(&child);
            }
        } else {
            for_each_part(*current, [&](scf::ControlFlowNode& part) { queue.push_back(&part); });
        }
    }
    // Answering the root here would send the caller to edit a sequence that does not hold
    // the node.
    throw InvalidVELKException("StructuredVELKBuilder: Parent not found");
}

void StructuredVELKBuilder::rename_container(const std::string& old_name,
                                             const std::string& new_name) const {
    // The symbols first: a refused name must fail before the tables change.
    const symbolic::Symbol old_symbol = symbolic::symbol(old_name);
    const symbolic::Symbol new_symbol = symbolic::symbol(new_name);
    FunctionBuilder::rename_container(old_name, new_name);
    subject().root().replace(old_symbol, new_symbol);
}

} // namespace builder
} // namespace velk
