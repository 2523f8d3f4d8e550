/*
 * Fills the three registries that emission consults: control-flow nodes by class, maps by schedule
 * type, and library nodes through their families' own functions. It has to run before emission
 * starts, because the dispatchers look their factories up while they walk the tree. A map passes
 * through two of the registries, first by its class and then by its schedule.
 */
#include "codegen/dispatchers/register_default_dispatchers.h"

#include <memory>
#include <typeindex>

#include "codegen/dispatchers/block_dispatcher.h"
#include "codegen/dispatchers/break_dispatcher.h"
#include "codegen/dispatchers/continue_dispatcher.h"
#include "codegen/dispatchers/for_dispatcher.h"
#include "codegen/dispatchers/if_else_dispatcher.h"
#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "codegen/dispatchers/map_dispatcher_registry.h"
#include "codegen/dispatchers/node_dispatcher_registry.h"
#include "codegen/dispatchers/return_dispatcher.h"
#include "codegen/dispatchers/sched_type_map_dispatcher.h"
#include "codegen/dispatchers/sequence_dispatcher.h"
#include "codegen/dispatchers/sequential_map_dispatcher.h"
#include "codegen/dispatchers/while_dispatcher.h"
#include "ir/structured_control_flow/schedule_type.h"
#include "library_nodes/data_flow/register_data_flow_nodes.h"
#include "library_nodes/math/register_math_nodes.h"
#include "library_nodes/stdlib/register_stdlib_nodes.h"

namespace velk::codegen {

namespace {

// The registry key is the node's exact class, so the downcast cannot fail.
template <class Dispatcher, class Node>
void register_node() {
    // The lambda captures nothing; the template arguments alone fix what it builds. It bridges the
    // common factory signature, which takes a ControlFlowNode, and the Dispatcher constructor,
    // which wants the concrete Node.
    NodeDispatcherRegistry::instance().register_dispatcher(
        std::type_index(typeid(Node)),
        [](LanguageExtension& language_extension, StructuredVELK& function,
           analysis::AnalysisManager& analysis_manager,
           structured_control_flow::ControlFlowNode& node,
           InstrumentationPlan& instrumentation_plan,
           ArgCapturePlan& arg_capture_plan) -> std::unique_ptr<NodeDispatcher> {
            return std::make_unique<Dispatcher>(language_extension, function, analysis_manager,
                                                static_cast<Node&>(node), instrumentation_plan,
                                                arg_capture_plan);
        });
}

} // namespace

void register_default_dispatchers() {
    namespace scf = structured_control_flow;
    // In each pair the dispatcher's constructor must accept the node class named beside it; a
    // mismatch fails to compile inside make_unique.
    register_node<BlockDispatcher, scf::Block>();
    register_node<SequenceDispatcher, scf::Sequence>();
    register_node<IfElseDispatcher, scf::IfElse>();
    register_node<WhileDispatcher, scf::While>();
    register_node<ForDispatcher, scf::For>();
    // This entry only routes. A map with the sequential schedule goes to SchedTypeMapDispatcher,
    // which looks up the schedule name and gets the SequentialMapDispatcher registered below.
    // Another schedule needs an entry in the map registry, not a change here.
    register_node<SchedTypeMapDispatcher, scf::Map>();
    register_node<ReturnDispatcher, scf::Return>();
    register_node<BreakDispatcher, scf::Break>();
    register_node<ContinueDispatcher, scf::Continue>();

    // The key here is the schedule's name and the factory already receives an scf::Map, so
    // register_node does not fit and no downcast is needed.
    MapDispatcherRegistry::instance().register_map_dispatcher(
        scf::ScheduleType_Sequential::value(),
        [](LanguageExtension& language_extension, StructuredVELK& function,
           analysis::AnalysisManager& analysis_manager, scf::Map& map,
           InstrumentationPlan& instrumentation_plan,
           ArgCapturePlan& arg_capture_plan) -> std::unique_ptr<NodeDispatcher> {
            return std::make_unique<SequentialMapDispatcher>(
                language_extension, function, analysis_manager, map, instrumentation_plan,
                arg_capture_plan);
        });

    // The built-in library-node kinds, family by family.
    auto& library_nodes = LibraryNodeDispatcherRegistry::instance();
    stdlib::register_stdlib_dispatchers(library_nodes);
    data_flow::register_data_flow_dispatchers(library_nodes);
    math::register_math_dispatchers(library_nodes);
}

} // namespace velk::codegen
