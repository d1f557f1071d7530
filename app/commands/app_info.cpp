#include "app/commands/app_info.hpp"

#include "json/write.hpp"

namespace vistrel {

namespace {

// Every phase the pipeline reports serializes; an unknown one reads as null rather than breaking the
// whole answer.
std::string phase_json(const SourcePhase& phase) {
    auto value = serialize_source_phase(phase);
    return value ? json::to_string(*value) : std::string("null");
}

}  // namespace

void serialize_app_info(const AppInfo& info, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_list("sources", info.sources, serialize_source_record);
    w.write_field_list("running", info.running,
                       [](std::uint64_t id, std::string& text) { text += std::to_string(id); });
    w.write_field_list("packs", info.packs, serialize_pack_entry);
    w.write_field_str("modelsDir", info.models_dir);
    w.write_field_str("storageDir", info.storage_dir);
    w.write_field_u32("retentionDays", info.retention_days);
    std::string stats;
    serialize_store_stats(info.stats, stats);
    w.write_field_raw("stats", stats);
    w.write_field_bool("quiet", info.quiet);
    w.write_field_u64("cpuThreads", info.cpu_threads);
    w.write_field_list("startProblems", info.start_problems, [](const StartProblem& problem, std::string& text) {
        json::ObjectWriter p(text);
        p.write_field_i64("sourceId", problem.source_id);
        p.write_field_str("message", problem.message);
        p.finish();
    });
    w.write_field_list("phases", info.phases, [](const SourcePhaseInfo& entry, std::string& text) {
        json::ObjectWriter p(text);
        p.write_field_i64("sourceId", entry.source_id);
        p.write_field_raw("phase", phase_json(entry.phase));
        p.write_field_raw("failure", entry.failure ? phase_json(*entry.failure) : std::string("null"));
        p.finish();
    });
    w.finish();
}

void serialize_label_list(const LabelList& list, std::string& out) {
    json::ObjectWriter w(out);
    w.write_field_string_list("all", list.all);
    w.write_field_list("groups", list.groups, [](const LabelGroup& group, std::string& text) {
        json::ObjectWriter g(text);
        g.write_field_str("name", group.name);
        g.write_field_string_list("labels", group.labels);
        g.finish();
    });
    w.finish();
}

}  // namespace vistrel
