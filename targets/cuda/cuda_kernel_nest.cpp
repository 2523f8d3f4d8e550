// The kernel-nest questions of CUDAMapDispatcher: which map is the kernel, and the induction
// variables, iteration count and block size of each thread axis under it.

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/loop_analysis.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/sequence.h"
#include "targets/cuda/cuda_map_dispatcher.h"

namespace velk::cuda {

namespace scf = structured_control_flow;

namespace {

// Null and nodes other than maps answer false, since dynamic_cast passes null through. A true
// answer is what makes the static_cast to Map in the callers below valid.
bool is_cuda_map(const scf::ControlFlowNode* node) {
    const auto* map = dynamic_cast<const scf::Map*>(node);
    return map != nullptr && map->schedule_type().value() == ScheduleType_CUDA::value();
}

// The map itself, then every loop nested in it.
std::vector<scf::ControlFlowNode*> subtree(scf::Map& map, analysis::LoopAnalysis& loops) {
    // The map comes first in the list, so a search for the first map on an axis finds the map
    // itself before one nested in it.
    std::vector<scf::ControlFlowNode*> nodes{&map};
    for (scf::ControlFlowNode* node : loops.descendants(&map)) nodes.push_back(node);
    return nodes;
}

// The maps of the subtree, refusing any scheduled for another back end.
std::vector<scf::Map*> kernel_maps(scf::Map& map, analysis::LoopAnalysis& loops) {
    // The whole subtree is checked before anything is returned, so a map with a foreign schedule
    // is refused even when the caller asks about another axis.
    std::vector<scf::Map*> maps;
    for (scf::ControlFlowNode* node : subtree(map, loops)) {
        auto* nested = dynamic_cast<scf::Map*>(node);
        if (nested == nullptr) continue;
        const std::string& schedule = nested->schedule_type().value();
        if (schedule != ScheduleType_CUDA::value() &&
            schedule != scf::ScheduleType_Sequential::value()) {
            throw InvalidVELKException("Nested map in CUDA kernel not CUDA or Sequential");
        }
        maps.push_back(nested);
    }
    return maps;
}

}  // namespace

bool CUDAMapDispatcher::is_outermost_cuda_map(analysis::AnalysisManager& analysis_manager) const {
    const auto& tree = analysis_manager.get<analysis::LoopAnalysis>().loop_tree();
    // Walks the parent links upwards. Sequential maps and plain loops on the way are stepped over,
    // so a CUDA map below a sequential loop below another CUDA map is not outermost. A map that
    // the tree does not hold counts as having no parent and is outermost.
    const auto found = tree.find(&map_);
    scf::ControlFlowNode* candidate = found == tree.end() ? nullptr : found->second;
    while (candidate != nullptr) {
        if (is_cuda_map(candidate)) return false;
        const auto next = tree.find(candidate);
        candidate = next == tree.end() ? nullptr : next->second;
    }
    return true;
}

symbolic::SymbolSet CUDAMapDispatcher::get_indvars(analysis::AnalysisManager& analysis_manager,
                                                   CUDADimension dimension) const {
    auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
    symbolic::SymbolSet indvars;
    // Includes the map itself and leaves out sequential maps, whose induction variables stay
    // ordinary kernel locals.
    for (scf::ControlFlowNode* node : subtree(map_, loops)) {
        if (!is_cuda_map(node)) continue;
        auto* map = static_cast<scf::Map*>(node);
        if (ScheduleType_CUDA::dimension(map->schedule_type()) == dimension) {
            indvars.insert(map->indvar());
        }
    }
    return indvars;
}

symbolic::Expression CUDAMapDispatcher::find_nested_cuda_iterations(
    analysis::AnalysisManager& analysis_manager, CUDADimension dimension) const {
    auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
    auto& assumptions = analysis_manager.get<analysis::AssumptionsAnalysis>();
    // The first map on the axis decides. Thread indices run 0, 1, 2 and so on, so the map must
    // start at 0 and step by 1; its bound is then also its iteration count, as with i from 0 to
    // below 100, which gives 100.
    for (scf::Map* map : kernel_maps(map_, loops)) {
        if (!is_cuda_map(map) || ScheduleType_CUDA::dimension(map->schedule_type()) != dimension) {
            continue;
        }
        if (!symbolic::eq(map->init(), symbolic::zero())) {
            throw InvalidVELKException("Init is not zero");
        }
        // Null means no stride was found, and it is tested before the comparison so that eq never
        // receives it.
        const symbolic::Expression stride = analysis::LoopAnalysis::stride(map);
        if (stride.is_null() || !symbolic::eq(stride, symbolic::one())) {
            throw InvalidVELKException("Stride is not one");
        }
        const symbolic::Expression bound = analysis::LoopAnalysis::canonical_bound(map, assumptions);
        if (bound.is_null()) throw InvalidVELKException("Canonical bound is null");
        return bound;
    }
    // An axis that no map uses counts one iteration, so it adds no further blocks to the grid.
    return symbolic::one();
}

symbolic::Expression CUDAMapDispatcher::find_nested_cuda_blocksize(
    analysis::AnalysisManager& analysis_manager, CUDADimension dimension) const {
    auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
    // Two maps on one axis along the same path would both take their index from the same threads
    // and so run only the pairs with equal indices. The test is made for each path from the map
    // down, with fresh flags, and for all three axes whichever one was asked for.
    for (const auto& path : loops.loop_tree_paths(&map_)) {
        bool seen[3] = {false, false, false};
        for (scf::ControlFlowNode* node : path) {
            if (!is_cuda_map(node)) continue;
            const CUDADimension axis =
                ScheduleType_CUDA::dimension(static_cast<scf::Map*>(node)->schedule_type());
            // This keeps the index into the three flags and the three names within range.
            if (axis != X && axis != Y && axis != Z) continue;
            if (seen[axis]) {
                const char* names[] = {"X", "Y", "Z"};
                throw InvalidVELKException("Nested map in CUDA kernel has repeated " +
                                           std::string(names[axis]) + " dimension");
            }
            seen[axis] = true;
        }
    }
    for (scf::Map* map : kernel_maps(map_, loops)) {
        if (is_cuda_map(map) && ScheduleType_CUDA::dimension(map->schedule_type()) == dimension) {
            return ScheduleType_CUDA::block_size(map->schedule_type());
        }
    }
    // An axis without a map gets a block size of 1, which leaves the number of threads in a block
    // unchanged.
    return symbolic::one();
}

void CUDAMapDispatcher::check_nested_axes(analysis::AnalysisManager& analysis_manager) const {
    auto& loops = analysis_manager.get<analysis::LoopAnalysis>();
    // A nested CUDA map's iterations are spread over threads that already run the parent's body,
    // so a statement beside it would be repeated by the threads of the nested axis. The nested map
    // must therefore be the single element of its parent's root, with nothing in the second half
    // of that entry. A sequential loop or an if between the two maps is refused as well, because
    // the nested map is then not a direct child of a CUDA map's root.
    for (scf::ControlFlowNode* node : subtree(map_, loops)) {
        if (node == &map_ || !is_cuda_map(node)) continue;
        const auto* parent = dynamic_cast<scf::Map*>(loops.parent_loop(node));
        const bool whole_body = parent != nullptr && is_cuda_map(parent) &&
                                parent->root().size() == 1 &&
                                &parent->root().at(0).first == node &&
                                parent->root().at(0).second.empty();
        if (!whole_body) {
            throw InvalidVELKException(
                "Nested map with element ID " + std::to_string(node->element_id()) +
                " takes a CUDA axis but is not the whole body of a CUDA map");
        }
    }
}

}  // namespace velk::cuda
