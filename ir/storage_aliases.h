#pragma once

// Which containers' storage a container may address. A pointer that a reference memlet points
// into another container (a view, as add_gemm makes for an operand with a subset) addresses
// that container's storage, and so on through views of views; every container addresses its
// own. A pointer whose origin is unknown (loaded through a dereference, assigned by a tasklet,
// a transition or a call other than an allocation, or set through its own address) may
// address the storage of every argument
// or external of a compatible kind, and of every other such pointer: a write through it must
// not be taken to miss them. Library nodes that cannot work in place ask this, so that an
// output reached through a view of an input is refused like the input itself; element-wise
// nodes also ask where a view starts, to tell the same elements from overlapping ones; the
// alias analysis (analysis/alias_analysis.h) answers the dependence tests from it
// (tests/ir/storage_aliases_test.cpp).

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "symbolic/symbolic.h"

namespace velk {

class Function;
namespace types {
class IType;
}

class StorageAliases {
public:
    // One walk over every data-flow graph of the function (either form).
    explicit StorageAliases(const Function& function);

    // While one is open on a thread, StorageAliases::of(function) there hands out a single
    // walk, made on first need, instead of one per call: for callers that check many nodes of
    // a function whose views do not change meanwhile (validation; the expansion, whose
    // lowerings add no views). Opened and closed in nested order.
    class Reuse {
    public:
        explicit Reuse(const Function& function);
        ~Reuse();
        Reuse(const Reuse&) = delete;
        Reuse& operator=(const Reuse&) = delete;

    private:
        friend class StorageAliases;
        const Function& function_;
        std::shared_ptr<const StorageAliases> walk_;
        Reuse* outer_;
    };

    // The walk an open Reuse of this thread holds for function, or a new one.
    static std::shared_ptr<const StorageAliases> of(const Function& function);

    // container and every container whose storage it may address through views; for a
    // pointer of unknown origin reached so, also the arguments and externals of a compatible
    // kind and the name unknown_storage, which every such pointer shares.
    std::set<std::string> storage_of(const std::string& container) const;

    // The storage that pointers of unknown origin share: no container's name.
    static const std::string& unknown_storage();
    // Whether nothing here knows where the pointer points.
    bool unknown_origin(const std::string& pointer) const { return unknown_.contains(pointer); }

    // Whether the two may address one container's storage.
    bool alias(const std::string& a, const std::string& b) const;

    // Where a pointer points wherever it is read: `bytes` past the value of the pointer
    // `base`. A pointer that no memlet sets to an address starts at itself. A view starts at
    // its source's start plus its offset when a single reference memlet sets it, to
    // &source[e] with source a pointer and e an expression in names the function never
    // assigns, and the view is no argument or external. Any other pointer (set twice, also
    // loaded or assigned, the address of a container's own storage, an element of unknown
    // size) has no known start: it may point elsewhere each time it is set. Library nodes'
    // outputs are not taken to set a pointer: an allocation gives storage no view reaches.
    struct Start {
        std::string base;
        symbolic::Expression bytes;
    };
    std::optional<Start> start_of(const std::string& pointer) const;

    // The bytes between consecutive elements of what a pointer of this type points to; empty
    // where the type does not give them (no pointer, void, structures, arrays, long double).
    static symbolic::Expression element_bytes(const types::IType& pointer_type);

private:
    friend class StorageAliasesWalk;

    // A memlet that gives a pointer its value. For a reference memlet to &source[e] with
    // source a pointer, offset is e in bytes; it is empty for every other reference, load or
    // assignment.
    struct Setting {
        std::string source;
        symbolic::Expression offset;
    };

    std::optional<Start> start_of(const std::string& pointer, std::set<std::string>& seen) const;

    const Function& function_;
    // For each pointer that a reference memlet sets, the containers it is pointed into.
    std::unordered_map<std::string, std::set<std::string>> pointed_into_;
    // For each pointer, the reference memlets that set it.
    std::unordered_map<std::string, std::vector<Setting>> settings_;
    // Containers whose own address a reference memlet takes: they may change through it.
    std::unordered_set<std::string> address_taken_;
    // Pointers set from where this walk cannot follow.
    std::unordered_set<std::string> unknown_;
    // The arguments and externals that are pointers or arrays, made on first need.
    mutable std::optional<std::vector<std::string>> outside_storage_;
    // Walked on the first question about a start (the views alone answer the others): the
    // names the function assigns (data a memlet writes, a pointer also when written through;
    // loop variables; transition and edge assignments), and the pointers loaded or assigned
    // by a tasklet.
    mutable std::optional<std::unordered_set<std::string>> assigned_;
    mutable std::optional<std::unordered_set<std::string>> assigned_pointers_;
};

}  // namespace velk
