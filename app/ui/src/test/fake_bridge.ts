// A stand-in for the desktop shell's bridge: records every call, answers from a table or leaves
// chosen commands pending so a test can settle them in any order, and emits front-end events to
// the handlers the page registered.

import type { ShellBridge } from '../lib/bridge';

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
  settled: boolean;
}

export class Rejection {
  constructor(readonly text: string) {}
}

export const reject = (text: string) => new Rejection(text);

export class FakeBridge implements ShellBridge {
  readonly protocol = 1;
  readonly platform = 'linux';
  readonly vistrelOrigin = 'vistrel://localhost';
  calls: Call[] = [];
  unlistened: string[] = [];
  private answers = new Map<string, Answer>();
  private held = new Set<string>();
  private callbacks = new Map<number, (message: unknown) => void>();
  private subscriptions = new Map<number, { event: string; callback: number }>();
  private next_id = 1;

  constructor(answers: Record<string, Answer> = {}) {
    for (const [command, answer] of Object.entries(answers)) this.answers.set(command, answer);
  }

  // Answers a command from now on (a Rejection makes it fail with that text).
  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    this.held.delete(command);
    return this;
  }

  // Leaves calls of a command pending until the test settles them.
  hold(command: string): this {
    this.held.add(command);
    return this;
  }

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const call: Call = {
        command, args, settled: false,
        resolve: (v) => { call.settled = true; resolve(v); },
        reject: (e) => { call.settled = true; reject(e); },
      };
      this.calls.push(call);
      if (this.held.has(command)) return;
      if (!this.answers.has(command)) {
        if (command === 'plugin:event|listen') return call.resolve(this.subscribe(args));
        if (command === 'plugin:event|unlisten') {
          this.subscriptions.delete(args.eventId as number);
          this.unlistened.push(args.event as string);
          return call.resolve(null);
        }
        return call.reject(`Command ${command} not found`);
      }
      const answer = this.answers.get(command);
      const value = typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
      if (value instanceof Rejection) call.reject(value.text);
      else call.resolve(structuredClone(value));
    });
  }

  transformCallback(callback: (message: unknown) => void): number {
    const id = this.next_id++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  // Answers a held "plugin:event|listen" call (or any held call) by hand.
  settle_listen(call: Call): void {
    call.resolve(this.subscribe(call.args));
  }

  emit(event: string, payload: unknown): void {
    for (const [id, sub] of this.subscriptions) {
      if (sub.event === event) this.callbacks.get(sub.callback)?.({ event, id, payload: structuredClone(payload) });
    }
  }

  listening(): string[] {
    return [...this.subscriptions.values()].map((s) => s.event).sort();
  }

  // Calls of a command, in order, leaving out event subscriptions unless asked.
  of(command: string): Call[] {
    return this.calls.filter((c) => c.command === command);
  }

  commands(): string[] {
    return this.calls.map((c) => c.command).filter((c) => !c.startsWith('plugin:event|'));
  }

  pending(command: string): Call {
    const call = this.calls.find((c) => c.command === command && !c.settled);
    if (!call) throw new Error(`no pending ${command}`);
    return call;
  }

  install(): this {
    (window as Window).__VISTREL_BRIDGE__ = this;
    return this;
  }

  private subscribe(args: Record<string, unknown>): number {
    const id = this.next_id++;
    this.subscriptions.set(id, { event: args.event as string, callback: args.handler as number });
    return id;
  }
}

// Lets every queued promise reaction and timer-free chain run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}
