#include "settings/settings.hpp"

#include "json/read.hpp"
#include "json/text_checks.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

#include <algorithm>
#include <tuple>
#include <type_traits>

namespace vistrel {

namespace {

// The one field list of Settings, for its reader, its writers and the key-by-key read of the file.
// Unknown keys are skipped.
auto settings_fields() {
    using json::field;
    return json::record_of<Settings>(
        "Settings", field("analytics", &Settings::analytics), field("checkUpdates", &Settings::check_updates),
        field("storageDir", &Settings::storage_dir, json::optional_of(json::read_nul_free("a path"))),
        field("retentionDays", &Settings::retention_days), field("background", &Settings::background),
        field("quiet", &Settings::quiet), field("autostartSources", &Settings::autostart_sources),
        field("theme", &Settings::theme));
}

template <class M>
SettingsField key_of(M Settings::*member) {
    SettingsField key;
    const auto match = [&](const auto& f) {
        if constexpr (std::is_same_v<decltype(f.member), M Settings::*>) {
            if (f.member == member) key = f.key;
        }
    };
    std::apply([&](const auto&... f) { (match(f), ...); }, settings_fields().fields);
    return key;
}

json::ReadResult<Settings> read_settings(const json::Reader& in) { return settings_fields()(in); }

// A reader that accepts any object and reads nothing: checks that the text is one object.
json::ReadResult<Settings> read_any_object(const json::Reader& in) {
    if (in.kind() != json::Kind::Object) return std::unexpected(in.invalid_type("struct Settings"));
    return Settings{};
}

}  // namespace

std::optional<SettingsField> settings_field_named(std::string_view key) {
    std::optional<SettingsField> found;
    std::apply([&](const auto&... f) { ((f.key == key ? (void)found.emplace(f.key) : (void)0), ...); },
               settings_fields().fields);
    return found;
}

SettingsField settings_field(std::optional<bool> Settings::*member) { return key_of(member); }
SettingsField settings_field(std::optional<std::string> Settings::*member) { return key_of(member); }
SettingsField settings_field(std::optional<std::uint32_t> Settings::*member) { return key_of(member); }

SettingsInEffect settings_in_effect(const Settings& s) {
    const SettingsInEffect defaults;
    return SettingsInEffect{
        .analytics = s.analytics.value_or(defaults.analytics),
        .check_updates = s.check_updates.value_or(defaults.check_updates),
        .retention_days = std::clamp<std::uint32_t>(s.retention_days.value_or(defaults.retention_days), 1, 365),
        .background = s.background.value_or(defaults.background),
        .quiet = s.quiet.value_or(defaults.quiet),
        .autostart_sources = s.autostart_sources.value_or(defaults.autostart_sources),
        .theme = s.theme.value_or(defaults.theme),
    };
}

std::uint32_t effective_retention_days(const Settings& settings) { return settings_in_effect(settings).retention_days; }

std::string serialize_settings(const Settings& settings) {
    std::string out;
    settings_fields().write(out, settings);
    return out;
}

std::string serialize_settings_pretty(const Settings& settings, std::span<const UnreadSetting> kept) {
    // Members in declared key order (a generic object would sort them).
    json::Object members;
    settings_fields().for_each_value(settings, [&](std::string_view key, std::string text) {
        const auto unread = std::ranges::find(kept, key, &UnreadSetting::key);
        if (unread == kept.end()) {
            members.push_back(json::Member{std::string(key), json::Value(json::Raw{std::move(text)})});
            return;
        }
        // A key given twice stays so: which of its values the user meant is not ours to pick.
        for (const std::string& raw : unread->raw) {
            members.push_back(json::Member{std::string(key), json::Value(json::Raw{raw})});
        }
    });
    return json::to_pretty_string(json::Value::object_from_members(std::move(members)));
}

bool same_setting(const Settings& a, const Settings& b, SettingsField key) {
    std::string a_text;
    std::string b_text;
    settings_fields().for_each_value(a, [&](std::string_view k, std::string text) {
        if (k == key) a_text = std::move(text);
    });
    settings_fields().for_each_value(b, [&](std::string_view k, std::string text) {
        if (k == key) b_text = std::move(text);
    });
    return a_text == b_text;
}

std::expected<Settings, std::string> deserialize_settings(json::Input in) { return json::read_input(in, read_settings); }

std::expected<SettingsByKey, std::string> deserialize_settings_by_key(std::string_view text) {
    if (auto object = json::read_text(text, read_any_object); !object) return std::unexpected(object.error());
    SettingsByKey out;
    // The text of each value as it stands, for the keys that do not read.
    const auto raw_of = [&text](std::string_view key) {
        std::vector<std::string> raw;
        auto document = json::parse_document(text);
        if (!document) return raw;
        if (const json::Object* members = document->get_object()) {
            for (const json::Member& member : *members) {
                if (member.key != key) continue;
                raw.emplace_back(text.substr(member.value.begin, member.value.end - member.value.begin));
            }
        }
        return raw;
    };
    // Each field is read on its own, by a record reader of that field alone (the other keys are
    // skipped as unknown), so a bad value costs only its own key.
    const auto take = [&](const auto& field) {
        auto read =
            json::read_text(text, [&field](const json::Reader& in) { return in.record<Settings>("Settings", field); });
        if (read) {
            out.settings.*(field.member) = std::move((*read).*(field.member));
        } else {
            out.problems.push_back(UnreadSetting{field.key, std::move(read.error()), raw_of(field.key)});
        }
    };
    std::apply([&](const auto&... f) { (take(f), ...); }, settings_fields().fields);
    return out;
}

std::expected<Settings, std::string> settings_arg(const json::Value& args, std::string_view command,
                                                  std::string_view key) {
    return json::read_arg(args, command, key, read_settings);
}

}  // namespace vistrel
