/*
 * Turns a nest of CUDA maps into a kernel in a "cu" snippet of its own, a declaration in the
 * globals stream and a guarded launch in the host code. dispatch_node collects parameters, locals,
 * grid and block sizes, then writes all three parts for an outermost map but just the body for a
 * map nested in another CUDA map. The body goes through a SequenceDispatcher into the same stream.
 * The preamble must come before the body, because the body's guards read the index variables that
 * it declares.
 */
#include "targets/cuda/cuda_map_dispatcher.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "analysis/analysis_manager.h"
#include "analysis/arguments_analysis.h"
#include "codegen/dispatchers/loop_region_info.h"
#include "codegen/dispatchers/sequence_dispatcher.h"
#include "codegen/language_extensions/printable_name.h"
#include "ir/exceptions.h"
#include "ir/helpers.h"
#include "ir/structured_velk.h"
#include "symbolic/special_functions.h"
#include "targets/cuda/cuda_error_checking.h"
#include "targets/cuda/cuda_language_extension.h"
#include "types/pointer.h"

namespace velk::cuda {

namespace scf = structured_control_flow;
using codegen::PrettyPrinter;

namespace {

// Marks device copies: an argument with this prefix may be passed to the kernel even though it is
// not a scalar.
constexpr const char* kDevicePrefix = "__tovan_cuda_";
// Indexed by CUDADimension as well as by plain counters, so the order must stay that of X, Y and
// Z.
const char* const kAxis[] = {"x", "y", "z"};

// X, Y or Z: the reader refuses every other text.
CUDADimension axis_of_map(const scf::Map& map) {
    return ScheduleType_CUDA::dimension(map.schedule_type());
}

}  // namespace

CUDAMapDispatcher::CUDAMapDispatcher(codegen::LanguageExtension& language_extension,
                                     StructuredVELK& function,
                                     analysis::AnalysisManager& analysis_manager, scf::Map& map,
                                     codegen::InstrumentationPlan& instrumentation_plan,
                                     codegen::ArgCapturePlan& arg_capture_plan)
    : NodeDispatcher(language_extension, function, analysis_manager, map, instrumentation_plan,
                     arg_capture_plan),
      map_(map) {}

void CUDAMapDispatcher::dispatch_node(PrettyPrinter& main_stream, PrettyPrinter& globals_stream,
                                      codegen::CodeSnippetFactory& snippets) {
    // The function as it is now, not the generation run's cached analyses.
    analysis::AnalysisManager local_manager(function_);
    auto& arguments_analysis = local_manager.get<analysis::ArgumentsAnalysis>();
    const auto arguments = arguments_analysis.arguments(local_manager, map_);
    const auto region_locals = arguments_analysis.locals(local_manager, map_);
    arguments_analysis.argument_sizes(local_manager, map_, true);

    std::vector<std::string> locals;
    for (const std::string& name : region_locals) {
        // The preamble declares the map's own induction variable, so listing it as a local would
        // declare it twice.
        if (name != map_.indvar()->get_name()) locals.push_back(name);
    }
    std::vector<std::string> argument_names;
    for (const auto& [name, argument] : arguments) {
        // Arguments stored as "NV_Symbol" are left out here, and so are missing from both the
        // kernel's parameters and the launch.
        if (function_.type(name).storage_type().value() != "NV_Symbol") {
            argument_names.push_back(name);
        }
    }
    // Sorting makes the generated text independent of the order in which the analysis lists
    // arguments. Parameters and launch arguments are both built from this one vector, which is
    // what keeps their positions matched.
    std::sort(argument_names.begin(), argument_names.end());
    for (const std::string& name : argument_names) {
        codegen::check_printable_name(name);
        // A container that is neither a scalar nor a device copy could hand the kernel a host
        // address, so it is refused before anything is written.
        if (!name.starts_with(kDevicePrefix) &&
            function_.type(name).type_id() != types::TypeID::Scalar) {
            throw InvalidVELKException("Argument " + name + " is not a scalar or device pointer");
        }
    }

    const symbolic::SymbolSet x_indvars = get_indvars(local_manager, X);
    const symbolic::SymbolSet y_indvars = get_indvars(local_manager, Y);
    const symbolic::SymbolSet z_indvars = get_indvars(local_manager, Z);
    // The induction variables of nested CUDA maps are also declared by the preamble, with their
    // values, so they are dropped from the locals as well.
    std::erase_if(locals, [&](const std::string& name) {
        const symbolic::Symbol symbol = symbolic::symbol(name);
        return x_indvars.contains(symbol) || y_indvars.contains(symbol) ||
               z_indvars.contains(symbol);
    });
    std::sort(locals.begin(), locals.end());

    std::vector<std::string> parameters;
    for (const std::string& name : argument_names) {
        parameters.push_back(language_extension_.declaration(name, function_.type(name)));
    }

    // The block sizes are asked for first, since that call also refuses a nest that uses one axis
    // twice along a path.
    const symbolic::Expression block_x = find_nested_cuda_blocksize(local_manager, X);
    const symbolic::Expression block_y = find_nested_cuda_blocksize(local_manager, Y);
    const symbolic::Expression block_z = find_nested_cuda_blocksize(local_manager, Z);
    const symbolic::Expression iterations_x = find_nested_cuda_iterations(local_manager, X);
    const symbolic::Expression iterations_y = find_nested_cuda_iterations(local_manager, Y);
    const symbolic::Expression iterations_z = find_nested_cuda_iterations(local_manager, Z);

    // The search for iterations starts at this map, so the value for its own axis is its own bound
    // and not that of a nested map. The guard in the kernel body compares against it.
    const CUDADimension dimension = axis_of_map(map_);
    const symbolic::Expression bound =
        dimension == X ? iterations_x : (dimension == Y ? iterations_y : iterations_z);

    const auto grid = [](const symbolic::Expression& iterations,
                         const symbolic::Expression& block) {
        // Rounds up so that the last, partly filled block is launched too: 1000 iterations in
        // blocks of 32 give 32 blocks, or 1024 threads, and the guard turns away the 24 extra
        // ones. With 0 iterations the quotient is 0, and the maximum makes it 1, because CUDA does
        // not accept a grid dimension of 0; the guard then lets no thread through.
        return symbolic::max(symbolic::divide_ceil(iterations, block), symbolic::one());
    };
    // The maps on Y and Z loop over what the capped grid does not reach.
    const auto capped = [](const symbolic::Expression& size) {
        return symbolic::min(size, symbolic::integer(kMaxGridYZ));
    };
    const symbolic::Expression grid_x = grid(iterations_x, block_x);
    // CUDA allows far fewer blocks on Y and Z than on X. X stays uncapped because its guard is a
    // single test, with no loop that could pick up iterations beyond the grid.
    const symbolic::Expression grid_y = capped(grid(iterations_y, block_y));
    const symbolic::Expression grid_z = capped(grid(iterations_z, block_z));

    // Runs before the first line of output, so a nest refused here leaves the streams as they
    // were.
    check_nested_axes(local_manager);

    codegen::check_printable_name(function_.name());
    // The element ID keeps the kernels of several maps in one function apart.
    const std::string file_name =
        "kernel_" + function_.name() + "_" + std::to_string(map_.element_id());
    // The launch stands where the function's containers are in scope: the kernel's own name
    // carries the reserved prefix, so no container hides it.
    const std::string kernel_name = "__tovan_" + file_name;

    // A nested map gets no launch and no kernel of its own. The stream passed in is then the
    // enclosing kernel's, and the threads started for the outer map also serve this axis.
    if (!is_outermost_cuda_map(local_manager)) {
        dispatch_kernel_body(snippets, main_stream, map_.indvar(), locals, bound);
        return;
    }

    cuda_status_support(globals_stream, language_extension_);
    dispatch_kernel_call(main_stream, kernel_name, grid_x, grid_y, grid_z, block_x, block_y,
                         block_z, argument_names);
    // Needed for the fprintf to stderr that the status tests can contain.
    globals_stream << "#include <cstdio>" << std::endl;
    // The kernel is defined in another source than its launch, so the host code needs this
    // declaration. Both signatures come from dispatch_header and cannot drift apart.
    dispatch_header(globals_stream, kernel_name, parameters);
    globals_stream << ";" << std::endl;

    PrettyPrinter& stream = snippets.require(file_name, "cu", true).stream();
    stream << snippets.header_include() << std::endl;
    stream << std::endl;
    dispatch_kernel_preamble(stream, kernel_name, x_indvars, y_indvars, z_indvars, parameters);
    dispatch_kernel_body(snippets, stream, map_.indvar(), locals, bound);
    // Closes the brace and the indentation that dispatch_kernel_preamble opened.
    stream.changeIndent(-4);
    stream << "}" << std::endl;
}

void CUDAMapDispatcher::dispatch_header(PrettyPrinter& stream, const std::string& kernel_name,
                                        const std::vector<std::string>& parameter_declarations) {
    // Ends without a semicolon or brace, so that the same text serves the declaration and the
    // definition.
    stream << "__global__ void " << kernel_name << "("
           << helpers::join(parameter_declarations, ", ") << ")";
}

void CUDAMapDispatcher::dispatch_kernel_preamble(
    PrettyPrinter& stream, const std::string& kernel_name, const symbolic::SymbolSet& x_indvars,
    const symbolic::SymbolSet& y_indvars, const symbolic::SymbolSet& z_indvars,
    const std::vector<std::string>& parameter_declarations) {
    dispatch_header(stream, kernel_name, parameter_declarations);
    stream << "{" << std::endl;
    stream.changeIndent(4);
    // The indvar variable numbers the threads of the whole grid along one axis: block 3 of size 32
    // with thread 5 gives 3 * 32 + 5 = 101. The three axes are written even when unused; an unused
    // one has a single block of one thread and so yields 0.
    for (const char* axis : kAxis) {
        stream << "int __tovan_kernel_thread_idx_" << axis << " = threadIdx." << axis << ";"
               << std::endl;
        // 64-bit before the product: a 32-bit index wraps from 2^31 iterations on.
        stream << "long long __tovan_kernel_indvar_" << axis << " = (long long)blockIdx." << axis
               << " * blockDim." << axis << " + threadIdx." << axis << ";" << std::endl;
    }
    const codegen::CUDALanguageExtension kernel_extension(function_, "");
    // The sets stand in the order of kAxis, since one counter indexes both. The variables of
    // nested maps are declared here too, at the top of the kernel, so that the guards further in
    // can use them without declaring them.
    const symbolic::SymbolSet* sets[] = {&x_indvars, &y_indvars, &z_indvars};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        for (const symbolic::Symbol& indvar : *sets[axis]) {
            const std::string& name = indvar->get_name();
            stream << kernel_extension.declaration(name, function_.type(name))
                   << " = __tovan_kernel_indvar_" << kAxis[axis] << ";" << std::endl;
        }
    }
}

