import { describe, expect, it } from 'vitest';
import { resolve_theme } from './theme';

describe('resolve_theme', () => {
  it.each<[string | null | undefined, boolean, string]>([
    [undefined, false, 'light'],
    [undefined, true, 'dark'],
    [null, true, 'dark'],
    ['system', false, 'light'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['Dark', true, 'light'],
    ['solarized', true, 'light'],
  ])('setting %j, system dark %s → %s', (setting, system_dark, theme) => {
    expect(resolve_theme(setting, system_dark)).toBe(theme);
  });
});
