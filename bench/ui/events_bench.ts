// Events list figures in the real engine: the first render of the keyed list (300 and 1,000 rows)
// and a reload that brings one new row at the top. Each figure ends with a forced layout, so the
// rows are in the document and laid out inside the measurement. Results go to document.title.

import { flushSync, mount, unmount } from 'svelte';
import '../../app/ui/src/app.css';
import { App } from '../../app/ui/src/lib/app.svelte';
import type { EventRecord } from '../../app/ui/src/lib/records';
import Events from '../../app/ui/src/views/Events.svelte';

const RUNS = 15;

function event(id: number): EventRecord {
  return {
    id, time: `2026-12-17T10:${String(id % 60).padStart(2, '0')}:00`, sourceName: 'Driveway', ruleName: 'Driveway area', kind: id % 5 ? 'appears' : 'count',
    label: id % 3 ? 'person' : 'car', trackId: id, score: 0.87, count: 1 + (id % 4), snapshot: id % 2 ? `/s/snapshots/${id}.jpg` : null, clip: null, actions: null, throttled: id % 9 === 0,
  };
}

function list(n: number, top: number): EventRecord[] {
  return Array.from({ length: n }, (_, i) => event(top - i));
}

function median(times: number[]): number {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function measure(n: number): { rows: number; first_render_ms: number; reload_one_new_ms: number } {
  const target = document.getElementById('app')!;
  const first: number[] = [];
  const reload: number[] = [];
  for (let run = 0; run < RUNS + 3; run++) {
    const app = new App();
    app.event_list = list(n, n + 1000);
    const t0 = performance.now();
    const view = mount(Events, { target, props: { app } });
    flushSync();
    void target.offsetHeight;
    const t1 = performance.now();
    app.event_list = list(n, n + 1001);
    flushSync();
    void target.offsetHeight;
    const t2 = performance.now();
    if (target.querySelectorAll('.event').length !== n) throw new Error('rows missing');
    unmount(view);
    if (run >= 3) {
      first.push(t1 - t0);
      reload.push(t2 - t1);
    }
  }
  return { rows: n, first_render_ms: Math.round(median(first)), reload_one_new_ms: Math.round(median(reload)) };
}

try {
  document.title = JSON.stringify({ events: [measure(300), measure(1000)] });
} catch (error) {
  document.title = JSON.stringify({ error: String(error) });
}
