import { describe, expect, it } from 'vitest';
import { agent_description, agent_present, retention_value, settings_shown, settings_with_defaults } from './settings';

describe('settings_shown', () => {
  it('reads unset settings as their documented meaning', () => {
    expect(settings_shown({})).toEqual({
      theme: 'system', background: false, autostartSources: true, quiet: false, retentionDays: 30, checkUpdates: true, analytics: true, customFolder: false,
    });
    expect(settings_shown({ theme: 'dark', autostartSources: false, retentionDays: 7, storageDir: '/data' })).toMatchObject({
      theme: 'dark', autostartSources: false, retentionDays: 7, customFolder: true,
    });
  });
});

describe('retention_value', () => {
  it.each([
    ['30', 30], ['400', 400], [' 7 ', 7], ['1', 1],
    ['', null], ['   ', null], ['0', null], ['2.5', null], ['-3', null], ['1e3', null], ['4294967296', null],
  ])('%j → %j', (text, days) => {
    expect(retention_value(text)).toBe(days);
  });
});

describe('agent access', () => {
  it.each([
    [null, false], [{ exe: null, claudeInstalled: true, claudeConfigured: false, snippet: null }, false],
    [{ exe: '', claudeInstalled: true, claudeConfigured: false, snippet: null }, false],
    [{ exe: '/opt/vistrel-mcp', claudeInstalled: false, claudeConfigured: false, snippet: '{}' }, true],
  ])('%j present: %s', (status, present) => {
    expect(agent_present(status)).toBe(present);
  });

  it.each([
    [true, true, 'Connected. The tools appear in Claude Desktop after a restart.'],
    [true, false, "Adds Velmora Vistrel to Claude Desktop's tool list."],
    [false, false, 'Claude Desktop was not found on this PC; use the config below instead.'],
  ])('installed %s configured %s', (claudeInstalled, claudeConfigured, text) => {
    expect(agent_description({ exe: '/x', claudeInstalled, claudeConfigured, snippet: null })).toBe(text);
  });
});

describe('settings_with_defaults', () => {
  it('turns unset analytics and update checks on and keeps every other key', () => {
    expect(settings_with_defaults({ analytics: null, checkUpdates: null, theme: 'dark', retentionDays: 7 })).toEqual({
      analytics: true, checkUpdates: true, theme: 'dark', retentionDays: 7,
    });
    expect(settings_with_defaults({ analytics: false, checkUpdates: false })).toEqual({ analytics: false, checkUpdates: false });
    expect(settings_with_defaults(null)).toEqual({ analytics: true, checkUpdates: true });
  });
});
