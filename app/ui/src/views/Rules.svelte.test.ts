import { afterEach, describe, expect, it, vi } from 'vitest';
import { make_info } from '../test/fixtures';
import { button, buttons, cleanup, click, text } from '../test/dom';
import { reject } from '../test/fake_bridge';
import { field, main, open_page, page_bridge, step, type_into } from '../test/page';
import { new_rule_defaults } from '../lib/rules';
import type { Rule } from '../lib/records';

const stored: Rule = {
  ...new_rule_defaults(2), id: 5, name: 'Gate watch', zone: { type: 'line', a: [0.1, 0.2], b: [0.8, 0.2], direction: 'with_arrow' },
  schedule: { startMin: 60, endMin: 120, days: [true, false, true, false, true, false, true] },
  actions: [{ type: 'webhook', url: 'https://h/hook', includeSnapshot: false, headers: [['Authorization', 'Bearer TOPSECRET']] }],
};

async function rules_page(over: Record<string, unknown> = {}) {
  const b = page_bridge({ list_rules: [stored], save_rule: null, remove_rule: null, test_action: null, ...over });
  const p = await open_page();
  p.app.show_view('rules');
  await step();
  return { b, ...p };
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__VISTREL_BRIDGE__;
});

describe('rule list', () => {
  it('shows each rule with its summary, source and action types, and never header values', async () => {
    const { root } = await rules_page({ list_rules: [stored, { ...new_rule_defaults(7), id: 6, name: 'Off', enabled: false, actions: [] }] });
    const rows = [...main(root).querySelectorAll('tbody tr')];
    expect(rows.map((r) => [...r.querySelectorAll('td')].slice(1).map((td) => text(td)))).toEqual([
      ['Gate watchPerson crosses the line · scheduled', 'Gate', 'webhook', 'Edit Delete'],
      ['OffPerson appears', 'source 7', 'none', 'Edit Delete'],
    ]);
    expect(rows[1].classList.contains('off')).toBe(true);
    expect(main(root).textContent).not.toContain('TOPSECRET');
  });

  it.each([
    [make_info(), 'No rules yet. A rule says what to look for, where, and what to do about it.', false],
    [make_info({ sources: [], running: [] }), 'Add a source first.', true],
  ])('without rules says what to do (%#)', async (info, line, disabled) => {
    const { root } = await rules_page({ list_rules: [], app_info: info });
    expect(text(main(root).querySelector('.pad'))).toBe(line);
    expect(button(main(root), 'Add rule').disabled).toBe(disabled);
  });

  it('the switch saves the whole rule inverted and reloads', async () => {
    const { b, root } = await rules_page();
    const sw = main(root).querySelector('input.switch') as HTMLInputElement;
    expect(sw.title).toBe('Enabled');
    sw.click();
    await step();
    expect(b.of('save_rule')[0].args.rule).toEqual({ ...stored, enabled: false });
    expect(b.of('list_rules').length).toBeGreaterThanOrEqual(3);
  });

  it('deleting asks with the name; declining sends nothing', async () => {
    const { b, root } = await rules_page();
    const confirm = vi.fn(() => false);
    vi.stubGlobal('confirm', confirm);
    click(button(main(root), 'Delete'));
    await step();
    expect(confirm).toHaveBeenCalledWith('Delete the rule "Gate watch"?');
    expect(b.of('remove_rule')).toHaveLength(0);
    confirm.mockReturnValue(true);
    click(button(main(root), 'Delete'));
    await step();
    expect(b.of('remove_rule')[0].args).toEqual({ id: 5, sourceId: 2 });
  });
});

