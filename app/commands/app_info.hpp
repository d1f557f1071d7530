#pragma once

// The records with which the program commands answer the web interface: the application overview
// (get_app_info) with its store counts and start problems, and a model's labels in groups
// (get_model_labels). Written compact with every key in declared order; never read.

#include "db/store_stats.hpp"
#include "pipeline/payloads.hpp"
#include "settings/settings.hpp"
#include "source/source_config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// Why a source set to start with the program did not start.
struct StartProblem {
    std::int64_t source_id = 0;
    std::string message;
    friend bool operator==(const StartProblem&, const StartProblem&) = default;
};

// A value of settings.json that could not be read: its key, or none when the whole file could not
// be, and why.
struct SettingsProblem {
    std::optional<std::string> key;
    std::string message;
    friend bool operator==(const SettingsProblem&, const SettingsProblem&) = default;
};

// A source's newest phase and its last failure until it starts again, as the page would have heard
// them: a page loaded after the events still shows why a source stopped.
struct SourcePhaseInfo {
    std::int64_t source_id = 0;
    SourcePhase phase;
    std::optional<SourcePhase> failure;
    friend bool operator==(const SourcePhaseInfo&, const SourcePhaseInfo&) = default;
};

struct AppInfo {
    std::vector<SourceRecord> sources;
    std::vector<std::uint64_t> running;
    std::vector<PackEntry> packs;
    std::string models_dir;
    std::string storage_dir;
    std::uint32_t retention_days = SettingsInEffect{}.retention_days;
    StoreStats stats;
    bool quiet = false;
    std::uint64_t cpu_threads = 0;
    std::vector<StartProblem> start_problems;        // JSON "startProblems"
    std::vector<SettingsProblem> settings_problems;  // JSON "settingsProblems"
    std::vector<SourcePhaseInfo> phases;
    friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

struct LabelGroup {
    std::string name;
    std::vector<std::string> labels;
    friend bool operator==(const LabelGroup&, const LabelGroup&) = default;
};

struct LabelList {
    std::vector<std::string> all;
    std::vector<LabelGroup> groups;
    friend bool operator==(const LabelList&, const LabelList&) = default;
};

// Each appends one compact object.
void serialize_app_info(const AppInfo& info, std::string& out);
void serialize_label_list(const LabelList& list, std::string& out);

}  // namespace vistrel
