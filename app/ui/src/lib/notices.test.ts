import { describe, expect, it } from 'vitest';
import { launch_notice, notice_is_neutral } from './notices';

describe('notices', () => {
  it.each([
    ['Saved /tmp/a.jpg', true],
    ['Exported 12 events', true],
    ['Finishing clips before quitting…', true],
    ['saved lower case', false],
    ['Not Saved', false],
    ['that source is not running', false],
  ])('%j neutral: %s', (text, neutral) => expect(notice_is_neutral(text)).toBe(neutral));

  it.each([
    ['MODELS_REQUIRED', 'Download the Standard detector first (Settings).'],
    ['PACK_REQUIRED', 'This source uses a detector that is not downloaded yet (Settings).'],
    ['SORT_PACK_REQUIRED', 'Sort mode needs its model pack (Settings).'],
    ['that source no longer exists', 'that source no longer exists'],
    ['models_required', 'models_required'],
  ])('launch error %j', (error, notice) => expect(launch_notice(error)).toBe(notice));
});
