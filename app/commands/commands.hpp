#pragma once

// The command bodies, one file per domain. Each reads its arguments in declared order from the
// invocation's JSON object and answers JSON text or an error's display text.

#include "app/commands/command_context.hpp"
#include "db/store_connection.hpp"
#include "db/event_record.hpp"
#include "sort/sort_classifier.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::app {

using CommandBody = CommandAnswer (*)(const json::Value& args, CommandEnv& ctx);

// app_commands.cpp: onboarded, set_onboarded, settings_opened, app_info, list_labels, quit_app.
CommandAnswer cmd_onboarded(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_set_onboarded(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_settings_opened(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_app_info(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_list_labels(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_quit_app(const json::Value& args, CommandEnv& ctx);

// event_commands.cpp
CommandAnswer cmd_list_events(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_get_event(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_delete_events(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_clear_events(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_export_events_csv(const json::Value& args, CommandEnv& ctx);
// The export file's text: the header line, then one line per event in the given order.
[[nodiscard]] std::string events_csv(const std::vector<EventRecord>& events);

// path_commands.cpp: open_path, reveal_path (only inside the storage or data folder), restart_app.
CommandAnswer cmd_open_path(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_reveal_path(const json::Value& args, CommandEnv& ctx);
// Stops every source, then asks the shell to restart; answers nothing.
void restart_app(CommandEnv& ctx);

// settings_commands.cpp
CommandAnswer cmd_get_settings(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_set_settings(const json::Value& args, CommandEnv& ctx);

// source_commands.cpp
CommandAnswer cmd_list_devices(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_add_source(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_update_source(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_remove_source(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_start_source(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_stop_source(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_snapshot_now(const json::Value& args, CommandEnv& ctx);

// rule_commands.cpp
CommandAnswer cmd_list_rules(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_save_rule(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_remove_rule(const json::Value& args, CommandEnv& ctx);

// sort_commands.cpp
CommandAnswer cmd_sort_labels(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_add_sort_label(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_rename_sort_label(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_remove_sort_label(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_sort_examples(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_remove_sort_example(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_grab_example(const json::Value& args, CommandEnv& ctx);
// Every label with every stored example vector, read on one connection.
[[nodiscard]] std::expected<SortSet, std::string> load_sort_set(db::StoreConnection& conn);

// action_test_command.cpp
CommandAnswer cmd_test_action(const json::Value& args, CommandEnv& ctx);

// pack_commands.cpp: download_pack (answers at once; the download runs on its own thread and reports
// through "model:progress", "model:done", "model:error"), cancel_download, remove_pack.
CommandAnswer cmd_download_pack(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_cancel_download(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_remove_pack(const json::Value& args, CommandEnv& ctx);

// update_commands.cpp: check_updates answers from a thread of its own through `respond` (any thread,
// exactly once); open_update_url opens only https addresses.
void start_check_updates(const std::function<void(CommandAnswer)>& respond);
CommandAnswer cmd_open_update_url(const json::Value& args, CommandEnv& ctx);

// mcp_commands.cpp: mcp_info (never fails), mcp_add_claude, mcp_remove_claude.
CommandAnswer cmd_mcp_info(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_mcp_add_claude(const json::Value& args, CommandEnv& ctx);
CommandAnswer cmd_mcp_remove_claude(const json::Value& args, CommandEnv& ctx);

// Deletes the files a store deletion released, inside the program's folders only (see folders.hpp).
void remove_released_files(CommandEnv& ctx, const std::vector<std::string>& paths);

}  // namespace vistrel::app
