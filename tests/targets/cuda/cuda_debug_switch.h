/*
 * Remembers the variable's value on entry and restores it on leaving, so that a test's setting
 * does not leak into later tests.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velk::test_support {

// Sets QUON_CUDA_DEBUG (or unsets it, for nullptr) for one scope.
class CudaDebugSwitch {
public:
    explicit CudaDebugSwitch(const char* value) {
        // Copied at once, since a later setenv may invalidate the pointer from getenv.
        if (const char* old = std::getenv("QUON_CUDA_DEBUG")) old_ = old;
        if (value) {
            setenv("QUON_CUDA_DEBUG", value, 1);
        } else {
            unsetenv("QUON_CUDA_DEBUG");
        }
    }
    ~CudaDebugSwitch() {
        if (old_) {
            setenv("QUON_CUDA_DEBUG", old_->c_str(), 1);
        } else {
            unsetenv("QUON_CUDA_DEBUG");
        }
    }
    CudaDebugSwitch(const CudaDebugSwitch&) = delete;
    CudaDebugSwitch& operator=(const CudaDebugSwitch&) = delete;

private:
    // Empty if the variable was unset before.
    std::optional<std::string> old_;
};

}  // namespace velk::test_support
