// Texts of the notice line: which read neutral, what a refused start means, what a new folder means.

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

// Begins with "Saved", so the notice line shows it in the neutral tone.
export const STORAGE_RESTART_NOTICE = 'Saved. Sources that are running keep the old folder until they are restarted.';
