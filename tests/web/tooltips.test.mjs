// Where the page's tooltip box goes beside its control: the side of choice while it fits, else
// the opposite side, slid along the control to stay inside the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const { place } = loadScripts(['js/core/engine-context.js', 'js/ui/tooltips.js']).KSV_tooltips;
const VIEW = { width: 1024, height: 640 };
const rect = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height });

test('the box keeps its side while it fits, flips when it does not, and slides inside the window', () => {
  const cases = [
    // [case, anchor, box, options, expected]
    ['below, from the anchor\'s start', rect(630, 300, 320, 15), { width: 240, height: 45 }, { side: 'bottom', gap: 4, align: 'start' },
      { left: 630, top: 319, side: 'bottom' }],
    ['no room below: above', rect(630, 590, 320, 15), { width: 240, height: 45 }, { side: 'bottom', gap: 4, align: 'start' },
      { left: 630, top: 541, side: 'top' }],
    ['right of a sidebar tool, centred on it', rect(7, 408, 34, 34), { width: 76, height: 26 }, { side: 'right', gap: 8 },
      { left: 49, top: 412, side: 'right' }],
    ['no room on the right: on the left', rect(980, 300, 34, 34), { width: 76, height: 26 }, { side: 'right', gap: 8 },
      { left: 896, top: 304, side: 'left' }],
    ['centred under a button at the right edge: slid left', rect(985, 562, 28, 28), { width: 52, height: 26 }, { side: 'bottom', gap: 6 },
      { left: 964, top: 596, side: 'bottom' }],
    ['centred under a button at the left edge: slid right', rect(2, 100, 20, 20), { width: 80, height: 26 }, { side: 'bottom', gap: 6 },
      { left: 8, top: 126, side: 'bottom' }],
    ['a start-aligned box wider than the room on the right: slid left', rect(900, 100, 100, 15), { width: 240, height: 45 }, { side: 'bottom', gap: 4, align: 'start' },
      { left: 776, top: 119, side: 'bottom' }],
    ['a tool near the window\'s bottom: kept above the edge', rect(7, 620, 34, 34), { width: 76, height: 26 }, { side: 'right', gap: 8 },
      { left: 49, top: 606, side: 'right' }],
    ['room on neither side: the roomier one, inside the window', rect(100, 250, 300, 150), { width: 240, height: 260 }, { side: 'bottom', gap: 4 },
      { left: 130, top: 8, side: 'top' }],
    ['taller than the window: from the top edge', rect(100, 300, 40, 20), { width: 200, height: 700 }, { side: 'right', gap: 8 },
      { left: 148, top: 8, side: 'right' }],
  ];
  for (const [name, anchor, box, options, expected] of cases) {
    const got = plain(place(anchor, box, VIEW, options));
    assert.deepEqual(got, expected, name);
    const inside = got.left >= 8 && got.top >= 8 && got.left + box.width <= VIEW.width - 8;
    if (box.height <= VIEW.height - 16) assert.ok(inside && got.top + box.height <= VIEW.height - 8, `${name}: inside the window`);
  }
});
