// Status texts and canvas shapes of the Monitor view, as pure functions.

import { unhandled } from './exhaustive';
import { mask_credentials } from './credentials';
import type { AppInfo, PreviewShape, PreviewStats, Rule, SourcePhase } from './records';

export const ZONE_COLOR = '#ffd166';
export const MASK_COLOR = '#8a97a5';

// The status text of a source from its last phase. The phase decides first; only a "source" phase
// looks at the capture state. Messages may carry stream addresses, so credentials are masked.
export function describe_phase(phase: SourcePhase | undefined | null, running: boolean): string {
  if (!phase) return running ? 'Starting' : 'Stopped';
  switch (phase.phase) {
    case 'loadingModels':
      return 'Loading the models';
    case 'error':
      return `Problem: ${mask_credentials(phase.message)}`;
    case 'stopped':
      if (phase.reason === 'ended') return 'Finished';
      if (phase.reason === 'failed') return 'Stopped after a problem';
      return 'Stopped';
    case 'source': {
      const state = phase.state;
      switch (state.state) {
        case 'connecting':
          return 'Connecting';
        case 'running':
          return `Live ${state.width}x${state.height}`;
        case 'ended':
          return 'Finished';
        case 'reconnecting':
          return `Lost the feed (${mask_credentials(state.message)}); trying again in ${state.retryIn} s`;
        case 'failed':
          return `Could not open: ${mask_credentials(state.message)}`;
        // The capture's own stop has no text of its own: its tag.
        case 'stopped':
          return state.state;
        default:
          return unhandled(state, String((state as { state: unknown }).state));
      }
    }
    default:
      return unhandled(phase, String((phase as { phase: unknown }).phase));
  }
}

// Whether a phase says that the source failed: a pipeline error or a capture that gave up.
export function is_failure(phase: SourcePhase | undefined | null): boolean {
  return phase?.phase === 'error' || (phase?.phase === 'source' && phase.state.state === 'failed');
}

// The status text with the source's last failure: once the source has stopped, the failure that
// stopped it says more than the stop does, until the source starts again.
export function describe_source(phase: SourcePhase | undefined | null, failure: SourcePhase | undefined | null, running: boolean): string {
  if (failure && (!phase || phase.phase === 'stopped')) return describe_phase(failure, running);
  return describe_phase(phase, running);
}

// Whether a source's last preview still shows what is there now. Until the feed runs (models
// loading, connecting) and once it is lost, has ended or failed, the last picture and its boxes are
// stale: the canvas shows none of them.
export function preview_is_current(phase: SourcePhase | undefined | null): boolean {
  if (!phase) return true;
  return phase.phase === 'source' && phase.state.state === 'running';
}

// "· 4.8/s · 35 ms · CPU": follows the status text directly, without a space.
export function rate_text(stats: PreviewStats): string {
  const fps = (stats.analyzeFps ?? 0).toFixed(1);
  const ms = Math.round(stats.detectMs ?? 0);
  return `· ${fps}/s · ${ms} ms · ${stats.processor === 'gpu' ? 'graphics card' : 'CPU'}`;
}

// "Sort counts: good 12 · bad 3", or null when there is nothing to count.
export function sort_counts_text(counts: [string, number][] | null | undefined): string | null {
  if (!counts || counts.length === 0) return null;
  return `Sort counts: ${counts.map(([label, n]) => `${label} ${n}`).join(' · ')}`;
}

export function zone_shapes(rule: Rule | null | undefined): PreviewShape[] {
  const zone = rule?.zone;
  if (!rule || !zone) return [];
  if (zone.type === 'area') {
    return [{ kind: 'area', points: zone.points, color: ZONE_COLOR, label: rule.name || 'area' }];
  }
  if (zone.type === 'line') {
    return [{ kind: 'line', a: zone.a, b: zone.b, direction: zone.direction, color: ZONE_COLOR, label: rule.name || 'line' }];
  }
  return [];
}

// The zones of the source's enabled rules in list order, then its masks.
export function source_shapes(id: number, rules: readonly Rule[], info: AppInfo | null): PreviewShape[] {
  const shapes = rules.filter((r) => r.sourceId === id && r.enabled).flatMap(zone_shapes);
  const masks = info?.sources.find((s) => s.id === id)?.config?.masks ?? [];
  for (const mask of masks) shapes.push({ kind: 'area', points: mask, color: MASK_COLOR, label: 'ignored' });
  return shapes;
}
