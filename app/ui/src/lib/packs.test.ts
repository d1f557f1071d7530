import { describe, expect, it } from 'vitest';
import { download_percent } from './packs';

describe('download_percent', () => {
  it.each([
    ['half', 50, 100, 50],
    ['rounds to nearest', 1005, 2000, 50],
    ['rounds half up', 1, 200, 1],
    ['received equals total', 7, 7, 100],
    ['total 0 counts as 1, capped', 5, 0, 100],
    ['total 0, nothing received', 0, 0, 0],
    ['more than total capped', 300, 200, 100],
  ])('%s', (_name, received, total, expected) => {
    expect(download_percent(received, total)).toBe(expected);
  });
});
