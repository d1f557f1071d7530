#include "geometry/geometry.hpp"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

TEST(BoxMeasures, ReferencePointsAndArea) {
    const Box box{0.2F, 0.1F, 0.6F, 0.5F};
    EXPECT_EQ(foot_point(box), (NormPoint{0.4F, 0.5F}));
    EXPECT_EQ(center_point(box), (NormPoint{0.4F, 0.3F}));
    EXPECT_FLOAT_EQ(box_area(box), 0.16F);
    // An inverted box has no area rather than a negative or positive one.
    EXPECT_EQ(box_area({0.6F, 0.1F, 0.2F, 0.5F}), 0.0F);
    EXPECT_EQ(box_area({0.2F, 0.5F, 0.6F, 0.1F}), 0.0F);
    EXPECT_EQ(box_area({0.6F, 0.5F, 0.2F, 0.1F}), 0.0F);
}

}  // namespace
}  // namespace vistrel
