import { afterEach, describe, expect, it } from 'vitest';
import { FakeBridge, reject } from '../test/fake_bridge';
import { invoke, listen, open_dialog, save_dialog } from './bridge';

afterEach(() => delete window.__VISTREL_BRIDGE__);

describe('bridge', () => {
  it('subscribes with the shell protocol, delivers payloads and ends the subscription once', async () => {
    const b = new FakeBridge().install();
    const seen: unknown[] = [];
    const stop = await listen<{ n: number }>('preview', (e) => seen.push(e.payload));
    expect(b.of('plugin:event|listen')[0].args).toEqual({ event: 'preview', target: { kind: 'Any' }, handler: expect.any(Number) });
    b.emit('preview', { n: 1 });
    b.emit('other', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    stop();
    stop();
    expect(b.of('plugin:event|unlisten').map((c) => c.args)).toEqual([{ event: 'preview', eventId: expect.any(Number) }]);
    b.emit('preview', { n: 3 });
    expect(seen).toEqual([{ n: 1 }]);
  });

  it('forgets the handler when the subscription is refused', async () => {
    const b = new FakeBridge().install().answer('plugin:event|listen', reject('Command plugin:event|listen not allowed by ACL'));
    const forgotten: number[] = [];
    const unregister = b.unregisterCallback.bind(b);
    b.unregisterCallback = (id: number) => { forgotten.push(id); unregister(id); };
    await expect(listen('preview', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(forgotten).toHaveLength(1);
  });

  it('rejects with plain text, also without a bridge', async () => {
    await expect(invoke('app_info')).rejects.toBe('the desktop bridge is not available');
    new FakeBridge().install().answer('start_source', reject('MODELS_REQUIRED'));
    await expect(invoke('start_source', { id: 1 })).rejects.toBe('MODELS_REQUIRED');
    window.__VISTREL_BRIDGE__!.invoke = () => Promise.reject(new Error('script failure'));
    await expect(invoke('app_info')).rejects.toBe('script failure');
  });

  it('passes dialog options and answers the chosen path or null', async () => {
    const b = new FakeBridge({ 'plugin:dialog|open': '/v/a.mp4', 'plugin:dialog|save': null }).install();
    const filters = [{ name: 'Video', extensions: ['mp4', 'mkv'] }];
    expect(await open_dialog({ title: 'Pick a video', multiple: false, filters })).toBe('/v/a.mp4');
    expect(await save_dialog({ defaultPath: 'events.csv' })).toBeNull();
    expect(b.calls.map((c) => [c.command, c.args])).toEqual([
      ['plugin:dialog|open', { options: { title: 'Pick a video', multiple: false, filters } }],
      ['plugin:dialog|save', { options: { defaultPath: 'events.csv' } }],
    ]);
  });
});
