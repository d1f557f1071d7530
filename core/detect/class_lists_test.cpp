/*
 * Checks the class tables and the functions that look names up in them. The first tests pin the
 * size and sample positions of each table, since a shifted entry would mislabel detections without
 * raising an error. The later ones go through the model catalogue, class_names and class_filter,
 * checking that a model reaches its own list and that names map to the expected indices. The tests
 * work on static data and load no model file.
 */
#include "detect/class_lists.hpp"
#include "detect/detector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ClassLists, CocoIsTheDatasetsEightyNamesInOrder) {
    const auto coco = coco_classes();
    // ASSERT ends the test on a wrong size, because the fixed indices below, up to 79, could
    // otherwise read past the span.
    ASSERT_EQ(coco.size(), 80U);
    EXPECT_EQ(coco[0], "person");
    EXPECT_EQ(coco[2], "car");
    EXPECT_EQ(coco[9], "traffic light");
    EXPECT_EQ(coco[16], "dog");
    EXPECT_EQ(coco[56], "chair");
    EXPECT_EQ(coco[62], "tv");
    EXPECT_EQ(coco[67], "cell phone");
    EXPECT_EQ(coco[79], "toothbrush");
    for (const auto name : coco) {
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << name;
    }
}

TEST(ClassLists, Objects365HasThePlaceholderThenTheDatasetsNames) {
    const auto obj = objects365_classes();
    ASSERT_EQ(obj.size(), 366U);
    EXPECT_EQ(obj[0], "None");
    EXPECT_EQ(obj[1], "Person");
    EXPECT_EQ(obj[4], "Other Shoes");
    EXPECT_EQ(obj[6], "Car");
    EXPECT_EQ(obj[14], "Handbag/Satchel");
    EXPECT_EQ(obj[93], "Dog");
    EXPECT_EQ(obj[140], "Cat");
    EXPECT_EQ(obj[364], "Curling");
    EXPECT_EQ(obj[365], "Table Tennis ");
    // No name repeats, so a class filter never selects two indices for one name.
    std::vector<std::string_view> sorted(obj.begin(), obj.end());
    // Sorting puts equal names side by side, so one adjacent_find pass that reaches the end shows
    // that all 366 differ.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// The catalogue and the lists agree, and a value that is not a Model gets no list at all (never the
// COCO names in place of its own).
TEST(ModelCatalogue, EveryModelsListAndFileAndNothingForAnUnknownModel) {
    for (const DetectorModelInfo& info : kDetectorModels) {
        SCOPED_TRACE(info.name);
        EXPECT_EQ(model_classes(info.model).size(), info.class_count);
        EXPECT_EQ(detector_file_name(info.model), info.file_name);
        EXPECT_EQ(model_from_name(info.name), info.model);
        EXPECT_EQ(model_name(info.model), info.name);
    }
    // Comparing addresses rather than contents shows that the table itself is handed on, not a
    // copy or a similar list.
    EXPECT_EQ(model_classes(Model::Extended).data(), objects365_classes().data());
    EXPECT_EQ(model_classes(Model::Accurate).data(), coco_classes().data());
    // The catalogue has no entry for 7, so the lookups return empty views instead of falling back
    // to some model.
    const auto unknown = static_cast<Model>(7);
    EXPECT_TRUE(model_classes(unknown).empty());
    EXPECT_EQ(detector_file_name(unknown), "");
    EXPECT_EQ(model_name(unknown), "");
    EXPECT_EQ(model_from_name("Standard"), std::nullopt);
}

TEST(ClassNames, AreTheListsLowerCased) {
    const auto standard = class_names(Model::Standard);
    ASSERT_EQ(standard.size(), 80U);
    EXPECT_EQ(standard.front(), "person");
    // Standard and Accurate share the COCO list, so their names must agree in order as well as in
    // content.
    EXPECT_EQ(class_names(Model::Accurate), standard);

    const auto extended = class_names(Model::Extended);
    ASSERT_EQ(extended.size(), 366U);
    EXPECT_EQ(extended[0], "none");
    EXPECT_EQ(extended[1], "person");
    EXPECT_EQ(extended[14], "handbag/satchel");
    // Lower-casing touches letters only: the slash above and the trailing space here survive.
    EXPECT_EQ(extended[365], "table tennis ");
}

TEST(ClassFilter, MatchesNamesIgnoringAsciiCase) {
    struct Case {
        const char* name;
        Model model;
        std::vector<std::string> classes;
        std::vector<std::uint16_t> expected;
    };
    // The expected indices are ascending whatever the order of the request, because class_filter
    // walks the model's list and not the request.
    const std::vector<Case> cases = {
        {"case-insensitive, unknown ignored", Model::Standard, {"Person", "CAR", "unicorn"}, {0, 2}},
        {"index order, not list order", Model::Standard, {"dog", "person"}, {0, 16}},
        {"duplicates once", Model::Standard, {"car", "Car", "cAr"}, {2}},
        {"words with a space", Model::Standard, {"Traffic Light"}, {9}},
        {"spacing must match", Model::Standard, {"traffic  light", "trafficlight"}, {}},
        {"empty list", Model::Standard, {}, {}},
        {"placeholder never selected", Model::Extended, {"none", "None"}, {}},
        {"extended person", Model::Extended, {"person"}, {1}},
        {"slashes match exactly", Model::Extended, {"handbag/satchel", "Handbag"}, {14}},
        {"extended names differ from coco", Model::Extended, {"dog", "tv"}, {93}},
        {"non-ASCII letters are not folded", Model::Standard, {"PERSÖN", "persön"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(class_filter(c.model, c.classes), c.expected);
    }
}

}  // namespace
}  // namespace vistrel
