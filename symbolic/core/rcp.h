/*
 * Keeps the owner count inside the object and deletes the object when the last handle lets go.
 * Objects start at zero; a handle built from a raw pointer or copied adds one, a move passes its
 * share on without touching the counter, and destruction drops one.
 */
#pragma once

// Intrusive, atomically counted shared handle for immutable expression nodes.
// An empty handle means "unknown"; callers test it with is_null().

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace symcore {

class RefCounted {
public:
    RefCounted() = default;
    // The count belongs to the handles on one object, not to its value, so a copy starts unowned
    // and assignment leaves the count alone.
    RefCounted(const RefCounted&) : refcount_(0) {}
    RefCounted& operator=(const RefCounted&) { return *this; }
    virtual ~RefCounted() = default;

    void add_ref() const noexcept { refcount_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept {
        // fetch_sub returns the previous value, so 1 means the last owner just left. The
        // acquire-release order makes other owners' earlier writes visible before the delete.
        if (refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    unsigned use_count() const noexcept { return refcount_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<unsigned> refcount_{0};
};

template <class T>
class RCP {
public:
    RCP() noexcept = default;
    RCP(std::nullptr_t) noexcept {}
    explicit RCP(T* p) noexcept : ptr_(p) { if (ptr_) ptr_->add_ref(); }
    RCP(const RCP& o) noexcept : ptr_(o.ptr_) { if (ptr_) ptr_->add_ref(); }
    RCP(RCP&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RCP(const RCP<U>& o) noexcept : ptr_(o.get()) { if (ptr_) ptr_->add_ref(); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RCP(RCP<U>&& o) noexcept : ptr_(o.release_ptr()) {}
    ~RCP() { if (ptr_) ptr_->release(); }

    // Taking the argument by value covers copy, move and self-assignment; the old pointer is
    // released when o is destroyed.
    RCP& operator=(RCP o) noexcept { std::swap(ptr_, o.ptr_); return *this; }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    bool is_null() const noexcept { return ptr_ == nullptr; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    unsigned use_count() const noexcept { return ptr_ ? ptr_->use_count() : 0; }

    // Hands the reference over to the caller; used by converting moves.
    T* release_ptr() noexcept { T* p = ptr_; ptr_ = nullptr; return p; }

    friend bool operator==(const RCP& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

private:
    T* ptr_ = nullptr;
};

template <class T, class... Args>
RCP<T> make_rcp(Args&&... args) {
    return RCP<T>(new T(std::forward<Args>(args)...));
}

// Unchecked downcast: the caller knows the dynamic type.
template <class To, class From>
RCP<To> rcp_static_cast(const RCP<From>& p) noexcept {
    // Adds a reference of its own; p keeps its share.
    return RCP<To>(static_cast<To*>(p.get()));
}

} // namespace symcore