void CUDAMapDispatcher::dispatch_kernel_call(
    PrettyPrinter& stream, const std::string& kernel_name, const symbolic::Expression& grid_x,
    const symbolic::Expression& grid_y, const symbolic::Expression& grid_z,
    const symbolic::Expression& block_x, const symbolic::Expression& block_y,
    const symbolic::Expression& block_z, const std::vector<std::string>& arguments) {
    const auto size = [this](const symbolic::Expression& x, const symbolic::Expression& y,
                             const symbolic::Expression& z) {
        // The sizes are computed in host code, so they are written with the host's language
        // extension and not with the kernel's.
        return "dim3((int)(" + language_extension_.expression(x) + "), (int)(" +
               language_extension_.expression(y) + "), (int)(" +
               language_extension_.expression(z) + "))";
    };
    // The launch's own block keeps its status apart from any other launch's.
    open_cuda_step(stream);
    // CUDA takes the grid first, counted in blocks, and then the block, counted in threads;
    // swapping them would still compile.
    stream << kernel_name << "<<<" << size(grid_x, grid_y, grid_z) << ", "
           << size(block_x, block_y, block_z) << ">>>(" << helpers::join(arguments, ", ") << ");"
           << std::endl;
    // The check must follow the launch directly: cudaGetLastError answers the latest error of any
    // runtime call and clears it, so a call in between could be blamed on the kernel or hide its
    // failure.
    check_cuda_kernel_launch_errors(stream, language_extension_);
    close_cuda_step(stream);
}

