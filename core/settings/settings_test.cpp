/*
 * Pins down how Settings moves between JSON and memory, and which values take effect when fields
 * are unset. Input comes either as a parsed command argument, whose errors name the command and
 * key, or as file text, whose errors end with a line and column. The tests compare whole
 * serialized strings and error texts, so a changed key order, indentation or wording fails them.
 * The later tests cover key lookup, the retention limits and the replacement of defaults by set
 * values.
 */
#include "settings/settings.hpp"

#include "json/record_test_util.hpp"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// Also fixes the declared order of the eight keys: a field added to the record or moved within it
// changes this text.
constexpr std::string_view kUnset =
    R"({"analytics":null,"checkUpdates":null,"storageDir":null,"retentionDays":null,"background":null,)"
    R"("quiet":null,"autostartSources":null,"theme":null})";

TEST(SettingsJson, EmptyObjectIsAllUnset) {
    const auto settings = settings_arg(testing::args(R"({"settings":{}})"));
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(*settings, Settings{});
    EXPECT_EQ(serialize_settings(*settings), kUnset);
}

// Values come back exactly as given: the spaces around the path stay, retention 0 is not raised to
// 1 and the unknown theme "neon" is accepted, because limits apply only in settings_in_effect.
// "zoom" and "Quiet" match no key, the latter because keys are case-sensitive, so the real "quiet"
// stays true.
TEST(SettingsJson, ReadsEveryKeyAndSkipsOthers) {
    const auto settings = settings_arg(testing::args(
        R"({"settings":{"analytics":false,"checkUpdates":true,"storageDir":" /media/cam ","retentionDays":0,)"
        R"("background":true,"quiet":true,"autostartSources":null,"theme":"neon","zoom":2,"Quiet":false}})"));
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(serialize_settings(*settings),
              R"({"analytics":false,"checkUpdates":true,"storageDir":" /media/cam ","retentionDays":0,)"
              R"("background":true,"quiet":true,"autostartSources":null,"theme":"neon"})");
}

TEST(SettingsJson, ArrayFormAndNullKeys) {
    // An array is read by position in declared key order: false goes to analytics, null leaves
    // check_updates unset and "/data" goes to storage_dir. The five fields after the end of the
    // array stay unset.
    const auto settings = deserialize_settings(testing::args(R"([false,null,"/data"])"));
    ASSERT_TRUE(settings.has_value()) << settings.error();
    Settings expected;
    expected.analytics = false;
    expected.storage_dir = "/data";
    EXPECT_EQ(*settings, expected);
    const auto nulls = deserialize_settings(testing::args(R"({"quiet":null,"theme":null,"storageDir":""})"));
    ASSERT_TRUE(nulls.has_value());
    EXPECT_EQ(nulls->quiet, std::nullopt);
    EXPECT_EQ(nulls->storage_dir, "");  // empty is a set value; "blank" is decided by its users
}

