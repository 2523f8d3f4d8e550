#pragma once

#include <cstddef>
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

    // The library-node expansion: lowers every node that has a lowering and no
    // implementation type until none is left.
    static Pipeline expansion();

private:
    std::vector<std::unique_ptr<Pass>> passes_;
    std::string name_;
};

}  // namespace passes
}  // namespace velk
