#include "targets/openmp/omp_map_dispatcher.h"

#include <memory>
#include <ostream>
#include <set>
#include <sstream>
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

// A part of the loop header as OpenMP's canonical form has it: the loop variable bare, also
// where it is narrow and every other read of it is widened.
std::string header_text(const codegen::LanguageExtension& extension,
                        const symbolic::Expression& part, const std::string& indvar) {
    std::string text = extension.expression(part);
    const std::string widened = "((long long) " + indvar + ")";
    for (std::size_t at = text.find(widened); at != std::string::npos;
         at = text.find(widened, at + indvar.size())) {
        text.replace(at, widened.size(), indvar);
    }
    return text;
}

}  // namespace

void OMPMapDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                     codegen::CodeSnippetFactory& snippets) {
    scf::Map& map = node();
    // The generation run's analyses: generation begins with them discarded and edits nothing,
    // so every map of the function reads one def-use graph, flop count and assumptions.
    analysis::AnalysisManager& analysis_manager = analysis_manager_;
    analysis::Users& users = analysis_manager.get<analysis::Users>();

    const ScalarSharing sharing = scalar_sharing(map, function_, analysis_manager);
    std::string refusal = omp_loop_refusal(map, users);
    if (refusal.empty()) refusal = sharing.refusal;
    if (!refusal.empty()) {
        throw std::runtime_error("OpenMP cannot run map " + std::to_string(map.element_id()) +
                                 " in parallel: " + refusal);
    }
    const scf::ScheduleType& schedule_type = map.schedule_type();
    std::string kind = schedule_kind(schedule_type);
    if (kind == "static" && uneven_iterations(map, analysis_manager)) kind = "static, 1";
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
    if (!sharing.read_only.empty()) {
        std::string list;
        for (const std::string& name : sharing.read_only) {
            codegen::check_printable_name(name);
            list += (list.empty() ? "" : ", ") + name;
        }
        clauses += " firstprivate(" + list + ")";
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
    // Work known only at run time decides there whether the threads start. Below the bar the
    // loop runs as a plain copy: a parallel region kept on one thread by an if clause still
    // costs its start and an outlined body the compiler optimises less, once per run of the map.
    const symbolic::Expression work = parallel_work(map, analysis_manager);
    const bool run_time_work = !work.is_null() && !symcore::is_a<symcore::Integer>(*work);

    // OpenMP wants the update as the variable plus the step. The printed sum is that for a
    // number step ("1 + i"), but a sum of symbols may print with the variable inside
    // ("i - m + n"), which clang refuses.
    const symbolic::Expression step =
        symbolic::expand(symbolic::sub(map.update(), map.indvar()));
    const std::string update = symcore::is_a<symcore::Integer>(*step)
                                   ? header_text(language_extension_, map.update(), indvar)
                                   : indvar + " + (" + language_extension_.expression(step) + ")";
    const std::string header = "for(" + indvar + " = " + init + ";" +
                               header_text(language_extension_, map.condition(), indvar) + ";" +
                               indvar + " = " + update + ")";

    // The body is generated once and written into each copy of the loop, so what it adds to the
    // globals and snippets (a vector kernel of an inner map) exists once.
    codegen::PrettyPrinter body_text;
    codegen::SequenceDispatcher body(language_extension_, function_, analysis_manager_, map.root(),
                                     instrumentation_plan_, arg_capture_plan_);
    body.dispatch(body_text, globals, snippets);
    const auto write_body = [&] {
        main.setIndent(main.indent() + 4);
        std::istringstream in(body_text.str());
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) {
                main << std::endl;
            } else {
                main << line << std::endl;
            }
        }
        main.setIndent(main.indent() - 4);
    };

    main << "// Map" << std::endl;
    if (restore_indvar) main << indvar << " = " << init << ";" << std::endl;
    if (run_time_work) {
        main << "if((" << language_extension_.expression(work) << ") >= " << kMinParallelWork
             << ")" << std::endl;
        main << "{" << std::endl;
        main.setIndent(main.indent() + 4);
    }
    if (stack_buffers) {
        main << "#pragma omp parallel" << clauses << std::endl;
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
             << std::endl;
    }

    main << header << std::endl;
    main << "{" << std::endl;
    for (const std::string& name : privates) {
        const types::IType& type = function_.type(name);
        if (is_managed_buffer(type, "CPU_Heap")) {
            codegen::emit_managed_allocation(main, name, type, language_extension_);
        }
    }
    write_body();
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
    if (run_time_work) {
        // The sequential copy works in the function's own containers, allocated at its start,
        // and leaves the variable and the scalars as the loop as written does.
        main.setIndent(main.indent() - 4);
        main << "}" << std::endl;
        main << "else" << std::endl;
        main << "{" << std::endl;
        main.setIndent(main.indent() + 4);
        main << "for(" << indvar << " = " << init << ";"
             << language_extension_.expression(map.condition()) << ";" << indvar << " = "
             << language_extension_.expression(map.update()) << ")" << std::endl;
        main << "{" << std::endl;
        write_body();
        main << "}" << std::endl;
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
