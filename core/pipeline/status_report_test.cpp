/*
 * Feeds a run of source statuses through status_to_report and checks that one is reported when it
 * is the first or differs from the one before in its variant or in a field.
 */
#include "pipeline/pipeline_loop.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vistrel {
namespace {

TEST(StatusReport, FirstAndEveryChangeOfVariantOrField) {
    struct Step {
        SourceStatus status;
        bool reported;
    };
    const std::vector<Step> steps{
        {SourceStatus::Connecting{}, true},
        {SourceStatus::Connecting{}, false},
        {SourceStatus::Reconnecting{"refused", 2}, true},
        {SourceStatus::Reconnecting{"refused", 2}, false},
        {SourceStatus::Reconnecting{"refused", 4}, true},
        {SourceStatus::Reconnecting{"timed out", 4}, true},
        {SourceStatus::Running{320, 240}, true},
        {SourceStatus::Running{320, 240}, false},
        {SourceStatus::Running{640, 360}, true},
        {SourceStatus::Failed{"gone"}, true},
        {SourceStatus::Failed{"gone"}, false},
    };
    // Starts empty, so the first status counts as a change.
    std::optional<SourceStatus> last;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(status_to_report(last, steps[i].status), steps[i].reported) << "step " << i;
        // The call itself stores the status in `last`, reported or not, and the next step is
        // compared with that.
        EXPECT_EQ(last, steps[i].status);
    }
}

}  // namespace
}  // namespace vistrel
