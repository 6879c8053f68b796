// The usage board's date labels of the trend chart, run on the page's own files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./page_context');

test('trend chart labels every k-th date', () => {
  const p = loadPage({ search: '?lang=en', files: ['i18n.js', 'app/core.js', 'app/utils.js', 'app/overview.js'] });
  const labelled = (n) => Array.from({ length: n }, (_, i) => i)
    .filter((i) => i % p.context.trendLabelStep(n) === 0 || i === n - 1);
  assert.deepEqual(labelled(30), [0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 29]);
  assert.deepEqual(labelled(12), [0, 2, 4, 6, 8, 10, 11]);
  assert.deepEqual(labelled(10), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  assert.equal(p.context.trendLabelStep(17), 2);
  assert.equal(p.context.trendLabelStep(16), 2);
  assert.equal(p.context.trendLabelStep(7), 1);
});
