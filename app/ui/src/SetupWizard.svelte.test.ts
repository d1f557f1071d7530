import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import SetupWizard from './SetupWizard.svelte';
import type { WizardItem } from './lib/wizard';
import { button, buttons, cleanup, click, render, text } from './test/dom';

const item = (id: string, over: Partial<WizardItem> = {}): WizardItem => ({
  id, title: id === 'standard' ? 'Standard detector' : 'Sort mode', blurb: `${id} blurb`, size: id === 'standard' ? '41 MB' : '88 MB',
  installed: false, downloading: false, progress: null, optional: id !== 'standard', ...over,
});

function wizard(items: WizardItem[], over: Record<string, unknown> = {}) {
  const calls = { download: vi.fn(), cancel: vi.fn(), done: vi.fn() };
  const props = $state({
    app: 'Velmora Vistrel', tagline: 'Tagline.', features: [{ title: 'Watch any feed', text: 'f' }], tips: [{ title: 'Tip', text: 't' }],
    items, checkUpdates: true, analytics: true,
    onDownload: calls.download, onCancel: calls.cancel, onDone: calls.done, ...over,
  });
  const root = render(SetupWizard, props);
  return { root, calls, props };
}

afterEach(cleanup);

describe('SetupWizard', () => {
  it('is a focused dialog over a presentation backdrop, light only for "light"', () => {
    for (const [theme, light] of [['light', true], ['dark', false], [undefined, false], ['sepia', false]] as const) {
      const { root } = wizard([item('standard')], theme === undefined ? {} : { theme });
      const overlay = root.querySelector('.wizard')!;
      expect(overlay.getAttribute('role')).toBe('presentation');
      expect(overlay.classList.contains('light')).toBe(light);
      const panel = root.querySelector('[role="dialog"]')!;
      expect(document.activeElement).toBe(panel);
      cleanup();
    }
  });

  it('walks Welcome → Downloads → Ready; "Download and continue" starts the first missing required pack', () => {
    const { root, calls } = wizard([item('standard'), item('sort')]);
    expect(text(root.querySelector('h2'))).toBe('Welcome to Velmora Vistrel');
    expect(buttons(root).map((b) => b.textContent?.trim())).not.toContain('Back');
    click(button(root, 'Continue'));
    expect(text(root.querySelector('h2'))).toBe('One-time downloads');
    expect(text(root.querySelector('.wizard__cards'))).toContain('41 MB · click to download');
    click(button(root, 'Download and continue'));
    expect(calls.download).toHaveBeenCalledWith('standard');
    expect(text(root.querySelector('h2'))).toBe('Almost ready');
    click(button(root, 'Back'));
    expect(text(root.querySelector('h2'))).toBe('One-time downloads');
  });

  it('says "You are ready" only once the detector is installed', () => {
    // The download callback does nothing here: the detector stays missing, as after a failed download.
    const cases: [string, WizardItem[], string, string | null][] = [
      ['download failed', [item('standard'), item('sort')], 'Almost ready',
        'Standard detector is not downloaded yet. Velmora Vistrel offers it again when you need it, or from Settings.'],
      ['downloading', [item('standard', { downloading: true, progress: 0.2 }), item('sort')], 'Almost ready',
        'Downloading Standard detector: 20%. It keeps going after you close this.'],
      ['installed, optional missing', [item('standard', { installed: true }), item('sort')], 'You are ready', null],
    ];
    for (const [name, items, title, note] of cases) {
      const { root } = wizard(items);
      click(button(root, 'Continue'));
      click(buttons(root).find((b) => b.classList.contains('wizard__main'))!);
      expect(text(root.querySelector('h2')), name).toBe(title);
      expect(root.querySelector('.wizard__note')?.textContent?.trim() ?? null, name).toBe(note);
      cleanup();
    }
  });

  it('shows the download as it goes, disables every card, and Pause cancels', () => {
    const { root, calls, props } = wizard([item('standard'), item('sort')]);
    click(button(root, 'Continue'));
    props.items = [item('standard', { downloading: true, progress: null }), item('sort')];
    flushSync();
    expect(button(root, 'Continue')).toBeTruthy();
    const cards = [...root.querySelectorAll<HTMLButtonElement>('.wizard__card')];
    expect(cards.map((c) => c.disabled)).toEqual([true, true]);
    expect(text(cards[0])).toContain('…');
    props.items = [item('standard', { downloading: true, progress: 0.504 }), item('sort')];
    flushSync();
    expect(text(root.querySelector('.wizard__progress'))).toBe('Standard detector 50% Pause');
    click(cards[1]);
    expect(calls.download).not.toHaveBeenCalled();
    click(button(root, 'Pause'));
    expect(calls.cancel).toHaveBeenCalledOnce();
    click(button(root, 'Continue'));
    expect(text(root.querySelector('.wizard__note'))).toBe('Downloading Standard detector: 50%. It keeps going after you close this.');
  });

  it('starts an optional pack only from its card', () => {
    const { root, calls } = wizard([item('standard', { installed: true }), item('sort')]);
    click(button(root, 'Continue'));
    click(button(root, 'Continue'));
    expect(calls.download).not.toHaveBeenCalled();
    expect(root.querySelector('.wizard__note')).toBeNull();
    click(button(root, 'Back'));
    const cards = [...root.querySelectorAll<HTMLButtonElement>('.wizard__card')];
    expect(text(cards[0])).toContain('Installed');
    expect(cards[0].disabled).toBe(true);
    click(cards[1]);
    expect(calls.download).toHaveBeenCalledWith('sort');
  });

  it('boxes write both settings at once; "Skip setup" and "Open" both finish', () => {
    const { root, calls, props } = wizard([item('standard')]);
    const boxes = [...root.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    expect(boxes.map((b) => b.checked)).toEqual([true, true]);
    click(boxes[1]);
    expect(props.analytics).toBe(false);
    expect(props.checkUpdates).toBe(true);
    click(button(root, 'Skip setup'));
    expect(calls.done).toHaveBeenCalledOnce();
    click(button(root, 'Continue'));
    click(button(root, 'Download and continue'));
    click(button(root, 'Open Velmora Vistrel'));
    expect(calls.done).toHaveBeenCalledTimes(2);
  });

  it('shows outside text as text', () => {
    const { root } = wizard([item('standard', { title: '<img src=x onerror=alert(1)>' })]);
    click(button(root, 'Continue'));
    expect(root.querySelector('img')).toBeNull();
    expect(text(root.querySelector('.wizard__card'))).toContain('<img src=x onerror=alert(1)>');
  });
});
