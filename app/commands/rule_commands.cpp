/*
 * Lists, saves and removes detection rules in the database and keeps running pipelines in step
 * with it. A change is written first; then the affected source's full rule set is read back and
 * swapped into its pipeline, so the database stays the one origin of what is evaluated. A source
 * that is not running needs no swap. Each command opens its own connection, and the reload opens
 * another.
 */
#include "app/commands/commands.hpp"

#include "app/state/program_folders.hpp"
#include "db/sources_table.hpp"
#include "json/read.hpp"
#include "platform/trim.hpp"

#include <fmt/format.h>

namespace vistrel::app {

namespace {

// Hands the stored rules of a running source to its pipeline; nothing when it does not run. Holds
// `running` throughout, so the source can be neither stopped nor restarted meanwhile.
std::expected<void, std::string> reload_source_rules(CommandEnv& ctx, std::int64_t source_id) {
    const auto running = ctx.state.running.lock();
    auto it = running->sources.find(source_id);
    // An entry can exist with an empty pointer; that counts as not running too.
    if (it == running->sources.end() || !it->second) return {};
    std::vector<Rule> rules;
    {
        auto conn = open_database(ctx.env);
        if (!conn) return std::unexpected(conn.error());
        auto loaded = db::load_rules(*conn, source_id);
        if (!loaded) return std::unexpected(loaded.error().text());
        rules = std::move(*loaded);
    }
    it->second->replace_rules(std::move(rules));
    return {};
}

}  // namespace

CommandAnswer cmd_list_rules(const json::Value& args, CommandEnv& ctx) {
    // Without a sourceId the filter stays empty and the rules of all sources are listed.
    auto source_id = json::read_optional_arg(args, "list_rules", "sourceId", json::read_i64);
    if (!source_id) return std::unexpected(source_id.error());
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    auto rules = db::load_rules(*conn, *source_id);
    if (!rules) return std::unexpected(rules.error().text());
    return serialize_rules(*rules);
}

CommandAnswer cmd_save_rule(const json::Value& args, CommandEnv& ctx) {
    auto rule = rule_arg(args, "save_rule");
    if (!rule) return std::unexpected(rule.error());
    // Trimming serves only this check; the rule passed on keeps its name as typed.
    if (platform::trim_unicode_space(rule->name).empty()) return std::unexpected(std::string("give the rule a name"));
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    // The owner has to be looked up before the save overwrites it. An id of 0 or less marks a new
    // rule, which has no earlier owner.
    std::optional<std::int64_t> previous_source;
    if (rule->id > 0) {
        if (auto all = db::load_rules(*conn, std::nullopt)) {
            for (const Rule& stored : *all) {
                if (stored.id == rule->id) previous_source = stored.source_id;
            }
        }
    }
    auto id = db::save_rule_row(*conn, *rule);
    if (!id) return std::unexpected(id.error().text());
    // A rule moved from source 3 to source 5 must also leave the pipeline of 3, which would
    // otherwise go on evaluating it. So 3 is reloaded here and 5 below.
    if (previous_source && *previous_source != rule->source_id) {
        if (auto reloaded = reload_source_rules(ctx, *previous_source); !reloaded) {
            return std::unexpected(reloaded.error());
        }
    }
    // Only new rules are counted, by the tags of their zone and condition; edits are not.
    if (rule->id <= 0) ctx.usage(fmt::format("rule_added_{}_{}", rule->zone.tag(), rule->condition.tag()));
    if (auto reloaded = reload_source_rules(ctx, rule->source_id); !reloaded) return std::unexpected(reloaded.error());
    // The stored id is the answer, as a bare JSON number, so the caller learns the id of a new
    // rule.
    return fmt::format("{}", *id);
}

CommandAnswer cmd_remove_rule(const json::Value& args, CommandEnv& ctx) {
    auto id = json::read_arg(args, "remove_rule", "id", json::read_i64);
    if (!id) return std::unexpected(id.error());
    auto source_id = json::read_arg(args, "remove_rule", "sourceId", json::read_i64);
    if (!source_id) return std::unexpected(source_id.error());
    {
        auto conn = open_database(ctx.env);
        if (!conn) return std::unexpected(conn.error());
        // The source id goes along so that a rule is deleted only under the source the caller
        // named.
        auto removed = db::delete_rule(*conn, *id, *source_id);
        if (!removed) return std::unexpected(removed.error().text());
        // The rule stays with its own source, whose pipeline keeps evaluating it: nothing to reload.
        if (*removed == db::RuleRemoval::OtherSource) {
            return std::unexpected(std::string("that rule belongs to another source"));
        }
    }
    // Reached only after the deletion's connection has closed with its scope; the reload then
    // reads the remaining rules.
    if (auto reloaded = reload_source_rules(ctx, *source_id); !reloaded) return std::unexpected(reloaded.error());
    return null_answer();
}

}  // namespace vistrel::app
