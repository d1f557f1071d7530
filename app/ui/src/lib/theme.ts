// The page's light or dark look from the theme setting.

import { SETTING_DEFAULTS } from './settings';

export type Theme = 'light' | 'dark';

export function resolve_theme(setting: string | null | undefined, system_dark: boolean): Theme {
  const theme = setting ?? SETTING_DEFAULTS.theme;
  if (theme === 'system') return system_dark ? 'dark' : 'light';
  return theme === 'dark' ? 'dark' : 'light';
}
