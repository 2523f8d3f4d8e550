#pragma once

// A targeted rewrite of one loop (or a nest of two) that can be asked whether it applies,
// applied, and described as JSON so that a recorded sequence can be replayed later on a copy of
// the function with the same element ids (replayer.h). Callers construct it for its elements,
// ask can_be_applied and call apply only after a true answer; apply never repeats the test.
//
// Descriptions come from outside (recorded sequences, a tuning service), so every reader checks
// what it reads: a missing key, an unknown element or an element that is no loop is refused
// with the exceptions of transformation_exceptions.h before anything of it is used.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velk {

namespace builder {
class StructuredVELKBuilder;
}
namespace analysis {
class AnalysisManager;
}
namespace transformations {
class Transformation;
}

// The hook through which a client (a driver, a tuning tool) learns what transformations found.
// Nothing in the system implements it; it must outlive every transformation reporting to it.
class PassReportConsumer {
public:
    virtual void transform_impossible(const std::string& transformation_name,
                                      const std::string& reason) = 0;
    virtual void transform_impossible(const transformations::Transformation* transformation,
                                      const std::string& reason);
    virtual void transform_possible(const std::string& transformation_name) = 0;
    virtual void transform_possible(const transformations::Transformation* transformation);
    virtual void transform_applied(const std::string& transformation_name,
                                   const nlohmann::json& description) = 0;
    // Delivers the name with a null description, not what to_json would write.
    virtual void transform_applied(const transformations::Transformation* transformation);

    virtual ~PassReportConsumer() = default;
};

namespace transformations {

class Transformation {
public:
    virtual ~Transformation() = default;

    // Null turns reporting off. Not owned.
    virtual void set_report(PassReportConsumer* report);

    // The class name; also the "transformation_type" of the description.
    virtual std::string name() const = 0;

    // Decides without changing the function.
    virtual bool can_be_applied(builder::StructuredVELKBuilder& builder,
                                analysis::AnalysisManager& analysis_manager) = 0;
    // Only after can_be_applied answered true on the unchanged function. An exception leaves
    // the edits made so far in place.
    virtual void apply(builder::StructuredVELKBuilder& builder,
                       analysis::AnalysisManager& analysis_manager) = 0;

    // can_be_applied, then apply when it answered true; returns the answer. Sends no report
    // and invalidates nothing itself.
    virtual bool try_apply(builder::StructuredVELKBuilder& builder,
                           analysis::AnalysisManager& analysis_manager);

    // Writes the description's keys into description (null or an object); other keys stay.
    virtual void to_json(nlohmann::json& description) const = 0;

protected:
    PassReportConsumer* report_ = nullptr;
};

}  // namespace transformations
}  // namespace velk
