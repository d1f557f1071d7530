// The Events view's pure parts: titles, meta lines and outcome lines of recorded events.

import { unhandled } from './exhaustive';
import { capitalize, count_text } from './words';
import type { ActionOutcome, EventKind, EventRecord } from './records';

export const EVENT_LIMIT = 300;

export interface EventFilter {
  sourceId: number | null;
  day: string;
  label: string;
}

// Empty texts are no condition. The list asks for at most 300 events; the export for the command's cap.
export function filter_args(filter: EventFilter, limit: number | null): Record<string, unknown> {
  const args: Record<string, unknown> = {
    sourceId: filter.sourceId ?? null,
    day: filter.day || null,
    label: filter.label || null,
  };
  if (limit !== null) args.limit = limit;
  return args;
}

// Each kind once, no other: the compiler refuses a list that misses one or names another.
const EVENT_KIND_NAMES = {
  appears: true,
  crossed: true,
  stays: true,
  count: true,
  leaves: true,
  feed_lost: true,
} satisfies Record<EventKind, true>;

export const EVENT_KINDS = Object.keys(EVENT_KIND_NAMES) as EventKind[];

// The kind a stored event's text names, exactly as written; null for any other text.
export function event_kind(text: string | null | undefined): EventKind | null {
  return typeof text === 'string' && Object.hasOwn(EVENT_KIND_NAMES, text) ? (text as EventKind) : null;
}

export function describe_event(e: EventRecord): string {
  const label = e.label ?? '';
  const kind = event_kind(e.kind);
  // A kind this page does not know: the rule's name.
  if (kind === null) return e.ruleName ?? '';
  switch (kind) {
    case 'appears':
      return `${capitalize(label)} spotted`;
    case 'crossed':
      return `${capitalize(label)} crossed the line`;
    case 'stays':
      return `${capitalize(label)} is still there`;
    case 'leaves':
      return `${capitalize(label || 'something')} left`;
    case 'count':
      return `${e.count ?? 0} ${label}`;
    case 'feed_lost':
      return 'Video feed lost';
    default:
      return unhandled(kind, e.ruleName ?? '');
  }
}

export function event_time(e: EventRecord): string {
  return (e.time ?? '').replace('T', ' ');
}

export function event_meta(e: EventRecord): string {
  return `${event_time(e)} · ${e.sourceName ?? ''} · ${e.ruleName ?? ''}${e.throttled ? ' · quiet' : ''}`;
}

// The tail of the detail's first line; each part only when it tells something.
export function event_extras(e: EventRecord): string {
  let out = '';
  const score = e.score ?? 0;
  if (score > 0 && score < 1) out += `· ${Math.round(score * 100)}% sure`;
  if (e.trackId != null && e.trackId !== 0) out += `· thing #${e.trackId}`;
  if ((e.count ?? 0) > 1) out += `· ${e.count} at once`;
  return out;
}

// The event's action results; text that is absent or unreadable gives none.
export function event_outcomes(e: EventRecord): ActionOutcome[] {
  if (!e.actions) return [];
  try {
    const parsed: unknown = JSON.parse(e.actions);
    return Array.isArray(parsed) ? parsed.filter((o) => o !== null && typeof o === 'object') : [];
  } catch {
    return [];
  }
}

// The clip action reports "recording" when the event fires; the stored outcome keeps that word, so
// once the event carries its finished clip the line says so instead.
export function outcome_line(o: ActionOutcome, e?: EventRecord): string {
  const message = o.action === 'clip' && o.ok && o.message === 'recording' && e?.clip ? 'saved' : (o.message ?? '');
  return `${o.ok ? '✓' : '✗'} ${o.action ?? ''}: ${message}`;
}

export function filter_active(filter: EventFilter): boolean {
  return filter.sourceId !== null || filter.day !== '' || filter.label !== '';
}

export function clear_question(days: number): string {
  return days === 0 ? 'Delete every event, snapshot and clip?' : `Delete events older than ${count_text(days, 'day')}?`;
}