void CUDAMapDispatcher::dispatch_kernel_body(codegen::CodeSnippetFactory& snippets,
                                             PrettyPrinter& stream, const symbolic::Symbol& indvar,
                                             const std::vector<std::string>& locals,
                                             const symbolic::Expression& bound) {
    codegen::CUDALanguageExtension kernel_extension(function_, "");
    const bool outermost = is_outermost_cuda_map(analysis_manager_);
    std::vector<std::string> kernel_locals;
    // Only the outermost map declares locals. Nested maps see them through the enclosing scope,
    // and their own list stays empty, so the allocation and release loops below do nothing for
    // them.
    if (outermost) {
        for (const std::string& name : locals) {
            // Device copies are not kernel locals: they are neither declared nor allocated here.
            if (name.starts_with("__tovan_cuda")) continue;
            kernel_locals.push_back(name);
            const std::string declaration =
                kernel_extension.declaration(name, function_.type(name), false, true);
            if (!declaration.empty()) stream << declaration << ";" << std::endl;
        }
    }

    // With nested_sync set, no guard is written and threads at or past the bound enter the body
    // too. A block-wide barrier in CUDA has to be reached by all threads of the block, which a
    // guard around it would prevent.
    const bool guarded = !ScheduleType_CUDA::nested_sync(map_.schedule_type());
    if (guarded) {
        const std::string& name = indvar->get_name();
        codegen::check_printable_name(name);
        const CUDADimension dimension = axis_of_map(map_);
        // The grid on X covers the whole range, so each thread has at most one iteration, and one
        // test is enough to stop the surplus threads of the last block.
        if (dimension == X) {
            stream << "if (" << name << " < " << kernel_extension.expression(bound) << ") {"
                   << std::endl;
        } else {
            // On Y and Z each thread starts at its own index and strides over the whole grid. If
            // the cap left 4 blocks of 8 threads for a bound of 100, the thread with index 5 would
            // run 5, 37 and 69 and stop at 101. Without a cap in effect the stride reaches past
            // the bound, and the loop runs at most once.
            const char* axis = kAxis[dimension];
            stream << "for (" << name << " = __tovan_kernel_indvar_" << axis << "; " << name << " < "
                   << kernel_extension.expression(bound) << "; " << name
                   << " += (long long)gridDim." << axis << " * blockDim." << axis << ") {"
                   << std::endl;
        }
        stream.changeIndent(4);
    }

    // Allocated and released on the same side of the guard: every thread that allocates frees.
    for (const std::string& name : kernel_locals) {
        const types::IType& type = function_.type(name);
        const types::StorageType& storage = type.storage_type();
        if (storage.allocation() != types::AllocationType_Managed) continue;
        // The size is tested before it is printed, so that no malloc is written without a usable
        // argument.
        if (storage.allocation_size().is_null()) {
            throw InvalidVELKException("Codegen: Container " + name +
                                       " has a managed allocation without an allocation size");
        }
        std::string call = "malloc(" + kernel_extension.expression(storage.allocation_size()) + ")";
        // C++ does not convert the void* from malloc to a typed pointer by itself, so the cast is
        // needed. A pointer without a pointee type takes the result as it is.
        if (type.type_id() == types::TypeID::Pointer &&
            static_cast<const types::Pointer&>(type).has_pointee_type()) {
            call = kernel_extension.type_cast(call, type);
        }
        stream << name << " = " << call << ";" << std::endl;
        // The device heap is small; the trap ends the launch with an error the host reads.
        stream << "if (" << name << " == nullptr) __trap();" << std::endl;
    }

    // The body is written with the kernel's extension, so its expressions and types are spelled
    // for the device. The stream serves as both main and globals stream, so what inner dispatchers
    // write as globals also lands inside the kernel.
    codegen::SequenceDispatcher body(kernel_extension, function_,
                                     analysis_manager_, map_.root(), instrumentation_plan_,
                                     arg_capture_plan_);
    body.dispatch(stream, stream, snippets);

    for (const std::string& name : kernel_locals) {
        // Release follows the deallocation setting and not the allocation one, so a container can
        // be allocated here without being freed here, if its storage type says so.
        if (function_.type(name).storage_type().deallocation() != types::AllocationType_Managed) {
            continue;
        }
        stream << "free(" << name << ");" << std::endl;
    }

    // Closed after the frees, so that in a Y or Z loop each pass allocates and releases its own
    // memory.
    if (guarded) {
        stream.changeIndent(-4);
        stream << "}" << std::endl;
    }
}

codegen::InstrumentationInfo CUDAMapDispatcher::instrumentation_info() const {
    return codegen::loop_region_info(node_, codegen::ElementType_Map, codegen::TargetType_CUDA,
                                     analysis_manager_, language_extension_, /*with_flop=*/true);
}

}  // namespace velk::cuda
