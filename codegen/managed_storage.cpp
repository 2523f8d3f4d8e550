/*
 * Turns a container's storage type into the text that obtains or releases its memory. Allocation
 * is written for one container per call, while freeing walks the whole container table. The two
 * sides read separate settings of the storage type, so a managed allocation does not by itself
 * bring a free. Names and prefixes pass check_printable_name before they are written out.
 */
#include "codegen/managed_storage.h"

#include <ostream>

#include "codegen/language_extensions/printable_name.h"
#include "ir/exceptions.h"
#include "types/pointer.h"

namespace velk::codegen {

void emit_managed_allocation(PrettyPrinter& main, const std::string& name, const types::IType& type,
                             const LanguageExtension& language_extension) {
    const types::StorageType& storage = type.storage_type();
    if (storage.allocation() != types::AllocationType_Managed) return;
    const std::string& where = storage.value();
    // This exit comes before the size test, so a missing size is an error only for the storage
    // kinds handled below.
    if (where != "CPU_Stack" && where != "CPU_Heap" && where != "NV_Generic") return;
    if (storage.allocation_size().is_null()) {
        throw InvalidVELKException("Codegen: Container " + name +
                                   " has a managed allocation without an allocation size");
    }
    check_printable_name(name);
    const std::string size = language_extension.expression(storage.allocation_size());
    // cudaMalloc stores the address through its first argument, so this branch writes no
    // assignment and needs no cast.
    if (where == "NV_Generic") {
        main << "cudaSetDevice(0);" << std::endl;
        main << "cudaMalloc(&" << name << ", " << size << ");" << std::endl;
        return;
    }
    const std::string& prefix = language_extension.externals_prefix();
    check_printable_name(prefix);
    // With size "8 * n" and prefix "p_", the heap gives p_malloc(8 * n) and the stack alloca(8 *
    // n), without prefix. Memory from alloca lasts until the calling function returns, so the line
    // must stand in the function that uses the container.
    std::string call =
        where == "CPU_Stack" ? "alloca(" + size + ")" : prefix + "malloc(" + size + ")";
    // The allocators return void*, which C++ converts to a typed pointer only through a cast.
    if (type.type_id() == types::TypeID::Pointer &&
        static_cast<const types::Pointer&>(type).has_pointee_type()) {
        call = language_extension.type_cast(call, type);
    }
    // A size below 0 at run time, which an allocation node folded into the container refuses
    // too, allocates nothing: the container is a null pointer, as after a failed allocation.
    const symbolic::Expression& bytes = storage.allocation_size();
    // Only a literal integer settles the sign at this point: 64 is written bare, while n and -1
    // both get the run-time test.
    const bool known_non_negative =
        symcore::is_a<symcore::Integer>(*bytes) &&
        !symcore::down_cast<symcore::Integer>(*bytes).is_negative();
    if (!known_non_negative) call = "(" + size + ") >= 0 ? " + call + " : 0";
    main << name << " = " << call << ";" << std::endl;
}

void emit_managed_frees(PrettyPrinter& main, const Function& function, const std::string& prefix) {
    for (const auto& [name, type] : function.containers()) {
        if (function.is_external(name)) continue;
        const types::StorageType& storage = type->storage_type();
        if (storage.deallocation() != types::AllocationType_Managed) continue;
        if (storage.value() == "CPU_Heap") {
            check_printable_name(name);
            check_printable_name(prefix);
            main << prefix << "free(" << name << ");" << std::endl;
        } else if (storage.value() == "NV_Generic") {
            check_printable_name(name);
            main << "cudaSetDevice(0);" << std::endl;
            main << "cudaFree(" << name << ");" << std::endl;
        }
    }
}

} // namespace velk::codegen
