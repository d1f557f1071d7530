// Texts of the frame around the views: the header's counts and update button, the side bar's foot.

import type { AppInfo, UpdateStatus } from './records';
import { count_text } from './words';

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
