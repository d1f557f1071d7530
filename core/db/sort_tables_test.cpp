/*
 * Exercises the label and example functions against a real store opened in a scratch directory,
 * one new store for each fixture test. The blob converters are tested on their own, without a
 * store. The fixture's label and example helpers insert rows and hand back their ids, which the
 * tests then use to list, delete and load. Some tests reach past the functions with raw SQL, to
 * set up states the functions themselves do not produce: a blocked delete, a blob of odd length
 * and a vector stored as text.
 */
#include "db/event_store.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vistrel::db {
namespace {

using testing::ScratchDir;

class SortTables : public ::testing::Test {
protected:
    SortTables() : conn_(std::move(*open_event_store(dir_ / "vistrel.db"))) {}

    // ASSERT_TRUE may be used here because the function returns void. It leaves only this helper:
    // the calling test goes on after a failure.
    void exec(const std::string& sql) {
        auto r = conn_.execute_batch(sql);
        ASSERT_TRUE(r) << r.error().text();
    }
    std::int64_t label(std::string_view name) {
        auto id = insert_sort_label(conn_, name);
        EXPECT_TRUE(id) << id.error().text();
        // The helpers return a value, so they use EXPECT and fall back to -1 where ASSERT would
        // not compile. A failed insert is thus reported here, and the test continues with an id
        // that matches no normal row.
        return id ? *id : -1;
    }
    std::int64_t example(std::int64_t label_id, std::vector<float> v, std::optional<std::string> thumb) {
        auto id = insert_sort_example(conn_, label_id, v, thumb);
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : -1;
    }

