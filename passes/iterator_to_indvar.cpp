#include "passes/iterator_to_indvar.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/dominance_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/unconditional_elements.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "symbolic/series.h"
#include "symbolic/special_functions.h"
#include "transformations/loop_hazards.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::passes {

namespace scf = structured_control_flow;
namespace df = data_flow;

namespace {

// The byte step of an advance p = &p[k] on a byte pointer; 0 when memlet is no such advance.
std::int64_t byte_step(const df::Memlet& memlet) {
    if (memlet.subset().size() != 1 || !symcore::is_a<symcore::Integer>(*memlet.subset()[0])) {
        return 0;
    }
    const auto& value =
        symcore::down_cast<symcore::Integer>(*memlet.subset()[0]).as_integer_class();
    if (!value.fits_int64() || value.get_int64() < 1 || value.get_int64() > INT32_MAX) return 0;
    const auto* pointer = dynamic_cast<const types::Pointer*>(&memlet.base_type());
    if (!pointer || !pointer->has_pointee_type()) return 0;
    const auto* byte = dynamic_cast<const types::Scalar*>(&pointer->pointee_type());
    if (!byte || (byte->primitive_type() != types::PrimitiveType::UInt8 &&
                  byte->primitive_type() != types::PrimitiveType::Int8)) {
        return 0;
    }
    return value.get_int64();
}

// An access p[0] of a scalar of k bytes.
bool is_element_access(const df::Memlet& memlet, std::int64_t k) {
    if (memlet.subset().size() != 1 || !symbolic::eq(memlet.subset()[0], symbolic::zero())) {
        return false;
    }
    const auto* pointer = dynamic_cast<const types::Pointer*>(&memlet.base_type());
    if (!pointer) return false;
    const auto* element = dynamic_cast<const types::Scalar*>(&pointer->pointee_type());
    return element && types::bit_width(element->primitive_type()) == 8 * k;
}

// Whether the pointer's value at the loop's end can be read: by a use of it that the loop's
// exit reaches, by the loop itself in the next iteration of an enclosing loop, or after the
// function returns for an external.
bool read_after(const StructuredVELK& function, analysis::Users& users,
                analysis::LoopAnalysis& loops, scf::For& loop, const std::string& pointer) {
    if (function.is_external(pointer) || loops.parent_loop(&loop) != nullptr) return true;
    std::unordered_set<const analysis::User*> inside;
    for (analysis::User* use : analysis::UsersView(users, loop).uses(pointer)) inside.insert(use);
    analysis::User* update =
        users.get_user(loop.indvar()->get_name(), &loop, analysis::Use::WRITE, false, false, true);
    for (analysis::User* later : users.all_uses_after(*update)) {
        if (later->container() == pointer && !inside.contains(later)) return true;
    }
    return false;
}

}  // namespace

IteratorToIndvar::IteratorToIndvar(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager) {}

bool IteratorToIndvar::accept(scf::For& loop) {
    // Taken before the walk's first change: a rewrite removes elements of its own loop only,
    // and enclosing loops are judged before the loops inside them.
    auto& users = analysis_manager_.get<analysis::Users>();
    auto& dominance = analysis_manager_.get<analysis::DominanceAnalysis>();
    auto& assumptions = analysis_manager_.get<analysis::AssumptionsAnalysis>();
    auto& loops = analysis_manager_.get<analysis::LoopAnalysis>();

    analysis::UsersView body(users, loop.root());
    const analysis::UserList moves = body.moves();
    if (moves.size() != 1) return false;
    analysis::User& move = *moves.front();
    const std::string pointer = move.container();
    auto* advanced = dynamic_cast<df::AccessNode*>(move.element());
    if (!advanced) return false;
    df::DataFlowGraph& graph = advanced->get_parent();
    // The advance stands alone: its two nodes carry nothing else.
    if (graph.in_degree(*advanced) != 1 || graph.out_degree(*advanced) != 0) return false;
    df::Memlet& advance = *graph.in_edges(*advanced).begin();
    if (advance.type() != df::MemletType::Reference) return false;
    auto* source = dynamic_cast<df::AccessNode*>(&advance.src());
    if (!source || source->data() != pointer || graph.in_degree(*source) != 0 ||
        graph.out_degree(*source) != 1) {
        return false;
    }
    const std::int64_t k = byte_step(advance);
    if (k == 0) return false;

    // Iteration counting: the advance runs once in every iteration, the loop steps by a
    // constant, and the start re-read in the body is the one the loop began with.
    auto* block = dynamic_cast<scf::Block*>(graph.get_parent());
    if (!block || !analysis::unconditional_elements(loop.root()).contains(block)) return false;
    const symbolic::Symbol indvar = loop.indvar();
    const auto [affine, coefficient, step] =
        symbolic::series::affine_int_coeffs(loop.update(), indvar, assumptions.get(loop, true));
    if (!affine || !symbolic::eq(coefficient, symbolic::one()) ||
        symbolic::eq(step, symbolic::zero())) {
        return false;
    }
    if (symbolic::uses(loop.init(), indvar)) return false;
    for (const symbolic::Symbol& symbol : symbolic::atoms(loop.init())) {
        if (!body.writes(symbol->get_name()).empty() || !body.moves(symbol->get_name()).empty()) {
            return false;
        }
    }
    if (!body.writes(indvar->get_name()).empty()) return false;

    std::vector<df::Memlet*> accesses;
    for (analysis::User* use : body.uses(pointer)) {
        if (use == &move) continue;
        if (use->element() == source && use->use() == analysis::Use::VIEW) continue;
        auto* access = dynamic_cast<df::AccessNode*>(use->element());
        if (!access || use->use() == analysis::Use::VIEW || !dominance.post_dominates(move, *use)) {
            return false;
        }
        df::DataFlowGraph& owner = access->get_parent();
        if (use->use() == analysis::Use::READ) {
            for (df::Memlet& memlet : owner.out_edges(*access)) {
                if (!is_element_access(memlet, k)) return false;
                accesses.push_back(&memlet);
            }
        } else if (use->use() == analysis::Use::WRITE) {
            for (df::Memlet& memlet : owner.in_edges(*access)) {
                if (!is_element_access(memlet, k)) return false;
                accesses.push_back(&memlet);
            }
        } else {
            return false;
        }
    }

    // Where the pointer's final value is read, it is restored after the loop from the number of
    // iterations, which a Break or Return would cut short.
    const bool restore = read_after(builder_.subject(), users, loops, loop, pointer);
    if (restore) {
        const transformations::Jumps jumps = transformations::jumps_in(loop.root());
        if (jumps.breaks || jumps.any_return()) return false;
    }

    const symbolic::Expression iteration = symbolic::div(symbolic::sub(indvar, loop.init()), step);
    for (df::Memlet* memlet : accesses) memlet->set_subset({iteration});

    if (restore) {
        scf::Sequence& parent = builder_.parent(loop);
        scf::Transition& after = parent.at(static_cast<std::size_t>(parent.index(loop))).second;
        scf::Block& restored =
            builder_.add_block_after(parent, loop, after.assignments(), DebugInfo());
        after.assignments().clear();
        builder_.add_memlet(restored, builder_.add_access(restored, pointer), advance.src_conn(),
                            builder_.add_access(restored, pointer), advance.dst_conn(),
                            {symbolic::mul(symbolic::integer(k), iteration)}, advance.base_type(),
                            advance.debug_info());
    }

    builder_.remove_memlet(*block, advance);
    builder_.remove_node(*block, *advanced);
    builder_.remove_node(*block, *source);
    return true;
}

}  // namespace velk::passes
