import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { flatten, isAttrs, parseSelector } from '../src/selector.ts';
import { placeDropdown, placeMenu, placeTooltip } from '../src/widgets/place.ts';

describe('element sel', () => {
  const cases: [string, { tag: string; id: string; classes: string[] }][] = [
    ['', { tag: 'div', id: '', classes: [] }],
    ['button.btn.btn-primary', { tag: 'button', id: '', classes: ['btn', 'btn-primary'] }],
    ['.row', { tag: 'div', id: '', classes: ['row'] }],
    ['input.input#add-url', { tag: 'input', id: 'add-url', classes: ['input'] }],
    ['#app.a.b', { tag: 'div', id: 'app', classes: ['a', 'b'] }],
    ['linearGradient', { tag: 'linearGradient', id: '', classes: [] }],
  ];
  for (const [sel, want] of cases) test(JSON.stringify(sel), () => assert.deepEqual(parseSelector(sel), want));

  test('only plain records are attributes; children flatten without missing or false ones', () => {
    assert.equal(isAttrs({ a: 1 }), true);
    assert.equal(isAttrs(Object.create(null)), true);
    assert.equal(isAttrs([1]), false);
    assert.equal(isAttrs('text'), false);
    assert.equal(isAttrs(new Date()), false);
    assert.deepEqual(flatten(['a', [null, ['b', false, 0]], undefined]), ['a', 'b', 0]);
  });
});

describe('floating placement', () => {
  const win = { width: 800, height: 600 };
  test('a context menu near the bottom right corner opens up and to the left, inside the window', () => {
    assert.deepEqual(placeMenu(790, 590, { width: 200, height: 150 }, win), { left: 590, top: 440 });
    assert.deepEqual(placeMenu(100, 100, { width: 200, height: 150 }, win), { left: 100, top: 100 });
    assert.deepEqual(placeMenu(50, 50, { width: 900, height: 700 }, win), { left: 4, top: 4 });
  });
  test('a drop-down menu opens under its button, or moved left and above near the edges', () => {
    const button = { left: 700, top: 560, right: 780, bottom: 586 };
    assert.deepEqual(placeDropdown({ left: 10, top: 10, right: 90, bottom: 36 }, { width: 150, height: 100 }, win), { left: 10, top: 40 });
    assert.deepEqual(placeDropdown(button, { width: 150, height: 100 }, win), { left: 646, top: 456 });
  });
  test('the tooltip sits 14 px off the point, flips near the edges, and keeps 4 px from the top left', () => {
    assert.deepEqual(placeTooltip(100, 100, { width: 120, height: 30 }, win), { left: 114, top: 114 });
    assert.deepEqual(placeTooltip(750, 590, { width: 120, height: 30 }, win), { left: 616, top: 546 });
    assert.deepEqual(placeTooltip(20, 580, { width: 790, height: 30 }, win), { left: 4, top: 536 });
  });
});
