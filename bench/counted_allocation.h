#pragma once

// Counts the bytes a benchmark program allocates by replacing the global operator new and
// delete: `allocated_bytes` is every byte requested so far (including vector regrowth),
// `live_bytes` what is held now. Include it in exactly one source file of a program.

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace velk_bench {

inline std::size_t allocated_bytes = 0;
inline std::size_t live_bytes = 0;

inline void* counted_allocate(std::size_t size) {
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (!pointer) throw std::bad_alloc();
    const std::size_t usable = malloc_usable_size(pointer);
    allocated_bytes += usable;
    live_bytes += usable;
    return pointer;
}

inline void counted_free(void* pointer) {
    if (!pointer) return;
    live_bytes -= malloc_usable_size(pointer);
    std::free(pointer);
}

}  // namespace velk_bench

void* operator new(std::size_t size) { return velk_bench::counted_allocate(size); }
void* operator new[](std::size_t size) { return velk_bench::counted_allocate(size); }
void operator delete(void* pointer) noexcept { velk_bench::counted_free(pointer); }
void operator delete[](void* pointer) noexcept { velk_bench::counted_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { velk_bench::counted_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { velk_bench::counted_free(pointer); }
