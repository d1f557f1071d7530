/*
 * Turns the overview and label records into JSON text. Each record type has a function that builds
 * a description pairing every key with a member, and the larger descriptions nest the smaller ones
 * through `list_of`. The public serializers at the end build the outermost description and let it
 * write the record. The order of the `field` calls is the order of the keys in the output, which
 * the tests compare as exact text.
 */
#include "app/commands/app_info.hpp"

#include "json/record.hpp"
#include "json/value.hpp"

namespace vistrel {

namespace {

// Writes a list of records that another module declares, each by its own writer.
template <class Item>
auto writes_each(void (*write)(const Item&, std::string&)) {
    // The function pointer is captured by value because the returned writer is used after this
    // call has ended.
    return json::writes(
        [write](const std::vector<Item>& items, std::string& out) { json::write_list(out, items, write); });
}

// Every phase the pipeline reports serializes; an unknown one reads as null rather than breaking the
// whole answer.
void write_phase(const SourcePhase& phase, std::string& out) {
    // A phase is first made into a JSON value, a step that can fail, whereas the source, pack and
    // store writers used below append to the text directly.
    auto value = serialize_source_phase(phase);
    out += value ? json::to_string(*value) : std::string("null");
}

auto source_phase_info_fields() {
    using json::field;
    using P = SourcePhaseInfo;
    return json::record_of<P>("SourcePhaseInfo", field("sourceId", &P::source_id),
                              field("phase", &P::phase, json::writes(write_phase)),
                              field("failure", &P::failure,
                                    json::writes([](const std::optional<SourcePhase>& failure, std::string& out) {
                                        // The key is written even when there is no failure, so the
                                        // page finds either a phase object or null, never a
                                        // missing key.
                                        if (failure) {
                                            write_phase(*failure, out);
                                        } else {
                                            out += "null";
                                        }
                                    })));
}

auto start_problem_fields() {
    using json::field;
    return json::record_of<StartProblem>("StartProblem", field("sourceId", &StartProblem::source_id),
                                         field("message", &StartProblem::message));
}

auto settings_problem_fields() {
    using json::field;
    // `key` is optional and needs no writer of its own: without a value it comes out as
    // "key":null, which tells the page that the whole file was unreadable.
    return json::record_of<SettingsProblem>("SettingsProblem", field("key", &SettingsProblem::key),
                                            field("message", &SettingsProblem::message));
}

auto app_info_fields() {
    using json::field;
    // Plain numbers, strings and lists of numbers use the default writer for their type. Records
    // from other modules need their writer passed in, and records described in this file go
    // through `list_of`. A new member of `AppInfo` stays out of the JSON until it gets a `field`
    // here.
    return json::record_of<AppInfo>(
        "AppInfo", field("sources", &AppInfo::sources, writes_each(serialize_source_record)),
        field("running", &AppInfo::running),
        field("packs", &AppInfo::packs, writes_each(serialize_pack_entry)),
        field("modelsDir", &AppInfo::models_dir), field("storageDir", &AppInfo::storage_dir),
        field("retentionDays", &AppInfo::retention_days),
        field("stats", &AppInfo::stats, json::writes(serialize_store_stats)), field("quiet", &AppInfo::quiet),
        field("cpuThreads", &AppInfo::cpu_threads),
        field("startProblems", &AppInfo::start_problems, json::list_of(start_problem_fields())),
        field("settingsProblems", &AppInfo::settings_problems, json::list_of(settings_problem_fields())),
        field("phases", &AppInfo::phases, json::list_of(source_phase_info_fields())));
}

auto label_group_fields() {
    using json::field;
    return json::record_of<LabelGroup>("LabelGroup", field("name", &LabelGroup::name),
                                       field("labels", &LabelGroup::labels));
}

auto label_list_fields() {
    using json::field;
    // `all` and `groups` are written as they stand, with no check that a grouped label also occurs
    // in `all`.
    return json::record_of<LabelList>("LabelList", field("all", &LabelList::all),
                                      field("groups", &LabelList::groups, json::list_of(label_group_fields())));
}

}  // namespace

void serialize_app_info(const AppInfo& info, std::string& out) { app_info_fields().write(out, info); }

void serialize_label_list(const LabelList& list, std::string& out) { label_list_fields().write(out, list); }

}  // namespace vistrel
