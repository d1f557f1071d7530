#pragma once

// The user's settings (settings.json and the get_settings / set_settings commands). Every field is
// optional; unset is a state of its own, written as null, meaning the program's default.

#include "json/input.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel {

struct Settings {
    // Unset: the default in SettingsInEffect.
    std::optional<bool> analytics;                // telemetry
    std::optional<bool> check_updates;            // the page checks for updates
    std::optional<std::string> storage_dir;       // unset or blank: the default storage folder
    std::optional<std::uint32_t> retention_days;  // days events are kept
    std::optional<bool> background;               // hide instead of close while sources run
    std::optional<bool> quiet;                    // quiet mode
    std::optional<bool> autostart_sources;        // autostart sources
    std::optional<std::string> theme;             // "system", "dark" or "light"; stored unchecked
    friend bool operator==(const Settings&, const Settings&) = default;
};

// A field of Settings, known by its key ("retentionDays"). The key of a member:
// settings_field(&Settings::retention_days).
using SettingsField = std::string_view;
[[nodiscard]] SettingsField settings_field(std::optional<bool> Settings::*member);
[[nodiscard]] SettingsField settings_field(std::optional<std::string> Settings::*member);
[[nodiscard]] SettingsField settings_field(std::optional<std::uint32_t> Settings::*member);

// The field a settings key names (exact, case-sensitive), or none for any other key.
[[nodiscard]] std::optional<SettingsField> settings_field_named(std::string_view key);

// The settings in effect: what each field of Settings means, its default when unset. The one home of
// those defaults in the program; the page's copy is checked against the record samples. The storage
// folder has none here: its default is a folder of the installation (captures_dir).
struct SettingsInEffect {
    bool analytics = true;
    bool check_updates = true;
    std::uint32_t retention_days = 30;  // 0 counts as 1; above 365 as 365
    bool background = false;
    bool quiet = false;
    bool autostart_sources = true;
    std::string theme = "system";  // as stored, unchecked
    friend bool operator==(const SettingsInEffect&, const SettingsInEffect&) = default;
};
[[nodiscard]] SettingsInEffect settings_in_effect(const Settings& settings);

// The retention in effect: settings_in_effect(settings).retention_days.
[[nodiscard]] std::uint32_t effective_retention_days(const Settings& settings);

// Compact text, every key in order, null for unset fields (the get_settings answer).
[[nodiscard]] std::string serialize_settings(const Settings& settings);
// A key of settings.json whose value did not read: the reader's error, and the value's text as it
// stands in the file, once per time the key is given.
struct UnreadSetting {
    SettingsField key;
    std::string error;
    std::vector<std::string> raw;
    friend bool operator==(const UnreadSetting&, const UnreadSetting&) = default;
};

// The same keys and order, indented by two spaces (settings.json). A key listed in `kept` is written
// with its text as it stood in the file instead of the field's value.
[[nodiscard]] std::string serialize_settings_pretty(const Settings& settings, std::span<const UnreadSetting> kept = {});
// Whether two Settings hold the same value under one key.
[[nodiscard]] bool same_setting(const Settings& a, const Settings& b, SettingsField key);

// Value flavour (the set_settings argument) or text flavour (settings.json; the caller turns any
// error into "every field unset").
[[nodiscard]] std::expected<Settings, std::string> deserialize_settings(json::Input in);
// settings.json read key by key: a key whose value does not read (wrong type, given twice) leaves its
// field unset and is listed with its error text and its text in the file; the other keys keep their
// values. Fails, with the reader's text, only when the text is not one JSON object (a syntax error,
// another kind of value, text after the object).
struct SettingsByKey {
    Settings settings;
    std::vector<UnreadSetting> problems;
};
[[nodiscard]] std::expected<SettingsByKey, std::string> deserialize_settings_by_key(std::string_view text);
// The argument "settings" of `set_settings`; the error is the full command error text.
[[nodiscard]] std::expected<Settings, std::string> settings_arg(const json::Value& args,
                                                                std::string_view command = "set_settings",
                                                                std::string_view key = "settings");

}  // namespace vistrel
