// What the setup wizard shows and does, derived from its download rows.

export interface WizardItem {
  id: string;
  title: string;
  blurb: string;
  size: string;
  installed: boolean;
  downloading: boolean;
  progress: number | null;
  optional: boolean;
}

export interface WizardRow {
  title: string;
  text: string;
}

export interface WizardState {
  busy: boolean;
  missing: WizardItem[];
  complete: boolean;
  active: WizardItem | null;
}

export function wizard_state(items: readonly WizardItem[]): WizardState {
  const required = items.filter((i) => !i.optional);
  return {
    busy: items.some((i) => i.downloading),
    missing: required.filter((i) => !i.installed && !i.downloading),
    complete: required.every((i) => i.installed),
    active: items.find((i) => i.downloading) ?? null,
  };
}

export function progress_text(item: WizardItem): string {
  return item.progress === null ? '…' : `${Math.round(item.progress * 100)}%`;
}

// What the main button does on a step: its label, the pack it starts (if any) and the next step
// (null = finish).
export function main_action(step: number, state: WizardState, app: string): { label: string; download: string | null; next: number | null } {
  if (step === 0) return { label: 'Continue', download: null, next: 1 };
  if (step === 1) {
    if (state.missing.length > 0 && !state.busy) return { label: 'Download and continue', download: state.missing[0].id, next: 2 };
    return { label: 'Continue', download: null, next: 2 };
  }
  return { label: `Open ${app}`, download: null, next: null };
}

// The title of the last step: ready only once every required item is installed; a detector that is
// still downloading leaves the program unable to find anything yet, one whose download failed
// leaves it so until the download is tried again.
export function ready_title(state: WizardState, failed = false): string {
  if (state.complete) return 'You are ready';
  return failed ? 'Not ready yet' : 'Almost ready';
}

// The accent note of the Ready step, or null.
export function ready_note(state: WizardState, app: string): string | null {
  if (state.active) return `Downloading ${state.active.title}: ${progress_text(state.active)}. It keeps going after you close this.`;
  if (!state.complete && state.missing.length > 0) {
    return `${state.missing[0].title} is not downloaded yet. ${app} offers it again when you need it, or from Settings.`;
  }
  return null;
}

// A card starts its pack only when neither it nor any other item is installed or downloading.
export function card_enabled(item: WizardItem, state: WizardState): boolean {
  return !item.installed && !item.downloading && !state.busy;
}
