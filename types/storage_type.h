#pragma once

#include <cstdint>
#include <string>

#include "symbolic/symbolic.h"

namespace velk {
namespace types {

// Whether generated code allocates (or frees) a piece of storage itself.
enum AllocationType : std::int32_t {
    AllocationType_Unmanaged = 0,
    AllocationType_Managed = 1,
};

// Where a value lives ("CPU_Stack", "CPU_Heap", "NV_Generic", ...) and who allocates it.
// Only stores the name; passes and code generation give it a meaning. The two expressions
// are shared handles, so copies share them; an empty handle means none.
class StorageType {
public:
    StorageType() = default;
    explicit StorageType(std::string value) : value_(std::move(value)) {}
    StorageType(std::string value, symbolic::Expression allocation_size, AllocationType allocation,
                AllocationType deallocation)
        : value_(std::move(value)),
          allocation_size_(std::move(allocation_size)),
          allocation_(allocation),
          deallocation_(deallocation) {}
    StorageType(std::string value, symbolic::Expression allocation_size, AllocationType allocation,
                AllocationType deallocation, symbolic::Expression arg)
        : value_(std::move(value)),
          allocation_size_(std::move(allocation_size)),
          allocation_(allocation),
          deallocation_(deallocation),
          arg_(std::move(arg)) {}

    const std::string& value() const { return value_; }
    void value(std::string value) { value_ = std::move(value); }

    const symbolic::Expression& allocation_size() const { return allocation_size_; }
    void allocation_size(symbolic::Expression size) { allocation_size_ = std::move(size); }

    AllocationType allocation() const { return allocation_; }
    void allocation(AllocationType allocation) { allocation_ = allocation; }

    AllocationType deallocation() const { return deallocation_; }
    void deallocation(AllocationType deallocation) { deallocation_ = deallocation; }

    const symbolic::Expression& arg() const { return arg_; }
    void arg(symbolic::Expression arg) { arg_ = std::move(arg); }

private:
    std::string value_ = "CPU_Stack";
    symbolic::Expression allocation_size_;
    AllocationType allocation_ = AllocationType_Unmanaged;
    AllocationType deallocation_ = AllocationType_Unmanaged;
    symbolic::Expression arg_;
};

} // namespace types
} // namespace velk
