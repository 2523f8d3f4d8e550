#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "passes/pass.h"

namespace velk {
namespace passes {

// A named, ordered list of passes run to a fixed point: each pass is repeated while it
// applies before the next one starts, and the whole list is swept again until a sweep
// changes nothing. There is no bound on the repetitions, so every member must report a
// change only when it made one.
//
// A pipeline is run only through its own run(); as a Pass (nested in another pipeline, or
// through Pass::run) it throws std::logic_error "Not implemented".
class Pipeline : public Pass {
public:
    explicit Pipeline(const std::string& name);
    Pipeline(Pipeline&&) = default;
    Pipeline& operator=(Pipeline&&) = default;
    // Destroys the passes in the order they were registered.
    ~Pipeline() override;

    std::string name() const override { return name_; }
    std::size_t size() const { return passes_.size(); }

    // Appends; registration order is running order.
    void register_pass(std::unique_ptr<Pass> pass);

    // True when any pass applied at least once.
    virtual bool run(builder::VELKBuilder& builder);
    virtual bool run(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager);

    // Called after every run of a member pass with that pass and whether it applied.
    using PassObserver = std::function<void(const Pass& pass, bool applied)>;
    // The same fixed-point run, stopping after every member run to let the observer look at
    // the function (the test suite validates it there). The observer must not change the
    // function; an exception it throws ends the run as a failing pass would.
    bool run_observed(builder::StructuredVELKBuilder& builder,
                      analysis::AnalysisManager& analysis_manager, const PassObserver& observer);

    // The named pipelines, each a new list of new passes. The module runs
    // DataflowSimplification, SymbolicSimplification, DeadCodeElimination, MemletCombine and
    // CodeMotion (simplify), DeadCodeElimination (schedule) and Expansion (expand, compile).

    // Block fusion, tasklet fusion, then the nesting they leave behind.
    static Pipeline dataflow_simplification();
    // Symbol propagation alone, repeated until nothing more flows.
    static Pipeline symbolic_simplification();
    // Dead control flow, then the nesting it leaves behind.
    static Pipeline dead_code_elimination();
    // Symbols, constants and dead data, closed forms of loop counters, copies through
    // temporaries.
    static Pipeline expression_combine();
    // Indirection through references and byte pointers taken apart, dead references dropped.
    static Pipeline memlet_combine();
    // Dead control flow, fusion of blocks and sequences, conditions that only repeat a loop's.
    static Pipeline controlflow_simplification();
    // For-to-map conversion, then the clean-up of the symbols it leaves.
    static Pipeline data_parallelism();
    // Allocations and frees at the top level folded into managed storage.
    static Pipeline memory();
    // The library-node expansion: lowers every node that has a lowering and no
    // implementation type until none is left.
    static Pipeline expansion();

private:
    std::vector<std::unique_ptr<Pass>> passes_;
    std::string name_;
};

// Blocks hoisted out of maps and branches, then sorted within their sequences.
Pipeline code_motion();

}  // namespace passes
}  // namespace velk
