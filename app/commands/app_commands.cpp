/*
 * Answers the commands that concern the program as a whole: the onboarding flag, the overview the
 * page loads, the labels a model offers, and quitting. Each body reads its arguments first and
 * returns the first error it meets as text. The two larger answers are gathered into a plain
 * record and then turned into JSON by the serializers of app_info. The overview combines shared
 * state, the database and the settings file, read one after another, so it isn't a snapshot of a
 * single moment.
 */
#include "app/commands/commands.hpp"

#include "app/commands/app_info.hpp"
#include "app/commands/model_packs.hpp"
#include "app/state/program_folders.hpp"
#include "app/state/settings_file.hpp"
#include "db/events_table.hpp"
#include "db/sources_table.hpp"
#include "detect/detector.hpp"
#include "json/read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <thread>

namespace vistrel::app {

namespace {

// Both members only point at their data. That holds for the static table below, whose backing
// arrays live as long as the table itself; a row filled from temporary strings or lists would
// dangle.
struct GroupRow {
    std::string_view name;
    std::initializer_list<std::string_view> labels;
};

// Offered whole when at least one label is a class of the chosen model.
const std::array<GroupRow, 7> kLabelGroups{{
    {"People", {"person"}},
    {"Vehicles",
     {"car", "truck", "bus", "motorcycle", "bicycle", "suv", "van", "pickup truck", "sports car", "heavy truck",
      "fire truck", "ambulance", "machinery vehicle", "scooter", "tricycle", "train", "boat", "ship", "sailboat",
      "airplane", "helicopter"}},
    {"Animals",
     {"dog", "cat", "bird", "horse", "sheep", "cow", "elephant", "bear", "zebra", "giraffe", "deer", "wild bird",
      "duck", "goose", "swan", "chicken", "pigeon", "penguin", "other fish", "goldfish"}},
    {"Bags and packages",
     {"backpack", "handbag", "suitcase", "handbag/satchel", "luggage", "briefcase", "storage box", "basket",
      "barrel/bucket", "trolley", "stroller", "wallet/purse"}},
    {"Phones and screens",
     {"cell phone", "laptop", "tv", "monitor/tv", "tablet", "keyboard", "mouse", "camera", "surveillance camera"}},
    {"Safety",
     {"knife", "gun", "scissors", "cigar/cigarette", "helmet", "mask", "fire extinguisher", "wheelchair", "ladder",
      "hammer"}},
    {"Food and drink",
     {"bottle", "cup", "wine glass", "bowl", "banana", "apple", "sandwich", "orange", "broccoli", "carrot", "hot dog",
      "pizza", "donut", "cake", "bread", "tomato", "egg", "hamburger", "french fries", "ice cream", "dessert",
      "cookies", "pie", "watermelon", "strawberry", "grape", "lemon", "pear", "peach", "mango"}},
}};

}  // namespace

CommandAnswer cmd_onboarded(const json::Value& /*args*/, CommandEnv& ctx) {
    return std::string(is_onboarded(ctx.env) ? "true" : "false");
}

CommandAnswer cmd_set_onboarded(const json::Value& args, CommandEnv& ctx) {
    auto on = json::read_arg(args, "set_onboarded", "on", json::read_bool);
    if (!on) return std::unexpected(on.error());
    if (auto done = set_onboarded_impl(ctx.env, *on); !done) return std::unexpected(done.error());
    return null_answer();
}

CommandAnswer cmd_settings_opened(const json::Value& /*args*/, CommandEnv& ctx) {
    ctx.usage("settings_open");
    return null_answer();
}

// Any failure of the database or of a folder lookup fails the whole answer, so the page gets
// either a full overview or an error text. Trouble with the settings file is different: it becomes
// an entry in `settings_problems` and the rest is still answered.
CommandAnswer cmd_app_info(const json::Value& /*args*/, CommandEnv& ctx) {
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    const Settings settings = ctx.state.settings_copy();
    AppInfo info;
    {
        auto running = ctx.state.running.lock();
        // Pruning comes before the ids are read, so that entries it removes aren't listed as
        // running. The ids and start problems are copied under one lock, which is gone before the
        // slower pack, database and file reads.
        prune_ended(running->sources);
        for (const auto& entry : running->sources) info.running.push_back(static_cast<std::uint64_t>(entry.first));
        for (const auto& [id, message] : running->start_problems) info.start_problems.push_back({id, message});
    }
    // Read after the lock above is released, so a source that stops in between can be listed as
    // running and still show a stopped phase.
    for (auto& [id, record] : ctx.state.sink->phases()) {
        info.phases.push_back({id, std::move(record.last), std::move(record.failure)});
    }
    info.packs = list_packs(ctx.env, kAllPacks);
    auto sources = db::list_source_rows(*conn);
    if (!sources) return std::unexpected(sources.error().text());
    info.sources = std::move(*sources);
    auto models = models_dir(ctx.env);
    if (!models) return std::unexpected(models.error());
    info.models_dir = models->string();
    auto storage = captures_dir(ctx.env, settings);
    if (!storage) return std::unexpected(storage.error());
    info.storage_dir = storage->string();
    const SettingsInEffect in_effect = settings_in_effect(settings);
    info.retention_days = in_effect.retention_days;
    auto stats = db::event_stats(*conn);
    if (!stats) return std::unexpected(stats.error().text());
    info.stats = *stats;
    info.quiet = in_effect.quiet;
    info.cpu_threads = ctx.cpu_count();
    // Read afresh, as get_settings does, so that the page tells what a save would keep.
    const SettingsFileRead file = read_settings_file(ctx.env);
    if (file.state == SettingsFileRead::State::Unreadable) {
        const auto path = settings_path(ctx.env);
        // An empty key marks a problem with the whole file, while the loop below names the key of
        // each single value. If even the path can't be found, the message starts with an empty
        // name.
        info.settings_problems.push_back(
            {std::nullopt, fmt::format("{} cannot be read ({})", path ? path->string() : "", file.unreadable_reason)});
    }
    for (const UnreadSetting& unread : file.unread)
        info.settings_problems.push_back({std::string(unread.key), unread.error});
    std::string out;
    serialize_app_info(info, out);
    return out;
}

CommandAnswer cmd_list_labels(const json::Value& args, CommandEnv& /*ctx*/) {
    auto model = model_arg(args, "list_labels");
    if (!model) return std::unexpected(model.error());
    const std::vector<std::string> names = class_names(*model);
    // Holds views into `names`, which must therefore stay unchanged for as long as this set is
    // used.
    const std::set<std::string_view> known(names.begin(), names.end());
    LabelList list;
    for (const GroupRow& row : kLabelGroups) {
        // One match is enough to offer every label of the row. A model that knows "car" but no
        // other vehicle still gets all 21 labels of "Vehicles", so a group can name labels that
        // are absent from `all`.
        if (std::none_of(row.labels.begin(), row.labels.end(), [&](std::string_view l) { return known.contains(l); })) {
            continue;
        }
        list.groups.push_back(LabelGroup{std::string(row.name), {row.labels.begin(), row.labels.end()}});
    }
    for (const std::string& name : names) {
        // Keeps the model's own class order and drops unnamed classes and those called "none",
        // which would otherwise be offered as labels.
        if (!name.empty() && name != "none") list.all.push_back(name);
    }
    std::string out;
    serialize_label_list(list, out);
    return out;
}

CommandAnswer cmd_quit_app(const json::Value& /*args*/, CommandEnv& ctx) {
    // The sources are stopped before the shell is told to exit. Without a shell they are still
    // stopped and the answer is the same null.
    stop_all_sources(&ctx.state);
    if (ctx.shell) ctx.shell->exit(0);
    return null_answer();
}

}  // namespace vistrel::app