TEST(SettingsJson, ArgumentErrors) {
    struct Case {
        const char* name;
        std::string_view args;
        std::string_view error;
    };
    const Case cases[] = {
        {"retention float", R"({"settings":{"retentionDays":14.0}})",
         "invalid args `settings` for command `set_settings`: invalid type: floating point `14.0`, expected u32"},
        {"retention negative", R"({"settings":{"retentionDays":-1}})",
         "invalid args `settings` for command `set_settings`: invalid value: integer `-1`, expected u32"},
        {"retention string", R"({"settings":{"retentionDays":"7"}})",
         R"(invalid args `settings` for command `set_settings`: invalid type: string "7", expected u32)"},
        {"background string", R"({"settings":{"background":"yes"}})",
         R"(invalid args `settings` for command `set_settings`: invalid type: string "yes", expected a boolean)"},
        {"theme integer", R"({"settings":{"theme":1}})",
         "invalid args `settings` for command `set_settings`: invalid type: integer `1`, expected a string"},
        {"not an object", R"({"settings":true})",
         "invalid args `settings` for command `set_settings`: invalid type: boolean `true`, expected struct Settings"},
        {"missing", "{}",
         "invalid args `settings` for command `set_settings`: command set_settings missing required key settings"},
        {"NUL in storage folder", R"({"settings":{"storageDir":"/media\u0000/x"}})",
         "invalid args `settings` for command `set_settings`: invalid value: a string with a NUL character, expected "
         "a path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = settings_arg(testing::args(c.args));
        // The assertion must come before error(), which may not be called on an expected that
        // holds a value. A failure here leaves the whole test, so later cases do not run.
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(SettingsJson, FileFormRoundTrips) {
    Settings settings;
    settings.analytics = true;
    settings.storage_dir = "C:\\caps \"x\"";
    // The largest u32, far above the 365-day limit, shows that writing and reading back neither
    // clamp nor overflow.
    settings.retention_days = 4294967295U;
    settings.quiet = false;
    settings.theme = "dark";
    const std::string pretty = serialize_settings_pretty(settings);
    EXPECT_EQ(pretty,
              "{\n"
              "  \"analytics\": true,\n"
              "  \"checkUpdates\": null,\n"
              "  \"storageDir\": \"C:\\\\caps \\\"x\\\"\",\n"
              "  \"retentionDays\": 4294967295,\n"
              "  \"background\": null,\n"
              "  \"quiet\": false,\n"
              "  \"autostartSources\": null,\n"
              "  \"theme\": \"dark\"\n"
              "}");
    // A string_view selects the text flavour of the input, whereas the other tests pass an already
    // parsed value.
    const auto back = deserialize_settings(std::string_view(pretty));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, settings);
    // A file that no longer reads is the caller's "every field unset"; the error names the place.
    EXPECT_EQ(deserialize_settings(std::string_view("{\n  \"quiet\": 1\n}")).error(),
              "invalid type: integer `1`, expected a boolean at line 2 column 12");
    // A repeated key fails this whole read, even though both values are valid booleans. Only
    // deserialize_settings_by_key limits the damage to the one key.
    EXPECT_FALSE(deserialize_settings(std::string_view("{\"quiet\":true,\"quiet\":false}")).has_value());
}

TEST(SettingsJson, FieldIndexAndRetention) {
    // Both sides are key texts: one looked up by name, the other found through the member pointer.
    // Agreement shows that the two lookups lead to the same entry of the field list.
    EXPECT_EQ(settings_field_named("analytics"), settings_field(&Settings::analytics));
    EXPECT_EQ(settings_field_named("theme"), settings_field(&Settings::theme));
    EXPECT_EQ(settings_field_named("retentionDays"), settings_field(&Settings::retention_days));
    EXPECT_EQ(settings_field_named("Theme"), std::nullopt);
    // The C++ member name is not a key; only the JSON spelling "retentionDays" is.
    EXPECT_EQ(settings_field_named("retention_days"), std::nullopt);
    EXPECT_EQ(settings_field_named(""), std::nullopt);

    const auto retention = [](std::optional<std::uint32_t> days) {
        Settings settings;
        settings.retention_days = days;
        return effective_retention_days(settings);
    };
    // Covers unset, both limits and the values just outside them: 0 rises to 1, 366 falls to 365,
    // and 1 and 365 pass unchanged.
    EXPECT_EQ(retention(std::nullopt), 30U);
    EXPECT_EQ(retention(0), 1U);
    EXPECT_EQ(retention(1), 1U);
    EXPECT_EQ(retention(365), 365U);
    EXPECT_EQ(retention(366), 365U);
    EXPECT_EQ(retention(1000), 365U);
}

// A set value wins over its default, each field over its own: every set value below is the opposite
// of the default, so a field read from the wrong member shows.
TEST(SettingsJson, SetValuesOverrideTheDefaults) {
    const SettingsInEffect defaults = settings_in_effect(Settings{});
    // With nothing set, the result must equal the member initializers of SettingsInEffect, the
    // single source of the defaults.
    EXPECT_EQ(defaults, SettingsInEffect{});
    // The booleans are negated from the defaults, so they still differ if a default changes. The 7
    // lies within 1 to 365 and survives the clamp. storage_dir is set too, but has no counterpart
    // in the expected result.
    const Settings set{.analytics = !defaults.analytics,
                       .check_updates = !defaults.check_updates,
                       .storage_dir = "/data",
                       .retention_days = 7,
                       .background = !defaults.background,
                       .quiet = !defaults.quiet,
                       .autostart_sources = !defaults.autostart_sources,
                       .theme = "dark"};
    EXPECT_EQ(settings_in_effect(set), (SettingsInEffect{.analytics = !defaults.analytics,
                                                         .check_updates = !defaults.check_updates,
                                                         .retention_days = 7,
                                                         .background = !defaults.background,
                                                         .quiet = !defaults.quiet,
                                                         .autostart_sources = !defaults.autostart_sources,
                                                         .theme = "dark"}));
}

}  // namespace
}  // namespace vistrel
