#pragma once

#include <string>

namespace velk {
namespace builder {
class StructuredVELKBuilder;
class VELKBuilder;
}  // namespace builder
namespace analysis {
class AnalysisManager;
}

namespace passes {

// A rewrite of a whole function. It edits only through the builder it is given and asks for
// analyses only through the manager it is given. run() is the entry point: after a run that
// changed the function every cached analysis is discarded, so the next pass never sees facts
// about the function as it was.
class Pass {
public:
    virtual ~Pass() = default;

    virtual std::string name() const = 0;

    // Both forms throw std::logic_error "Not implemented" unless a pass overrides them; no
    // pass works on the state-machine form.
    virtual bool run_pass(builder::VELKBuilder& builder);
    // True only when the function changed.
    virtual bool run_pass(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager);

    // Discards every cached analysis after a run that applied.
    virtual void invalidates(analysis::AnalysisManager& analysis_manager, bool applied);

    // The trailing flag is accepted for callers' sake and has no effect.
    bool run(builder::VELKBuilder& builder, bool);
    // When run_pass throws, the edits it made stay and the cache is left as it is.
    bool run(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager,
             bool);
};

}  // namespace passes
}  // namespace velk
