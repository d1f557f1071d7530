#include "settings/settings.hpp"

#include "json/read.hpp"
#include "json/text_checks.hpp"
#include "json/write.hpp"

#include <algorithm>
#include <array>

namespace vistrel {

namespace {

constexpr std::array<std::string_view, 8> kSettingsKeys{
    "analytics", "checkUpdates", "storageDir", "retentionDays", "background", "quiet", "autostartSources", "theme",
};

// One settings value as compact JSON text.
std::string value_text(const Settings& s, SettingsField field) {
    std::string out;
    const auto opt_bool = [&out](const std::optional<bool>& v) { out = v ? (*v ? "true" : "false") : "null"; };
    const auto opt_str = [&out](const std::optional<std::string>& v) {
        if (v) {
            json::write_string(out, *v);
        } else {
            out = "null";
        }
    };
    switch (field) {
        case SettingsField::Analytics:
            opt_bool(s.analytics);
            break;
        case SettingsField::CheckUpdates:
            opt_bool(s.check_updates);
            break;
        case SettingsField::StorageDir:
            opt_str(s.storage_dir);
            break;
        case SettingsField::RetentionDays:
            out = s.retention_days ? std::to_string(*s.retention_days) : "null";
            break;
        case SettingsField::Background:
            opt_bool(s.background);
            break;
        case SettingsField::Quiet:
            opt_bool(s.quiet);
            break;
        case SettingsField::AutostartSources:
            opt_bool(s.autostart_sources);
            break;
        case SettingsField::Theme:
            opt_str(s.theme);
            break;
    }
    return out;
}

}  // namespace

std::optional<SettingsField> settings_field_index(std::string_view key) {
    const auto* it = std::find(kSettingsKeys.begin(), kSettingsKeys.end(), key);
    if (it == kSettingsKeys.end()) {
        return std::nullopt;
    }
    return static_cast<SettingsField>(it - kSettingsKeys.begin());
}

std::uint32_t effective_retention_days(const Settings& settings) {
    const std::uint32_t days = settings.retention_days.value_or(30);
    return std::clamp<std::uint32_t>(days, 1, 365);
}

std::string serialize_settings(const Settings& settings) {
    std::string out;
    json::ObjectWriter w(out);
    for (std::size_t i = 0; i < kSettingsKeys.size(); ++i) {
        w.write_field_raw(kSettingsKeys[i], value_text(settings, static_cast<SettingsField>(i)));
    }
    w.finish();
    return out;
}

std::string serialize_settings_pretty(const Settings& settings) {
    // Members in declared key order (a generic object would sort them).
    json::Object members;
    for (std::size_t i = 0; i < kSettingsKeys.size(); ++i) {
        members.push_back(json::Member{std::string(kSettingsKeys[i]),
                                       json::Value(json::Raw{value_text(settings, static_cast<SettingsField>(i))})});
    }
    return json::to_pretty_string(json::Value::object_from_members(std::move(members)));
}

namespace {

// The record reader of one field alone: the other keys are skipped as unknown, so only this key's
// value (or its repetition) can fail it.
template <class M, class... Options>
auto one_field_reader(SettingsField f, M Settings::*member, Options... options) {
    return [=](const json::Reader& in) {
        return in.record<Settings>("Settings",
                                   json::field(kSettingsKeys[static_cast<std::size_t>(f)], member, options...));
    };
}

// A reader that accepts any object and reads nothing: checks that the text is one object.
json::ReadResult<Settings> read_any_object(const json::Reader& in) {
    if (in.kind() != json::Kind::Object) return std::unexpected(in.invalid_type("struct Settings"));
    return Settings{};
}

// The keys come from the one list that settings_field_index knows; unknown keys are skipped.
json::ReadResult<Settings> read_settings(const json::Reader& in) {
    using json::field;
    const auto key = [](SettingsField f) { return kSettingsKeys[static_cast<std::size_t>(f)]; };
    return in.record<Settings>("Settings", field(key(SettingsField::Analytics), &Settings::analytics),
                               field(key(SettingsField::CheckUpdates), &Settings::check_updates),
                               field(key(SettingsField::StorageDir), &Settings::storage_dir,
                                     json::optional_of(records::read_nul_free("a path"))),
                               field(key(SettingsField::RetentionDays), &Settings::retention_days),
                               field(key(SettingsField::Background), &Settings::background),
                               field(key(SettingsField::Quiet), &Settings::quiet),
                               field(key(SettingsField::AutostartSources), &Settings::autostart_sources),
                               field(key(SettingsField::Theme), &Settings::theme));
}

}  // namespace

std::expected<Settings, std::string> deserialize_settings(const json::Value& value) {
    return json::read_value(value, read_settings);
}

std::expected<Settings, std::string> deserialize_settings(std::string_view text) {
    return json::read_text(text, read_settings);
}

std::string_view settings_key(SettingsField field) { return kSettingsKeys[static_cast<std::size_t>(field)]; }

std::expected<SettingsByKey, std::string> deserialize_settings_by_key(std::string_view text) {
    if (auto object = json::read_text(text, read_any_object); !object) return std::unexpected(object.error());
    SettingsByKey out;
    // Each field is read on its own, so a bad value costs only its own key.
    const auto take = [&](SettingsField f, auto member, auto reader) {
        auto read = json::read_text(text, reader);
        if (read) {
            out.settings.*member = std::move((*read).*member);
        } else {
            out.problems.emplace_back(f, std::move(read.error()));
        }
    };
    using F = SettingsField;
    take(F::Analytics, &Settings::analytics, one_field_reader(F::Analytics, &Settings::analytics));
    take(F::CheckUpdates, &Settings::check_updates, one_field_reader(F::CheckUpdates, &Settings::check_updates));
    take(F::StorageDir, &Settings::storage_dir,
         one_field_reader(F::StorageDir, &Settings::storage_dir, json::optional_of(records::read_nul_free("a path"))));
    take(F::RetentionDays, &Settings::retention_days,
         one_field_reader(F::RetentionDays, &Settings::retention_days));
    take(F::Background, &Settings::background, one_field_reader(F::Background, &Settings::background));
    take(F::Quiet, &Settings::quiet, one_field_reader(F::Quiet, &Settings::quiet));
    take(F::AutostartSources, &Settings::autostart_sources,
         one_field_reader(F::AutostartSources, &Settings::autostart_sources));
    take(F::Theme, &Settings::theme, one_field_reader(F::Theme, &Settings::theme));
    return out;
}

std::expected<Settings, std::string> settings_arg(const json::Value& args, std::string_view command,
                                                  std::string_view key) {
    return json::read_arg(args, command, key, read_settings);
}

}  // namespace vistrel
