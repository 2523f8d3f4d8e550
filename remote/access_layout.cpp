/*
 * Works out how many bytes each index of a memlet steps over and gathers the distinct results for
 * each container. A visitor goes over the blocks, finds the container of a computational memlet
 * and the type its indices go through, and AccessLayout::of walks that type one level per index.
 * Sizes are symbolic and an empty handle means unknown; in comparisons an unknown size equals
 * nothing, not even another unknown one, unless the indexed types themselves are equal.
 */
#include "remote/access_layout.h"

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/visitor.h"
#include "ir/structured_velk.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/utils.h"

namespace velk::passes::rpc {

namespace scf = structured_control_flow;

namespace {

bool same_size(const symbolic::Expression& a, const symbolic::Expression& b) {
    return !a.is_null() && !b.is_null() && symbolic::eq(a, b);
}

class LayoutCollector : public visitor::ActualStructuredVELKVisitor {
public:
    using ActualStructuredVELKVisitor::visit;

    explicit LayoutCollector(const StructuredVELK& function) : function_(function) {}

    bool visit(scf::Block& block) override {
        const data_flow::DataFlowGraph& graph = block.dataflow();
        for (const data_flow::Memlet& memlet : graph.edges()) {
            if (memlet.type() != data_flow::MemletType::Computational) continue;
            const auto* access = dynamic_cast<const data_flow::AccessNode*>(&memlet.src());
            if (access == nullptr) {
                access = dynamic_cast<const data_flow::AccessNode*>(&memlet.dst());
            }
            if (access == nullptr || !function_.exists(access->data())) continue;
            add(access->data(), memlet);
        }
        return false;
    }

    AccessLayouts layouts;

private:
    void add(const std::string& name, const data_flow::Memlet& memlet) {
        const types::IType& container = function_.type(name);
        const types::IType& base = memlet.base_type();
        const bool cast = base.type_id() == types::TypeID::Pointer;
        // For example an Int64 scalar indexed through a pointer type, where the value held is the
        // address. The layout is recorded all the same.
        if (cast && container.type_id() != types::TypeID::Pointer &&
            container.type_id() != types::TypeID::Array) {
            layouts.taken_as_addresses.insert(name);
        }
        AccessLayout layout = AccessLayout::of(cast ? base : container, memlet.subset().size());
        std::vector<AccessLayout>& known = layouts.of[name];
        for (const AccessLayout& other : known) {
            if (other.same_as(layout)) return;
        }
        known.push_back(std::move(layout));
    }

    const StructuredVELK& function_;
};

}  // namespace

AccessLayout AccessLayout::of(const types::IType& type, std::size_t dimensions) {
    AccessLayout layout{type.clone(), {}, {}};
    const types::IType* level = &type;
    // With two indices, Pointer(Array(Double, 10)) gives strides of 80 and 8 bytes and an element
    // of 8; with one index, stride and element are both 80. A level that is neither array nor
    // typed pointer leaves next null, and from there on the strides and the element stay unknown.
    for (std::size_t d = 0; d < dimensions; ++d) {
        const types::IType* next = nullptr;
        if (level != nullptr && level->type_id() == types::TypeID::Pointer) {
            const auto& pointer = static_cast<const types::Pointer&>(*level);
            if (pointer.has_pointee_type()) next = &pointer.pointee_type();
        } else if (level != nullptr && level->type_id() == types::TypeID::Array) {
            next = &static_cast<const types::Array&>(*level).element_type();
        }
        layout.strides.push_back(next ? types::get_type_size(*next, false)
                                      : symbolic::Expression());
        level = next;
    }
    if (level != nullptr) layout.element = types::get_type_size(*level, false);
    return layout;
}

bool AccessLayout::same_as(const AccessLayout& other) const {
    if (strides.size() != other.strides.size()) return false;
    // Equal types match even where sizes are unknown. Otherwise the sizes decide: Pointer(Int64)
    // and Pointer(Double) agree at 8 bytes, Pointer(Float) with its 4 does not.
    if (indexed->equals(*other.indexed)) return true;
    for (std::size_t d = 0; d < strides.size(); ++d) {
        if (!same_size(strides[d], other.strides[d])) return false;
    }
    return same_size(element, other.element);
}

bool AccessLayout::flat() const {
    return strides.size() == 1 && !strides[0].is_null() && !element.is_null();
}

std::pair<symbolic::Expression, symbolic::Expression> AccessLayout::bytes(
    const symbolic::Expression& lower, const symbolic::Expression& upper) const {
    // Needs a flat layout, as strides[0] and element are read unchecked. Indices 2 to 5 with
    // stride and element 8 give bytes 16 to 5*8 + 8 - 1 = 47.
    return {symbolic::mul(lower, strides[0]),
            symbolic::sub(symbolic::add(symbolic::mul(upper, strides[0]), element),
                          symbolic::one())};
}

AccessLayouts access_layouts(StructuredVELK& function) {
    LayoutCollector collector(function);
    collector.visit(function.root());
    // The layouts hold unique_ptr members and cannot be copied, so they are moved out.
    return std::move(collector.layouts);
}

}  // namespace velk::passes::rpc
