import { describe, expect, it } from 'vitest';
import { card_enabled, main_action, progress_text, ready_note, wizard_state, type WizardItem } from './wizard';

const item = (id: string, over: Partial<WizardItem> = {}): WizardItem => ({
  id, title: id === 'standard' ? 'Standard detector' : 'Sort mode', blurb: '', size: '170 MB',
  installed: false, downloading: false, progress: null, optional: id !== 'standard', ...over,
});

describe('wizard_state and the main button', () => {
  it.each<[string, WizardItem[], string, string | null, string | null]>([
    ['standard missing, nothing downloading', [item('standard'), item('sort')], 'Download and continue', 'standard',
      'Standard detector is not downloaded yet. Velmora Vistrel offers it again when you need it, or from Settings.'],
    ['standard installed, sort missing: optional never started', [item('standard', { installed: true }), item('sort')], 'Continue', null, null],
    ['sort downloading, standard missing', [item('standard'), item('sort', { downloading: true, progress: 0.504 })], 'Continue', null,
      'Downloading Sort mode: 50%. It keeps going after you close this.'],
    ['standard downloading without progress yet', [item('standard', { downloading: true }), item('sort')], 'Continue', null,
      'Downloading Standard detector: …. It keeps going after you close this.'],
    ['everything installed', [item('standard', { installed: true }), item('sort', { installed: true })], 'Continue', null, null],
  ])('%s', (_name, items, label, download, note) => {
    const state = wizard_state(items);
    expect(main_action(1, state, 'Velmora Vistrel')).toEqual({ label, download, next: 2 });
    expect(ready_note(state, 'Velmora Vistrel')).toBe(note);
  });

  it('labels the other steps', () => {
    const state = wizard_state([item('standard')]);
    expect(main_action(0, state, 'X')).toEqual({ label: 'Continue', download: null, next: 1 });
    expect(main_action(2, state, 'Velmora Vistrel')).toEqual({ label: 'Open Velmora Vistrel', download: null, next: null });
  });

  it.each<[number | null, string]>([[null, '…'], [0, '0%'], [0.504, '50%'], [0.995, '100%'], [1, '100%']])('progress %j reads %s', (p, text) => {
    expect(progress_text(item('standard', { downloading: true, progress: p }))).toBe(text);
  });

  it('enables a card only while nothing downloads and it is neither installed nor downloading', () => {
    const idle = [item('standard'), item('sort', { installed: true })];
    expect(idle.map((i) => card_enabled(i, wizard_state(idle)))).toEqual([true, false]);
    const busy = [item('standard', { downloading: true }), item('sort')];
    expect(busy.map((i) => card_enabled(i, wizard_state(busy)))).toEqual([false, false]);
  });
});
