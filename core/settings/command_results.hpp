#pragma once

// The records with which commands answer the web interface: the application overview with its store
// counts, a model's labels, the update check, Sort labels and examples (the device list lives with the
// devices: devices/device_list.hpp).
// All written compact with every key in declared order; none is read.

#include "source/source_config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// Counts of the event store's tables.
struct StoreStats {
    std::int64_t sources = 0;
    std::int64_t rules = 0;
    std::int64_t events = 0;
    std::int64_t events_today = 0;
    std::int64_t sort_labels = 0;
    std::int64_t sort_examples = 0;
    friend bool operator==(const StoreStats&, const StoreStats&) = default;
};

// Why a source set to start with the program did not start.
struct StartProblem {
    std::int64_t source_id = 0;
    std::string message;
    friend bool operator==(const StartProblem&, const StartProblem&) = default;
};

struct AppInfo {
    std::vector<SourceRecord> sources;
    std::vector<std::uint64_t> running;
    std::vector<PackEntry> packs;
    std::string models_dir;
    std::string storage_dir;
    std::uint32_t retention_days = 30;
    StoreStats stats;
    bool quiet = false;
    std::uint64_t cpu_threads = 0;
    std::vector<StartProblem> start_problems;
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

struct UpdateStatus {
    std::optional<std::string> latest;
    std::optional<std::string> url;
    std::optional<std::string> notes;
    bool update_available = false;
    bool update_required = false;
    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

struct SortLabel {
    std::int64_t id = 0;
    std::string name;
    std::uint64_t examples = 0;
    friend bool operator==(const SortLabel&, const SortLabel&) = default;
};

struct SortExample {
    std::int64_t id = 0;
    std::optional<std::string> thumb;  // full path of the thumbnail JPEG
    friend bool operator==(const SortExample&, const SortExample&) = default;
};

// Each appends one compact object.
void serialize_store_stats(const StoreStats& stats, std::string& out);
void serialize_app_info(const AppInfo& info, std::string& out);
void serialize_label_list(const LabelList& list, std::string& out);
void serialize_update_status(const UpdateStatus& status, std::string& out);
void serialize_sort_label(const SortLabel& label, std::string& out);
void serialize_sort_example(const SortExample& example, std::string& out);
// JSON arrays in the given order ("[]" when empty).
void serialize_sort_labels(const std::vector<SortLabel>& labels, std::string& out);
void serialize_sort_examples(const std::vector<SortExample>& examples, std::string& out);

}  // namespace vistrel
