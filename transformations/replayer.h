#pragma once

// Applies a transformation sequence, a JSON array of descriptions, element by element in
// array order: each is read by its class's reader, tested, applied, and the analyses are
// discarded. A replay that stops on an error leaves the elements before it applied; nothing is
// rolled back. Sequences come from outside (recordings, a tuning service): every element is
// read through the checked readers, so a bad one fails before it changes anything. Tilings,
// splits and interchanges of loops in the nests (the root's children, and the loops inside a
// time loop among them), taken in program order, are tested on a copy of their nest alone
// (nests_alone.h), with the answers the function would give; any other element, and one of a
// nest at or before a nest already changed or inside it, whose copy would no longer hold, is
// tested on the function (nests_alone_test "ReplayedTilingsAnswerAsOnTheWholeFunction",
// replayer_test "ElementsNamingLoopsOfEarlierOnesAnswerAsOneAtATime"). The loops an element
// names are found through an index kept over the replay (loops_by_id.h).

#include <cstddef>
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}
namespace analysis {
class AnalysisManager;
}

namespace transformations {

class Replayer {
public:
    // Throws std::runtime_error "Transformation data must be an array." for anything but an
    // array, InvalidTransformationDescriptionException "Unknown transformation: <type>" for a
    // type it does not know (or naming the key an element lacks, as every reader does), and
    // InvalidTransformationException "Transformation <name> cannot be applied." for an
    // inapplicable element unless skip is set, which passes over it. The last argument is
    // accepted and ignored.
    void replay(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager, const nlohmann::json& description,
                bool skip, std::uint64_t);

    // Elements the last replay finished (applied, or passed over with skip); on an error, those
    // before the one that failed.
    std::size_t finished() const { return finished_; }

private:
    std::size_t finished_ = 0;
};

}  // namespace transformations
}  // namespace velk
