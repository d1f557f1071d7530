// The only module that talks to the desktop shell. The shell injects one frozen global,
// `__VISTREL_BRIDGE__`, at document start; everything the page asks of the program goes through the
// four operations below.
//
// Protocol as the shell serves it:
// - invoke(command, args) resolves with the command's JSON answer or rejects with its error as a
//   plain string;
// - transformCallback(fn) registers fn under a numeric id that the shell calls back with
//   {event, id, payload}; unregisterCallback(id) forgets it;
// - events: "plugin:event|listen" {event, target: {kind: "Any"}, handler: callback id} answers an
//   event id, and "plugin:event|unlisten" {event, eventId} ends that subscription;
// - dialogs: "plugin:dialog|open" / "plugin:dialog|save" {options} answer a path, or null when
//   the user cancels;
// - vistrelOrigin: the origin of the program's media scheme (frames and stored files).

import type { AnswerOf, ArgList, CommandName, DialogOptions } from './commands';

export interface ShellBridge {
  readonly protocol?: unknown;
  readonly platform?: string;
  readonly vistrelOrigin?: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

declare global {
  interface Window {
    __VISTREL_BRIDGE__?: ShellBridge;
  }
}

const FALLBACK_MEDIA_ORIGIN = 'vistrel://localhost';

function shell(): ShellBridge {
  const bridge = globalThis.window?.__VISTREL_BRIDGE__;
  if (!bridge) throw 'the desktop bridge is not available';
  return bridge;
}

// The text of a failure, unchanged: commands reject with plain strings.
export function error_text(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// Runs a command; a failure rejects with its text.
export async function invoke<C extends CommandName>(command: C, ...[args]: ArgList<C>): Promise<AnswerOf<C>> {
  try {
    return (await shell().invoke(command, (args ?? {}) as Record<string, unknown>)) as AnswerOf<C>;
  } catch (error) {
    throw error_text(error);
  }
}

// Subscribes to a front-end event. The answer is the function that ends the subscription.
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void> {
  const bridge = shell();
  const callback = bridge.transformCallback((message) => handler(message as ShellEvent<T>));
  let event_id: number;
  try {
    event_id = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callback });
  } catch (error) {
    bridge.unregisterCallback(callback);
    throw error;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    invoke('plugin:event|unlisten', { event, eventId: event_id }).catch(() => {});
    bridge.unregisterCallback(callback);
  };
}

export function open_dialog(options: DialogOptions): Promise<string | null> {
  return invoke('plugin:dialog|open', { options });
}

export function save_dialog(options: DialogOptions): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}

// Origin of the program's media scheme, without a trailing slash.
export function media_origin(): string {
  const origin = globalThis.window?.__VISTREL_BRIDGE__?.vistrelOrigin || FALLBACK_MEDIA_ORIGIN;
  return origin.replace(/\/+$/, '');
}
