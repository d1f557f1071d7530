// Texts and small values the frame shows, as pure functions.

import { media_origin } from './bridge';
import type { ActionOutcome, AppInfo, Pack, Settings, SourceKind, UpdateStatus } from './records';

export const pack_titles: Record<Pack, string> = {
  standard: 'Standard detector',
  extended: 'Extended detector (365 kinds of things)',
  accurate: 'Accurate detector',
  sort: 'Sort mode',
};

export const pack_blurbs: Record<Pack, string> = {
  standard: 'People, vehicles, animals and 80 everyday things, plus the video tools. Needed for everything.',
  extended: '365 kinds of things: bags, boxes, tools, food, safety gear and more. Slower than Standard.',
  accurate: 'Fewer misses and false alarms on the same 80 things. Best with a graphics card.',
  sort: 'Teach the app your own labels from examples (good / bad, full / empty, right / wrong item).',
};

export function pack_title(pack: string): string {
  return (pack_titles as Record<string, string>)[pack] ?? pack;
}

export function frame_url(id: number, seq: number): string {
  return `${media_origin()}/frame/${id}?s=${seq}`;
}

export function file_url(path: string): string {
  return `${media_origin()}/file?p=${encodeURIComponent(path)}`;
}

export function base_name(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.slice(cut + 1);
}

export function percent(x: number): string {
  return `${Math.round(x * 100)}%`;
}

export function capitalize(text: string): string {
  return text.length === 0 ? text : text[0].toUpperCase() + text.slice(1);
}

const URL_END = new Set([' ', '\t', '\n', '\r', '"', "'", '<', '>', '`']);

// "a=1&b&c=" → "a=***&***&c=": every value hidden, the names kept so a message still says what was sent.
function mask_query(query: string): string {
  return query
    .split('&')
    .map((piece) => {
      const eq = piece.indexOf('=');
      if (eq >= 0) return eq + 1 < piece.length ? piece.slice(0, eq + 1) + '***' : piece;
      return piece.length > 0 ? '***' : piece;
    })
    .join('&');
}

// Hides the secrets of every URL in a text, as the program does in its own messages, so stream
// addresses can be shown outside the source editor: the user information ("scheme://user:password@host"
// becomes "scheme://***@host") and every query value ("?user=***&pwd=***"). The user information ends at
// the URL's last "@", which also hides a password holding "/", "?" or "#"; the query starts at the first
// "?" after it and ends at "#".
export function mask_credentials(text: string): string {
  let out = '';
  let pos = 0;
  while (pos < text.length) {
    const sep = text.indexOf('://', pos);
    if (sep < 0) break;
    const start = sep + 3;
    let end = start;
    while (end < text.length && !URL_END.has(text[end])) end++;
    const url = text.slice(start, end);
    const at = url.lastIndexOf('@');
    const user = at > 0 ? '***' : url.slice(0, Math.max(at, 0));
    const rest = at >= 0 ? url.slice(at) : url;
    const q = rest.indexOf('?');
    let shown = rest;
    if (q >= 0) {
      const hash = rest.indexOf('#', q);
      const query = hash >= 0 ? rest.slice(q + 1, hash) : rest.slice(q + 1);
      shown = rest.slice(0, q + 1) + mask_query(query) + (hash >= 0 ? rest.slice(hash) : '');
    }
    out += text.slice(pos, start) + user + shown;
    pos = end;
  }
  return out + text.slice(pos);
}

export function describe_kind(kind: SourceKind): string {
  switch (kind.type) {
    case 'webcam':
      return `Webcam: ${kind.device}`;
    case 'stream':
      return `Stream: ${mask_credentials(kind.url)}`;
    case 'screen':
      return kind.window ? `Window: ${kind.window}` : `Screen ${(kind.monitor ?? 0) + 1}`;
    case 'file':
      return `File: ${base_name(kind.path)}${kind.realtime ? '' : ' (as fast as possible)'}`;
  }
}

// Whole percent of a pack download, never above 100 (a total of 0 counts as 1).
export function download_percent(received: number, total: number): number {
  return Math.min(100, Math.round((100 * received) / Math.max(1, total)));
}

export type Theme = 'light' | 'dark';

export function resolve_theme(setting: string | null | undefined, system_dark: boolean): Theme {
  const theme = setting ?? 'system';
  if (theme === 'system') return system_dark ? 'dark' : 'light';
  return theme === 'dark' ? 'dark' : 'light';
}

// Unset analytics and update checks count as on.
export function settings_with_defaults(answer: Settings | null | undefined): Settings {
  const settings: Settings = { ...(answer ?? {}) };
  settings.analytics ??= true;
  settings.checkUpdates ??= true;
  return settings;
}

// The success messages of the views read neutral; every other notice is an error.
export function notice_is_neutral(text: string): boolean {
  return text.startsWith('Saved') || text.startsWith('Exported') || text.startsWith('Finishing');
}

const LAUNCH_NOTICES: Record<string, string> = {
  MODELS_REQUIRED: 'Download the Standard detector first (Settings).',
  PACK_REQUIRED: 'This source uses a detector that is not downloaded yet (Settings).',
  SORT_PACK_REQUIRED: 'Sort mode needs its model pack (Settings).',
};

export function launch_notice(error: string): string {
  return LAUNCH_NOTICES[error] ?? error;
}

// "1 event", "2 events", "0 events": every count the page writes goes through here.
export function count_text(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

// `failing`: how many of the running sources have a problem; they are not counted as running.
export function running_text(info: AppInfo, failing = 0): string {
  const trouble = failing > 0 ? ` · ${failing} with a problem` : '';
  return `${info.running.length - failing} running${trouble} · ${count_text(info.stats.eventsToday, 'event')} today`;
}

export function kept_text(info: AppInfo): string {
  return `${count_text(info.stats.rules, 'rule')} · ${count_text(info.stats.events, 'event')} kept`;
}

// The update button's label, or null when no button is shown.
export function update_label(status: UpdateStatus | null): string | null {
  if (!status || status.updateAvailable !== true || !status.url) return null;
  return `Update to ${status.latest ?? ''}`;
}

export function test_result_text(results: ActionOutcome[]): string {
  return results.map((r) => `${r.action}: ${r.ok ? 'ok' : 'failed'} (${r.message})`).join('; ');
}

// Begins with "Saved", so the notice line shows it in the neutral tone.
export const STORAGE_RESTART_NOTICE = 'Saved. Sources that are running keep the old folder until they are restarted.';

export function remove_pack_question(pack: string): string {
  return `Remove ${pack_title(pack)} from this PC? It can be downloaded again later.`;
}
