/*
 * Lists and edits sort labels and their examples, and passes requests for new examples to running
 * sources. The commands that edit share one path: read the arguments, change the store on a
 * connection that is closed again, then go through refreshed(), which reloads the whole set and
 * gives it to the registered pipelines. The two listing commands stop after serializing their
 * rows. Grabbing an example touches no table here: it looks the source up under the `running` lock
 * and leaves the request with its pipeline. A failing step ends the command with its error text.
 */
#include "app/commands/commands.hpp"

#include "app/state/program_folders.hpp"
#include "db/sort_records.hpp"
#include "db/sort_tables.hpp"
#include "json/read.hpp"
#include "pipeline/pipeline_records.hpp"
#include "platform/trim.hpp"

#include <fmt/format.h>

namespace vistrel::app {

namespace {

// Loads the set first, then hands every registered pipeline its own copy under `running`.
std::expected<void, std::string> refresh_sort_labels(CommandEnv& ctx) {
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    auto set = load_sort_set(*conn);
    if (!set) return std::unexpected(set.error());
    // Locked after the store reads: a failed read leaves the pipelines with the set they had, and
    // nobody waits for `running` while the store works.
    const auto running = ctx.state.running.lock();
    for (auto& [id, source] : running->sources) {
        // An entry may hold a null pointer. Sources with sorting turned off get the set as well;
        // nothing here looks at their config.
        if (source) source->set_sort_set(*set);
    }
    return {};
}

// Runs once the edit is stored. If the reload fails, its error replaces `answer`, but the edit
// stays in the store.
CommandAnswer refreshed(CommandEnv& ctx, CommandAnswer answer) {
    if (auto done = refresh_sort_labels(ctx); !done) return std::unexpected(done.error());
    return answer;
}

}  // namespace

// Both reads must succeed, so no caller gets labels without the vectors read alongside them. A
// start uses this too, for sources with sorting on.
std::expected<SortSet, std::string> load_sort_set(db::StoreConnection& conn) {
    auto labels = db::list_sort_labels(conn);
    if (!labels) return std::unexpected(labels.error().text());
    auto vectors = db::load_example_vectors(conn);
    if (!vectors) return std::unexpected(vectors.error().text());
    return SortSet{std::move(*labels), std::move(*vectors)};
}

CommandAnswer cmd_sort_labels(const json::Value& /*args*/, CommandEnv& ctx) {
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    auto labels = db::list_sort_labels(*conn);
    if (!labels) return std::unexpected(labels.error().text());
    std::string out;
    serialize_sort_labels(*labels, out);
    return out;
}

CommandAnswer cmd_add_sort_label(const json::Value& args, CommandEnv& ctx) {
    auto name = json::read_arg(args, "add_sort_label", "name", json::read_string);
    if (!name) return std::unexpected(name.error());
    // The trimmed text serves the test alone: "  " is refused, while " Cat " goes to the insert
    // with its spaces.
    if (platform::trim_unicode_space(*name).empty()) return std::unexpected(std::string("give the label a name"));
    std::int64_t id = 0;
    {
        // This scope closes the connection before the refresh opens its own.
        auto conn = open_database(ctx.env);
        if (!conn) return std::unexpected(conn.error());
        auto inserted = db::insert_sort_label(*conn, *name);
        if (!inserted) return std::unexpected(inserted.error().text());
        id = *inserted;
    }
    // Counted as soon as the row exists, so a label whose refresh fails is counted too.
    ctx.usage("sort_label_added");
    return refreshed(ctx, fmt::format("{}", id));
}

CommandAnswer cmd_rename_sort_label(const json::Value& args, CommandEnv& ctx) {
    auto id = json::read_arg(args, "rename_sort_label", "id", json::read_i64);
    if (!id) return std::unexpected(id.error());
    auto name = json::read_arg(args, "rename_sort_label", "name", json::read_string);
    if (!name) return std::unexpected(name.error());
    {
        auto conn = open_database(ctx.env);
        if (!conn) return std::unexpected(conn.error());
        if (auto renamed = db::rename_sort_label(*conn, *id, *name); !renamed) {
            return std::unexpected(renamed.error().text());
        }
    }
    return refreshed(ctx, null_answer());
}

CommandAnswer cmd_remove_sort_label(const json::Value& args, CommandEnv& ctx) {
    auto id = json::read_arg(args, "remove_sort_label", "id", json::read_i64);
    if (!id) return std::unexpected(id.error());
    {
        auto conn = open_database(ctx.env);
        if (!conn) return std::unexpected(conn.error());
        auto thumbs = db::delete_sort_label(*conn, *id);
        if (!thumbs) return std::unexpected(thumbs.error().text());
        // The delete names the files it released. They go after it has succeeded, so a failed
        // delete leaves the files in place.
        remove_released_files(ctx, *thumbs);
    }
    return refreshed(ctx, null_answer());
}

CommandAnswer cmd_sort_examples(const json::Value& args, CommandEnv& ctx) {
    auto label_id = json::read_arg(args, "sort_examples", "labelId", json::read_i64);
    if (!label_id) return std::unexpected(label_id.error());
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    auto examples = db::list_sort_examples(*conn, *label_id);
    if (!examples) return std::unexpected(examples.error().text());
    std::string out;
    serialize_sort_examples(*examples, out);
    return out;
}

CommandAnswer cmd_remove_sort_example(const json::Value& args, CommandEnv& ctx) {
    auto id = json::read_arg(args, "remove_sort_example", "id", json::read_i64);
    if (!id) return std::unexpected(id.error());
    {
        auto conn = open_database(ctx.env);
        if (!conn) return std::unexpected(conn.error());
        auto thumb = db::delete_sort_example(*conn, *id);
        if (!thumb) return std::unexpected(thumb.error().text());
        // Two layers: `thumb` tells whether the delete worked, `*thumb` whether it released a
        // file. An id that matches no example releases nothing and still reaches the refresh.
        if (*thumb) remove_released_files(ctx, {**thumb});
    }
    return refreshed(ctx, null_answer());
}

CommandAnswer cmd_grab_example(const json::Value& args, CommandEnv& ctx) {
    auto source_id = json::read_arg(args, "grab_example", "sourceId", json::read_i64);
    if (!source_id) return std::unexpected(source_id.error());
    auto label_id = json::read_arg(args, "grab_example", "labelId", json::read_i64);
    if (!label_id) return std::unexpected(label_id.error());
    auto region = json::read_optional_arg(args, "grab_example", "region", json::array_of<4>(json::read_f32));
    if (!region) return std::unexpected(region.error());
    // Held through the request below: a stop takes entries out under this same lock, so the source
    // cannot vanish between lookup and call.
    const auto running = ctx.state.running.lock();
    auto it = running->sources.find(*source_id);
    if (it == running->sources.end() || !it->second) return std::unexpected(std::string("start the source first"));
    it->second->request_example(ExampleRequest{*label_id, *region});
    ctx.usage("sort_example_added");
    // Answers that the request was handed over, not that an example exists. No refresh is due,
    // since this command changed nothing in the store.
    return null_answer();
}

}  // namespace vistrel::app
