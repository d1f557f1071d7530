// The page's light or dark look from the theme setting.

export type Theme = 'light' | 'dark';

export function resolve_theme(setting: string | null | undefined, system_dark: boolean): Theme {
  const theme = setting ?? 'system';
  if (theme === 'system') return system_dark ? 'dark' : 'light';
  return theme === 'dark' ? 'dark' : 'light';
}
