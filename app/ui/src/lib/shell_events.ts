// Every front-end event the program sends, with its payload. `on` is typed by this map, so a
// handler reads the payload its event carries and a misspelt name is a type error.
// shell_events.test.ts holds the names against the events the program emits.

import type { ActionOutcome, Preview, SourcePhase } from './records';

export interface ShellEvents {
  preview: Preview;
  'source:phase': { sourceId: number; phase: SourcePhase };
  'event:new': { sourceId: number; eventId: number };
  // A clip written sends its source and clip too; stored action results only the event.
  'event:updated': { eventId: number; sourceId?: number; clip?: string | null };
  'model:progress': { pack: string; received: number; total: number };
  'model:done': { pack: string };
  'model:error': { pack: string; message: string };
  'store:trouble': { sourceId: number; error: string | null; waiting: number; dropped: number };
  // Events the store still refuses, lost when the program ends.
  'app:quitting': { unsaved?: number };
  'action:test': { results: ActionOutcome[] };
}

export type ShellEventName = keyof ShellEvents;

// The map's names at run time; the type keeps this list and the map above the same.
export const SHELL_EVENTS = Object.keys({
  preview: 1, 'source:phase': 1, 'event:new': 1, 'event:updated': 1, 'model:progress': 1, 'model:done': 1, 'model:error': 1,
  'store:trouble': 1, 'app:quitting': 1, 'action:test': 1,
} satisfies Record<ShellEventName, 1>) as ShellEventName[];

// One front-end event a state follows, with the handler of its payload.
export type Listener = readonly [event: ShellEventName, handler: (payload: never) => unknown];

export function on<E extends ShellEventName>(event: E, handler: (payload: ShellEvents[E]) => unknown): Listener {
  return [event, handler];
}