    // Declared before conn_ on purpose: the connection is opened on a path inside the directory,
    // and members are destroyed in reverse order, so the connection goes first.
    ScratchDir dir_;
    StoreConnection conn_;
};

TEST(VectorBlob, LittleEndianFloatsAndNothingElse) {
    const std::vector<float> v{1.0F, -2.5F};
    // 1.0F is 0x3F800000 and -2.5F is 0xC0200000; each is expected with its lowest byte first.
    EXPECT_EQ(vector_to_blob(v), (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
    EXPECT_EQ(vector_from_blob(vector_to_blob(v)), v);
    EXPECT_TRUE(vector_to_blob({}).empty());
    EXPECT_TRUE(vector_from_blob({}).empty());
}

TEST(VectorBlob, LeftoverBytesAreIgnored) {
    std::vector<std::uint8_t> blob = vector_to_blob(std::vector<float>{1.0F, -2.5F});
    // The bytes pile up over the rounds, so the blob is 9, 10 and then 11 bytes long. A fourth
    // extra byte would complete a third float.
    for (const int extra : {1, 2, 3}) {
        blob.push_back(static_cast<std::uint8_t>(extra));
        EXPECT_EQ(vector_from_blob(blob), (std::vector<float>{1.0F, -2.5F})) << blob.size();
    }
    EXPECT_TRUE(vector_from_blob(std::vector<std::uint8_t>{1, 2, 3}).empty());
}

TEST(VectorBlob, EveryBitPatternSurvives) {
    const std::vector<float> v{-0.0F, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                               std::bit_cast<float>(0x7FC00001U)};
    const auto back = vector_from_blob(vector_to_blob(v));
    ASSERT_EQ(back.size(), v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Compared as bits, because == on floats would accept 0.0 for -0.0 and would reject a NaN
        // even against itself.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(v[i])) << i;
    }
}

TEST_F(SortTables, LabelsAreTrimmedAndListedWithTheirExampleCounts) {
    const auto red = label(" \tRed car\t ");
    const auto blue = label("Blue");
    // A name of nothing but spaces is trimmed to an empty one and still gets its own row.
    const auto empty = label("   ");
    example(red, {1.0F}, std::nullopt);
    example(red, {2.0F}, "/t/2.jpg");
    example(blue, {3.0F}, std::nullopt);
    auto labels = list_sort_labels(conn_);
    ASSERT_TRUE(labels) << labels.error().text();
    // The example counts of 2, 1 and 0 cover a label without examples, which must not vanish from
    // the list.
    EXPECT_EQ(*labels, (std::vector<SortLabel>{{red, "Red car", 2}, {blue, "Blue", 1}, {empty, "", 0}}));
    EXPECT_LT(red, blue);
    EXPECT_LT(blue, empty);
}

TEST_F(SortTables, ExamplesListNewestFirstWithOptionalThumb) {
    const auto l = label("good");
    const auto first = example(l, {0.5F, 0.25F}, "/thumbs/a.jpg");
    const auto second = example(l, {}, std::nullopt);
    example(l + 100, {1.0F}, "/elsewhere.jpg");  // a label id that does not exist is accepted
    auto examples = list_sort_examples(conn_, l);
    ASSERT_TRUE(examples) << examples.error().text();
    // The second example was inserted with an empty vector and no thumbnail and is still listed,
    // ahead of the older one.
    EXPECT_EQ(*examples, (std::vector<SortExample>{{second, std::nullopt}, {first, "/thumbs/a.jpg"}}));
    auto none = list_sort_examples(conn_, l + 1);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(SortTables, DeletingAnExampleReturnsItsThumbOnce) {
    const auto l = label("x");
    const auto with = example(l, {1.0F}, "/t/1.jpg");
    const auto without = example(l, {1.0F}, std::nullopt);
    auto first = delete_sort_example(conn_, with);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, "/t/1.jpg");
    // Deleting the same id again succeeds with no path, so a caller cannot be handed the same file
    // twice for one example.
    auto again = delete_sort_example(conn_, with);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::nullopt);
    auto no_thumb = delete_sort_example(conn_, without);
    ASSERT_TRUE(no_thumb);
    EXPECT_EQ(*no_thumb, std::nullopt);
    EXPECT_TRUE(list_sort_examples(conn_, l)->empty());
}

TEST_F(SortTables, DeletingALabelTakesItsExamplesAndReturnsTheirThumbs) {
    const auto a = label("a");
    const auto b = label("b");
    example(a, {1.0F}, "/t/a1.jpg");
    example(a, {2.0F}, std::nullopt);
    example(a, {3.0F}, "/t/a3.jpg");
    const auto kept = example(b, {4.0F}, "/t/b.jpg");
    auto paths = delete_sort_label(conn_, a);
    ASSERT_TRUE(paths) << paths.error().text();
    // The example without a thumbnail adds no entry: three examples are deleted and two paths come
    // back.
    EXPECT_EQ(*paths, (std::vector<std::string>{"/t/a1.jpg", "/t/a3.jpg"}));

    auto labels = list_sort_labels(conn_);
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, (std::vector<SortLabel>{{b, "b", 1}}));
    auto vectors = load_example_vectors(conn_);
    ASSERT_TRUE(vectors);
    // One vector left out of four shows that the examples of label a went with it and that label b
    // was not touched.
    ASSERT_EQ(vectors->size(), 1U);
    EXPECT_EQ((*vectors)[0].first, b);
    EXPECT_EQ((*vectors)[0].second, std::vector<float>{4.0F});
    EXPECT_EQ(list_sort_examples(conn_, b)->at(0).id, kept);

    // A label without examples, and one that never existed.
    auto empty = delete_sort_label(conn_, b + 50);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(SortTables, FailedLabelDeletionLeavesLabelAndExamples) {
    const auto a = label("a");
    example(a, {1.0F}, "/t/a1.jpg");
    // The label row refuses to go after its examples' delete already ran.
    exec("CREATE TRIGGER keep_labels BEFORE DELETE ON sort_labels BEGIN SELECT RAISE(ABORT, 'label is locked'); END;");
    auto paths = delete_sort_label(conn_, a);
    ASSERT_FALSE(paths);
    // The text raised by the trigger reaches the caller unchanged through the store's error.
    EXPECT_EQ(paths.error().text(), "label is locked");
    EXPECT_EQ(list_sort_labels(conn_)->size(), 1U);
    EXPECT_EQ(list_sort_examples(conn_, a)->size(), 1U);
    // The connection is left without an open transaction.
    exec("DROP TRIGGER keep_labels;");
    auto retried = delete_sort_label(conn_, a);
    ASSERT_TRUE(retried) << retried.error().text();
    // The same path comes back on the retry, so the first attempt had kept the example together
    // with its thumbnail.
    EXPECT_EQ(*retried, std::vector<std::string>{"/t/a1.jpg"});
}

TEST_F(SortTables, LoadingVectors) {
    const auto a = label("a");
    const auto b = label("b");
    example(a, {1.0F, 2.0F, 3.0F}, std::nullopt);
    example(b, {}, std::nullopt);  // stored as an empty blob, not NULL
    auto vectors = load_example_vectors(conn_);
    ASSERT_TRUE(vectors) << vectors.error().text();
    ASSERT_EQ(vectors->size(), 2U);
    // A map fits here because each label has exactly one example; with several, only one vector
    // per label would be kept.
    std::map<std::int64_t, std::vector<float>> by_label(vectors->begin(), vectors->end());
    EXPECT_EQ(by_label[a], (std::vector<float>{1.0F, 2.0F, 3.0F}));
    EXPECT_TRUE(by_label[b].empty());

    // A 9-byte blob gives two floats.
    auto stmt = conn_.prepare("UPDATE sort_examples SET vector = ?1 WHERE label_id = ?2");
    ASSERT_TRUE(stmt);
    // The first 8 bytes are 1.0F and -2.5F, and the trailing 7 must be dropped without an error.
    ASSERT_TRUE(stmt->bind_blob(1, std::vector<std::uint8_t>{0, 0, 0x80, 0x3F, 0, 0, 0x20, 0xC0, 7}));
    ASSERT_TRUE(stmt->bind_i64(2, b));
    ASSERT_TRUE(stmt->run());
    vectors = load_example_vectors(conn_);
    ASSERT_TRUE(vectors);
    by_label = {vectors->begin(), vectors->end()};
    EXPECT_EQ(by_label[b], (std::vector<float>{1.0F, -2.5F}));

    // A vector stored as text fails the whole load.
    exec("UPDATE sort_examples SET vector = 'not a blob' WHERE label_id = " + std::to_string(b) + ";");
    auto failed = load_example_vectors(conn_);
    ASSERT_FALSE(failed);
    // The message is expected to name the type that was found in the column.
    EXPECT_NE(failed.error().message.find("Text"), std::string::npos) << failed.error().text();
}

TEST_F(SortTables, ColourIsNeverWrittenAndIdsOfDeletedNewestRowsComeBack) {
    const auto first = label("one");
    const auto second = label("two");
    auto n = count_rows(conn_, "SELECT COUNT(*) FROM sort_labels WHERE color IS NOT NULL");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0);
    ASSERT_TRUE(delete_sort_label(conn_, second));
    // An id held after its label was deleted can therefore come to mean a different label.
    EXPECT_EQ(label("three"), second);  // plain INTEGER PRIMARY KEY: largest id + 1
    EXPECT_GT(second, first);
}

TEST_F(SortTables, ExampleCreatedIsTheInsertTime) {
    const auto before = unix_now();
    example(label("a"), {1.0F}, std::nullopt);
    const auto after = unix_now();
    // count_rows is used here to read a single integer, the created value of the only row, not a
    // count.
    auto created = count_rows(conn_, "SELECT created FROM sort_examples");
    ASSERT_TRUE(created);
    // Both bounds are inclusive, since the clock may show the same value before, during and after
    // the insert.
    EXPECT_GE(*created, before);
    EXPECT_LE(*created, after);
}

}  // namespace
}  // namespace vistrel::db
