// Every command the program answers, with its arguments and its answer. `invoke` (bridge.ts) is
// generic over this map, so a misspelt name, a missing argument or a misread answer is a type error.
// commands.test.ts holds the names against the program's own command table.

import type {
  Action, AppInfo, DeviceList, EventRecord, LabelList, McpStatus, Rule, Settings, SortExample, SortLabel, SourceConfig, SourceKind,
  UpdateStatus,
} from './records';

// The list filter as list_events and export_events_csv take it (see events.ts).
export type EventFilterArgs = Record<string, unknown>;

export interface SourceUpdate {
  id: number;
  name: string;
  kind: SourceKind;
  config: SourceConfig;
}

type Command<Args, Answer> = { args: Args; answer: Answer };
type None = Record<string, never>;

// The program's command table.
export interface Commands {
  onboarded: Command<None, boolean>;
  set_onboarded: Command<{ on: boolean }, null>;
  get_settings: Command<None, Settings | null>;
  settings_opened: Command<None, null>;
  set_settings: Command<{ settings: Settings }, null>;
  app_info: Command<None, AppInfo>;
  list_devices: Command<None, DeviceList>;
  list_labels: Command<{ model: string }, LabelList>;
  add_source: Command<Omit<SourceUpdate, 'id'>, number>;
  update_source: Command<SourceUpdate, null>;
  remove_source: Command<{ id: number }, null>;
  start_source: Command<{ id: number }, null>;
  stop_source: Command<{ id: number }, null>;
  snapshot_now: Command<{ id: number }, string>;
  list_rules: Command<{ sourceId: number | null }, Rule[]>;
  save_rule: Command<{ rule: Rule }, number>;
  remove_rule: Command<{ id: number; sourceId: number }, null>;
  test_action: Command<{ action: Action; sourceId: number | null }, null>;
  list_events: Command<{ filter: EventFilterArgs }, EventRecord[]>;
  get_event: Command<{ id: number }, EventRecord | null>;
  delete_events: Command<{ ids: number[] }, null>;
  clear_events: Command<{ days: number }, number>;
  export_events_csv: Command<{ filter: EventFilterArgs; dest: string }, number>;
  sort_labels: Command<None, SortLabel[]>;
  add_sort_label: Command<{ name: string }, number>;
  rename_sort_label: Command<{ id: number; name: string }, null>;
  remove_sort_label: Command<{ id: number }, null>;
  sort_examples: Command<{ labelId: number }, SortExample[]>;
  remove_sort_example: Command<{ id: number }, null>;
  grab_example: Command<{ sourceId: number; labelId: number; region: [number, number, number, number] | null }, null>;
  open_path: Command<{ path: string }, null>;
  reveal_path: Command<{ path: string }, null>;
  quit_app: Command<None, null>;
  download_pack: Command<{ pack: string }, null>;
  cancel_download: Command<None, null>;
  remove_pack: Command<{ pack: string }, null>;
  open_update_url: Command<{ url: string }, null>;
  mcp_info: Command<None, McpStatus>;
  mcp_add_claude: Command<None, null>;
  mcp_remove_claude: Command<None, null>;
  check_updates: Command<None, UpdateStatus>;
  // Answers nothing: the program closes and starts again.
  restart_app: Command<None, never>;
}

// What the window's file choosers take (the dialog commands below).
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  title?: string;
  multiple?: false;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

// The window's own commands (events and dialogs), answered beside the program's table.
export interface WindowCommands {
  'plugin:event|listen': Command<{ event: string; target: { kind: 'Any' }; handler: number }, number>;
  'plugin:event|unlisten': Command<{ event: string; eventId: number }, null>;
  'plugin:dialog|open': Command<{ options: DialogOptions }, string | null>;
  'plugin:dialog|save': Command<{ options: DialogOptions }, string | null>;
}

export type AllCommands = Commands & WindowCommands;
export type CommandName = keyof AllCommands;
export type ArgsOf<C extends CommandName> = AllCommands[C]['args'];
export type AnswerOf<C extends CommandName> = AllCommands[C]['answer'];
// Commands without arguments are called with the name alone.
export type ArgList<C extends CommandName> = ArgsOf<C> extends None ? [args?: None] : [args: ArgsOf<C>];

// The table's names at run time; the type keeps this list and the map above the same.
export const PROGRAM_COMMANDS = Object.keys({
  onboarded: 1, set_onboarded: 1, get_settings: 1, settings_opened: 1, set_settings: 1, app_info: 1, list_devices: 1, list_labels: 1,
  add_source: 1, update_source: 1, remove_source: 1, start_source: 1, stop_source: 1, snapshot_now: 1, list_rules: 1, save_rule: 1,
  remove_rule: 1, test_action: 1, list_events: 1, get_event: 1, delete_events: 1, clear_events: 1, export_events_csv: 1, sort_labels: 1,
  add_sort_label: 1, rename_sort_label: 1, remove_sort_label: 1, sort_examples: 1, remove_sort_example: 1, grab_example: 1, open_path: 1,
  reveal_path: 1, quit_app: 1, download_pack: 1, cancel_download: 1, remove_pack: 1, open_update_url: 1, mcp_info: 1, mcp_add_claude: 1,
  mcp_remove_claude: 1, check_updates: 1, restart_app: 1,
} satisfies Record<keyof Commands, 1>) as (keyof Commands)[];
