// The Settings view's pure parts.

import type { McpStatus, Settings } from './records';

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

// How the controls read settings that are unset.
export function settings_shown(s: Settings): SettingsShown {
  return {
    theme: s.theme ?? 'system',
    background: s.background ?? false,
    autostartSources: s.autostartSources ?? true,
    quiet: s.quiet ?? false,
    retentionDays: s.retentionDays ?? 30,
    checkUpdates: s.checkUpdates ?? true,
    analytics: s.analytics ?? true,
    customFolder: typeof s.storageDir === 'string' && s.storageDir !== '',
  };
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