describe('rule editor', () => {
  it('a new rule saved without a name gets its summary; the schedule switch off saves null', async () => {
    const { b, root, rules } = await rules_page();
    click(button(main(root), 'Add rule'));
    await step();
    expect(text(main(root).querySelector('.head .name'))).toBe('New rule');
    expect((field(main(root), 'Name').querySelector('input') as HTMLInputElement).placeholder).toBe('Person appears');
    click(button(main(root), 'Crossing a line'));
    expect((field(main(root), 'Name').querySelector('input') as HTMLInputElement).placeholder).toBe('Person crosses the line');
    expect(button(field(main(root), 'When'), 'Crosses').classList.contains('on')).toBe(true);
    const sw = field(main(root), 'Active').querySelector('input.switch') as HTMLInputElement;
    sw.click();
    await step();
    expect([...field(main(root), 'Active').querySelectorAll('input[type="time"]')].map((i) => (i as HTMLInputElement).value)).toEqual(['22:00', '06:00']);
    expect([...field(main(root), 'Active').querySelectorAll('.chip.on')].map((c) => c.textContent)).toEqual(['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);
    sw.click();
    await step();
    type_into(field(main(root), 'Name').querySelector('input')!, '   ');
    click(button(main(root), 'Save'));
    await step();
    expect(b.of('save_rule')[0].args.rule).toEqual({
      ...new_rule_defaults(1), name: 'Person crosses the line', zone: { type: 'line', a: [0.3, 0.5], b: [0.7, 0.5], direction: 'either' },
    });
    expect(rules.edited_rule).toBeNull();
  });

  it('the schedule comes back with its times when switched on again before saving', async () => {
    const { root, rules } = await rules_page();
    await rules.open_rule_editor(rules.rule_list[0]);
    await step();
    const sw = field(main(root), 'Active').querySelector('input.switch') as HTMLInputElement;
    expect(sw.checked).toBe(true);
    sw.click();
    await step();
    sw.click();
    await step();
    expect([...field(main(root), 'Active').querySelectorAll('input[type="time"]')].map((i) => (i as HTMLInputElement).value)).toEqual(['01:00', '02:00']);
    click(button(field(main(root), 'Active'), 'Tue'));
    click(button(field(main(root), 'Active'), 'Mon'));
    expect(rules.edited_rule!.schedule!.days).toEqual([false, true, true, false, true, false, true]);
    expect(button(field(main(root), 'Active'), 'Tue').getAttribute('aria-pressed')).toBe('true');
    type_into(field(main(root), 'Active').querySelector('input[aria-label="From"]') as HTMLInputElement, '', 'change');
    expect(rules.edited_rule!.schedule!.startMin).toBe(0);
  });

  it('edits a copy: the list keeps its record until saved; a refused save keeps the editor and shows the text', async () => {
    const { b, root, app, rules } = await rules_page({ save_rule: reject('database is locked') });
    click(button(main(root), 'Edit'));
    await step();
    click(button(main(root), 'Anywhere'));
    click(button(main(root), 'Stays'));
    type_into(field(main(root), 'When').querySelector('input')!, '90');
    click(button(main(root), 'Stays'));
    expect(rules.edited_rule!.condition).toEqual({ type: 'stays', seconds: 30 });
    expect(rules.rule_list[0].zone.type).toBe('line');
    click(button(main(root), 'Save'));
    await step();
    expect(app.notice).toBe('database is locked');
    expect(rules.edited_rule?.zone).toEqual({ type: 'anywhere' });
    expect(b.of('save_rule')[0].args.rule).toMatchObject({ id: 5, condition: { type: 'stays', seconds: 30 } });
  });

  it.each([['1', 'second'], ['2', 'seconds']])('a stay of %s is counted in %s', async (seconds, unit) => {
    const { root } = await rules_page();
    click(button(main(root), 'Edit'));
    await step();
    click(button(main(root), 'Stays'));
    const input = field(main(root), 'When').querySelector('input')!;
    type_into(input, seconds);
    // The number is the field's value; the words around it are the label's text.
    expect(text(input.parentElement)).toBe(`for at least ${unit}`);
  });

  it.each([
    ['Count', { type: 'count', min: 2 }],
    ['Feed lost', { type: 'feed_lost', seconds: 30 }],
    ['Leaves', { type: 'leaves' }],
  ])('"%s" starts as %j', async (caption, condition) => {
    const { root, rules } = await rules_page();
    click(button(main(root), 'Add rule'));
    await step();
    click(button(main(root), caption));
    expect(rules.edited_rule!.condition).toEqual(condition);
  });

  it('an emptied number sends null; the size boxes convert to fractions', async () => {
    const { root, rules } = await rules_page();
    click(button(main(root), 'Add rule'));
    await step();
    type_into(field(main(root), 'Cooldown').querySelector('input')!, '');
    expect(rules.edited_rule!.cooldownSeconds).toBeNull();
    const [lower, upper] = [...field(main(root), 'Size').querySelectorAll('input')] as HTMLInputElement[];
    expect([lower.value, upper.value]).toEqual(['0', '100']);
    type_into(lower, '2.5');
    type_into(upper, '40');
    expect([rules.edited_rule!.minSize, rules.edited_rule!.maxSize]).toEqual([0.025, 0.4]);
    type_into(upper, '120');
    type_into(lower, '');
    expect([rules.edited_rule!.minSize, rules.edited_rule!.maxSize]).toEqual([0, 0]);
  });

  it('draws an area on the running source: Finish needs three points; the preview shows only this zone', async () => {
    const { b, root, rules } = await rules_page({ list_rules: [] });
    await rules.open_rule_editor(undefined, 1);
    await step();
    click(button(main(root), 'Inside an area'));
    expect(text(field(main(root), 'Where'))).toContain('Click the corners of the area, then Finish.');
    rules.zone_points = [[0.1, 0.1], [0.4, 0.1]];
    await step();
    expect(button(main(root), 'Finish').disabled).toBe(true);
    rules.zone_points = [[0.1, 0.1], [0.4, 0.1], [0.4, 0.4]];
    await step();
    click(button(main(root), 'Finish'));
    expect(rules.edited_rule!.zone).toEqual({ type: 'area', points: [[0.1, 0.1], [0.4, 0.1], [0.4, 0.4]] });
    expect(button(main(root), 'Redraw')).toBeTruthy();
    expect(main(root).querySelector('canvas')).not.toBeNull();
    await rules.save_edited_rule();
    expect((b.of('save_rule')[0].args.rule as Rule).name).toBe('Person appears in the area');
  });

  it('a stopped source offers to start it instead of drawing', async () => {
    const { b, root, rules } = await rules_page();
    await rules.open_rule_editor(undefined, 2);
    await step();
    click(button(main(root), 'Crossing a line'));
    expect(main(root).querySelector('canvas')).toBeNull();
    click(button(main(root), 'Start Gate'));
    await step();
    expect(b.of('start_source')[0].args).toEqual({ id: 2 });
  });

  it('what: group chips add known labels, sort labels appear once the Sort view loaded them', async () => {
    const { root, rules, sort } = await rules_page({ sort_labels: [{ id: 1, name: 'good', examples: 2 }] });
    click(button(main(root), 'Add rule'));
    await step();
    expect(buttons(main(root)).some((x) => x.textContent === 'Sort: good')).toBe(false);
    await sort.reload_sort_labels();
    await step();
    click(button(main(root), 'Sort: good'));
    click(button(main(root), '+ Vehicles'));
    expect(rules.edited_rule!.what).toEqual({ type: 'labels', labels: ['person', 'good', 'car', 'truck', 'bus', 'motorcycle', 'bicycle'] });
    click(button(main(root), 'person ✕'));
    click(button(main(root), 'Anything'));
    expect(rules.edited_rule!.what).toEqual({ type: 'any' });
    click(button(main(root), 'These things'));
    expect(rules.edited_rule!.what).toEqual({ type: 'labels', labels: ['person'] });
  });

  it('actions: a program keeps literal placeholders and splits arguments; the log dialog follows the format', async () => {
    const { b, root, rules } = await rules_page({ 'plugin:dialog|save': '/home/me/log.jsonl' });
    click(button(main(root), 'Add rule'));
    await step();
    click(button(main(root), '+ Program'));
    const args = main(root).querySelector('input[aria-label="Arguments"]') as HTMLInputElement;
    expect(args.value).toBe('{label} {snapshot}');
    expect(text(main(root).querySelector('.actions'))).toContain('Placeholders: {label} {source}');
    type_into(args, '{label}  {snapshot}');
    click(button(main(root), '+ Log file'));
    type_into(main(root).querySelector('select[aria-label="Format"]') as HTMLSelectElement, 'json_lines');
    const browse = buttons(main(root)).filter((x) => x.textContent === 'Browse');
    click(browse[1]);
    await step();
    expect(b.of('plugin:dialog|save')[0].args.options).toEqual({ title: 'Log file', defaultPath: 'vistrel-events.jsonl' });
    const actions = rules.edited_rule!.actions!;
    expect(actions.slice(2)).toEqual([
      { type: 'program', exe: '', args: ['{label}', '{snapshot}'] },
      { type: 'log', path: '/home/me/log.jsonl', format: 'json_lines' },
    ]);
  });

  it('testing sends the source only while it runs and shows "Testing", then the outcomes', async () => {
    const { b, root, rules } = await rules_page();
    await rules.open_rule_editor(undefined, 1);
    await step();
    click(buttons(main(root)).filter((x) => x.textContent === 'Test')[0]);
    expect(text(main(root).querySelector('.actions > .small'))).toBe('Testing');
    await step();
    expect(b.of('test_action')[0].args).toEqual({ action: { type: 'notify' }, sourceId: 1 });
    b.emit('action:test', { results: [{ action: 'notify', ok: false, message: 'no bus' }, { action: 'snapshot', ok: true, message: '/s/1.jpg' }] });
    await step();
    expect(text(main(root).querySelector('.actions > .small'))).toBe('notify: failed (no bus); snapshot: ok (/s/1.jpg)');
    await rules.change_rule_source(2);
    b.answer('test_action', reject('cannot set up the actions'));
    await rules.test_rule_action({ type: 'snapshot' });
    expect(b.of('test_action')[1].args.sourceId).toBeNull();
    expect(rules.test_result).toBe('cannot set up the actions');
  });

  it('the editor survives view switches with its drawing state', async () => {
    const { root, app, rules } = await rules_page();
    await rules.open_rule_editor(undefined, 1);
    click(button(main(root), 'Crossing a line'));
    rules.zone_points = [[0.2, 0.2]];
    app.show_view('monitor');
    await step();
    app.show_view('rules');
    await step();
    expect(rules.zone_edit_mode).toBe('line');
    expect(rules.zone_points).toEqual([[0.2, 0.2]]);
    expect(text(main(root).querySelector('.head .name'))).toBe('New rule');
  });
});
