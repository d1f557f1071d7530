// The Settings view's pure parts.

import type { McpStatus, Settings, SettingsProblem } from './records';

export interface SettingsShown {
  theme: string;
  background: boolean;
  autostartSources: boolean;
  quiet: boolean;
  retentionDays: number;
  checkUpdates: boolean;
  analytics: boolean;
  customFolder: boolean;
}

// What each unset setting means, as the program reads it (its SettingsInEffect; the records_shape
// test holds the two equal). The storage folder has none here: its default is a folder of the
// installation, which the program names in its overview.
export const SETTING_DEFAULTS = {
  theme: 'system',
  background: false,
  autostartSources: true,
  quiet: false,
  retentionDays: 30,
  checkUpdates: true,
  analytics: true,
} as const satisfies { [K in Exclude<keyof Settings, 'storageDir'>]-?: NonNullable<Settings[K]> };

// How the controls read settings that are unset.
export function settings_shown(s: Settings): SettingsShown {
  return {
    theme: s.theme ?? SETTING_DEFAULTS.theme,
    background: s.background ?? SETTING_DEFAULTS.background,
    autostartSources: s.autostartSources ?? SETTING_DEFAULTS.autostartSources,
    quiet: s.quiet ?? SETTING_DEFAULTS.quiet,
    retentionDays: s.retentionDays ?? SETTING_DEFAULTS.retentionDays,
    checkUpdates: s.checkUpdates ?? SETTING_DEFAULTS.checkUpdates,
    analytics: s.analytics ?? SETTING_DEFAULTS.analytics,
    customFolder: typeof s.storageDir === 'string' && s.storageDir !== '',
  };
}

// Unset analytics and update checks take their defaults (on), so that saving the page's copy keeps
// them as the user saw them.
export function settings_with_defaults(answer: Settings | null | undefined): Settings {
  const settings: Settings = { ...(answer ?? {}) };
  settings.analytics ??= SETTING_DEFAULTS.analytics;
  settings.checkUpdates ??= SETTING_DEFAULTS.checkUpdates;
  return settings;
}

export const MAX_RETENTION_DAYS = 4_294_967_295;

// A retention field's text as a number of days, or null when it holds none. An emptied field must not
// become 0: the program reads 0 as one day and would purge the user's events.
export function retention_value(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= MAX_RETENTION_DAYS ? n : null;
}

export function agent_present(status: McpStatus | null): boolean {
  return status !== null && typeof status.exe === 'string' && status.exe !== '';
}

// Registered, but for the server of another build or installation (the program was installed
// elsewhere since): the client would start that one.
export function agent_elsewhere(status: McpStatus): boolean {
  return status.claudeConfigured && status.claudeCurrent === false;
}

export function agent_description(status: McpStatus): string {
  if (agent_elsewhere(status)) {
    const other = status.claudeCommand ? `another copy of the server (${status.claudeCommand})` : 'no server';
    return `Claude Desktop starts ${other}, not this one (${status.exe}). Connect to use this one.`;
  }
  if (status.claudeConfigured) return 'Connected. The tools appear in Claude Desktop after a restart.';
  if (status.claudeInstalled) return "Adds Velmora Vistrel to Claude Desktop's tool list.";
  return 'Claude Desktop was not found on this PC; use the config below instead.';
}

// Each setting by the title of its control, in the order of the view: a notice names what was not
// saved in the words the user sees.
export const SETTING_TITLES: Record<keyof Settings, string> = {
  theme: 'Theme',
  background: 'Keep monitoring when the window is closed',
  autostartSources: 'Start sources marked "start with the app"',
  quiet: 'Quiet mode',
  storageDir: 'Snapshots and clips folder',
  retentionDays: 'Keep events for',
  checkUpdates: 'Automatically check for updates',
  analytics: 'Send anonymous usage statistics',
};

// The settings whose values differ between two copies, in the order of the view.
export function changed_settings(a: Settings, b: Settings): (keyof Settings)[] {
  return (Object.keys(SETTING_TITLES) as (keyof Settings)[]).filter((key) => (a[key] ?? null) !== (b[key] ?? null));
}

// What the Settings view says about values of settings.json it could not read. The program keeps
// each one in the file as it stands until the user sets it; a file that cannot be read at all is not
// saved over.
export function settings_problem_text(problem: SettingsProblem): string {
  if (problem.key === null) return `${problem.message}. Nothing here can be saved until that file is fixed or removed.`;
  const title = SETTING_TITLES[problem.key as keyof Settings] ?? problem.key;
  return `${title} ("${problem.key}") could not be read from settings.json: ${problem.message}. It stays in the file as it is until you set it here.`;
}

// Whether a key's value is unknown: it did not read, or the whole file did not.
export function setting_unread(problems: SettingsProblem[] | undefined, key: keyof Settings): boolean {
  return (problems ?? []).some((p) => p.key === null || p.key === key);
}
