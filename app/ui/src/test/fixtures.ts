// Records the page's tests start from.

import type { AppInfo } from '../lib/records';

// Two sources, the first running; the standard pack installed.
export function make_info(over: Partial<AppInfo> = {}): AppInfo {
  return {
    sources: [
      { id: 1, name: 'Yard', kind: { type: 'file', path: '/v/yard.mp4', realtime: true }, config: {} },
      { id: 2, name: 'Gate', kind: { type: 'webcam', device: 'cam' }, config: {} },
    ],
    running: [1],
    packs: [
      { pack: 'standard', installed: true, mb: 41 },
      { pack: 'extended', installed: false, mb: 79 },
      { pack: 'accurate', installed: false, mb: 125 },
      { pack: 'sort', installed: false, mb: 88 },
    ],
    quiet: false,
    stats: { rules: 1, events: 10, eventsToday: 2 },
    ...over,
  };
}
