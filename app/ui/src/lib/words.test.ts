import { describe, expect, it } from 'vitest';
import { base_name, capitalize, percent } from './words';

describe('small helpers', () => {
  it.each([
    ['/a/b/c.jpg', 'c.jpg'],
    ['C:\\a\\b.mp4', 'b.mp4'],
    ['mixed/a\\b', 'b'],
    ['plain', 'plain'],
    ['ends/', ''],
  ])('base_name(%j) = %j', (path, name) => expect(base_name(path)).toBe(name));

  it.each([[0.504, '50%'], [0.505, '51%'], [0, '0%'], [1, '100%']])('percent(%d) = %s', (x, text) => expect(percent(x)).toBe(text));

  it.each([['', ''], ['car', 'Car'], ['Car', 'Car'], ['émile', 'Émile']])('capitalize(%j)', (text, out) => expect(capitalize(text)).toBe(out));
});
