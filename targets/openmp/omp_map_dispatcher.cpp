#include "targets/openmp/omp_map_dispatcher.h"

#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "codegen/dispatchers/loop_region_info.h"
#include "codegen/dispatchers/map_dispatcher_registry.h"
#include "codegen/dispatchers/sequence_dispatcher.h"
#include "codegen/language_extensions/printable_name.h"
#include "codegen/managed_storage.h"
#include "ir/structured_velk.h"
#include "targets/openmp/omp_loop_shape.h"
#include "targets/openmp/omp_parallel_work.h"
#include "targets/openmp/omp_scalar_sharing.h"
#include "targets/openmp/schedule_type_omp.h"
#include "transformations/loop_hazards.h"
#include "types/type.h"

namespace velk::omp {

namespace scf = structured_control_flow;
using codegen::PrettyPrinter;

namespace {

std::string schedule_kind(const scf::ScheduleType& schedule_type) {
    switch (ScheduleType_OMP::omp_schedule(schedule_type)) {
        case 0:
            return "static";
        case 1:
            return "dynamic";
        case 2:
            return "guided";
        default:
            throw std::runtime_error("Unsupported OpenMP schedule type");
    }
}

bool is_managed_buffer(const types::IType& type, const char* storage) {
    return type.storage_type().allocation() == types::AllocationType_Managed &&
           type.storage_type().value() == storage;
}

}  // namespace

void OMPMapDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                     codegen::CodeSnippetFactory& snippets) {
    scf::Map& map = node();
    // The def-use graph of the function as it is now, not the generation run's cached one.
    analysis::AnalysisManager analysis_manager(function_);
    analysis::Users& users = analysis_manager.get<analysis::Users>();

    const ScalarSharing sharing = scalar_sharing(map, function_, analysis_manager);
    std::string refusal = omp_loop_refusal(map, users);
    if (refusal.empty()) refusal = sharing.refusal;
    if (!refusal.empty()) {
        throw std::runtime_error("OpenMP cannot run map " + std::to_string(map.element_id()) +
                                 " in parallel: " + refusal);
    }
    const scf::ScheduleType& schedule_type = map.schedule_type();
    const std::string kind = schedule_kind(schedule_type);
    std::string clauses;
    if (schedule_type.properties().contains("num_threads")) {
        clauses += " num_threads(" +
                   language_extension_.expression(ScheduleType_OMP::num_threads(schedule_type)) +
                   ")";
    }
    const std::set<std::string>& privates = sharing.privates;
    bool stack_buffers = false;
    if (!privates.empty()) {
        std::string list;
        for (const std::string& name : privates) {
            codegen::check_printable_name(name);
            list += (list.empty() ? "" : ", ") + name;
            stack_buffers = stack_buffers || is_managed_buffer(function_.type(name), "CPU_Stack");
        }
        clauses += " private(" + list + ")";
    }

    const std::string& indvar = map.indvar()->get_name();
    codegen::check_printable_name(indvar);
    const std::string init = language_extension_.expression(map.init());
    // A read outside the map that can see the value it leaves in its variable (a later loop that
    // starts the variable afresh cannot) must see the sequential one.
    const bool restore_indvar = transformations::induction_variable_read_after(map, analysis_manager);
    // The variable's value after the last iteration, or the start when none runs; likewise
    // the scalars every iteration writes that are read after the map.
    std::string last_values;
    if (restore_indvar) last_values = indvar;
    for (const std::string& name : sharing.last_values) {
        codegen::check_printable_name(name);
        last_values += (last_values.empty() ? "" : ", ") + name;
    }
    const std::string last_value = last_values.empty() ? "" : " lastprivate(" + last_values + ")";
    // Work known only at run time decides there whether the threads start.
    const symbolic::Expression work = parallel_work(map, analysis_manager);
    const std::string run_time_work =
        work.is_null() || symcore::is_a<symcore::Integer>(*work)
            ? ""
            : " if((" + language_extension_.expression(work) + ") >= " +
                  std::to_string(kMinParallelWork) + ")";

    // OpenMP wants the update as the variable plus the step. The printed sum is that for a
    // number step ("1 + i"), but a sum of symbols may print with the variable inside
    // ("i - m + n"), which clang refuses.
    const symbolic::Expression step =
        symbolic::expand(symbolic::sub(map.update(), map.indvar()));
    const std::string update = symcore::is_a<symcore::Integer>(*step)
                                   ? language_extension_.expression(map.update())
                                   : indvar + " + (" + language_extension_.expression(step) + ")";

    main << "// Map" << std::endl;
    if (restore_indvar) main << indvar << " = " << init << ";" << std::endl;
    if (stack_buffers) {
        main << "#pragma omp parallel" << clauses << run_time_work << std::endl;
        main << "{" << std::endl;
        main.setIndent(main.indent() + 4);
        for (const std::string& name : privates) {
            const types::IType& type = function_.type(name);
            if (is_managed_buffer(type, "CPU_Stack")) {
                codegen::emit_managed_allocation(main, name, type, language_extension_);
            }
        }
        main << "#pragma omp for schedule(" << kind << ")" << last_value << std::endl;
    } else {
        main << "#pragma omp parallel for schedule(" << kind << ")" << clauses << last_value
             << run_time_work << std::endl;
    }

    main << "for(" << indvar << " = " << init << ";"
         << language_extension_.expression(map.condition()) << ";" << indvar << " = " << update
         << ")" << std::endl;
    main << "{" << std::endl;
    for (const std::string& name : privates) {
        const types::IType& type = function_.type(name);
        if (is_managed_buffer(type, "CPU_Heap")) {
            codegen::emit_managed_allocation(main, name, type, language_extension_);
        }
    }
    main.setIndent(main.indent() + 4);
    codegen::SequenceDispatcher body(language_extension_, function_, analysis_manager_, map.root(),
                                     instrumentation_plan_, arg_capture_plan_);
    body.dispatch(main, globals, snippets);
    main.setIndent(main.indent() - 4);
    for (const std::string& name : privates) {
        const types::IType& type = function_.type(name);
        if (type.storage_type().deallocation() == types::AllocationType_Managed &&
            type.storage_type().value() == "CPU_Heap") {
            const std::string& prefix = language_extension_.externals_prefix();
            codegen::check_printable_name(prefix);
            main << prefix << "free(" << name << ");" << std::endl;
        }
    }
    main << "}" << std::endl;

    if (stack_buffers) {
        main.setIndent(main.indent() - 4);
        main << "}" << std::endl;
    }
}

codegen::InstrumentationInfo OMPMapDispatcher::instrumentation_info() const {
    return codegen::loop_region_info(node(), codegen::ElementType_Map,
                                     codegen::TargetType_CPU_PARALLEL, analysis_manager_,
                                     language_extension_, /*with_flop=*/true);
}

void register_omp_plugin() {
    codegen::MapDispatcherRegistry::instance().register_map_dispatcher(
        ScheduleType_OMP::value(),
        [](codegen::LanguageExtension& language_extension, StructuredVELK& function,
           analysis::AnalysisManager& analysis_manager, scf::Map& map,
           codegen::InstrumentationPlan& instrumentation_plan,
           codegen::ArgCapturePlan& arg_capture_plan) -> std::unique_ptr<codegen::NodeDispatcher> {
            return std::make_unique<OMPMapDispatcher>(language_extension, function,
                                                      analysis_manager, map, instrumentation_plan,
                                                      arg_capture_plan);
        });
}

}  // namespace velk::omp
