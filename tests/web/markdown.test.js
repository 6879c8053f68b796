// The renderer of engine answers and reports, run on the page's own files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./page_context');

const page = loadPage({ search: '?lang=en', files: ['i18n.js', 'app/core.js', 'app/utils.js', 'app/markdown.js'] });
const render = (text) => page.context.renderMarkdown(text);

test('blocks of the known subset', () => {
  const rows = [
    ['', ''],
    ['  \r\n \n', ''],
    ['## Title\n\n- one\n- two', '<h2>Title</h2>\n<ul><li>one</li><li>two</li></ul>'],
    ['first line\r\nsecond line', '<p>first line<br>second line</p>'],
    ['##### five', '<p>##### five</p>'],
    ['---\n***', '<hr>\n<hr>'],
    ['> a\n>b\nc', '<blockquote>a<br>b</blockquote>\n<p>c</p>'],
    ['1. x\n2. y', '<ol><li>x</li><li>y</li></ol>'],
    ['| a | b |\n|---|:-:|\n| 1 | **2** |\n|3|\nafter', '<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td><strong>2</strong></td></tr><tr><td>3</td></tr></tbody></table>\n<p>after</p>'],
    ['| a | b |\n| 1 | 2 |', '<p>| a | b |<br>| 1 | 2 |</p>'],
    ['text\n# head', '<p>text</p>\n<h1>head</h1>'],
    // A table right after a paragraph line ends the paragraph.
    ['Results:\n| a | b |\n|---|---|\n| 1 | 2 |', '<p>Results:</p>\n<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>'],
  ];
  for (const [input, want] of rows) assert.equal(render(input), want, JSON.stringify(input));
});

test('inline formatting', () => {
  const rows = [
    ['**b** and *i* and `*c*`', '<p><strong>b</strong> and <em>i</em> and <code>*c*</code></p>'],
    ['[site](https://example.com/a?b=1&c=2)', '<p><a href="https://example.com/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">site</a></p>'],
    ['[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
    ['[x](data:text/html,hi)', '<p>[x](data:text/html,hi)</p>'],
    ['[x](ftp://host/file)', '<p>[x](ftp://host/file)</p>'],
    // The address is taken before code spans and emphasis; the link text is formatted.
    ['[a](https://x.example/*a*b*)', '<p><a href="https://x.example/*a*b*" target="_blank" rel="noopener noreferrer">a</a></p>'],
    ['[a](https://x.example/`b`/**c**)', '<p><a href="https://x.example/`b`/**c**" target="_blank" rel="noopener noreferrer">a</a></p>'],
    ['*see [a](https://x.example/*)*', '<p><em>see <a href="https://x.example/*" target="_blank" rel="noopener noreferrer">a</a></em></p>'],
    ['[**b** `c`](https://x.example)', '<p><a href="https://x.example" target="_blank" rel="noopener noreferrer"><strong>b</strong> <code>c</code></a></p>'],
    ['`[x](https://x.example/*a*)` *i*', '<p><code>[x](https://x.example/*a*)</code> <em>i</em></p>'],
    ['\u0002' + '0' + '\u0002', '<p>\uFFFD0\uFFFD</p>'],
  ];
  for (const [input, want] of rows) assert.equal(render(input), want, input);
});

test('no HTML of the text gets through', () => {
  const html = render('<script>alert(1)</script>\n- <img src=x onerror=alert(1)>\n```\n<b>\n```\n[a"b](https://x.test/"onmouseover=1)');
  assert.doesNotMatch(html, /<script|<img|<b>/);
  assert.match(html, /&lt;script&gt;alert\(1\)&lt;\/script&gt;/);
  assert.match(html, /<pre><code>&lt;b&gt;<\/code><\/pre>/);
  assert.doesNotMatch(html, /href="[^"]*"onmouseover/);
  // Quotes, headings and table cells are formatted inline too: their markup is text as well.
  const markup = '<img src=x onerror=alert(1)>';
  const rows = [
    ['> ' + markup + '\n> <b>raw</b>', '<blockquote>&lt;img src=x onerror=alert(1)&gt;<br>&lt;b&gt;raw&lt;/b&gt;</blockquote>'],
    ['## ' + markup + ' <iframe src=x></iframe>', '<h2>&lt;img src=x onerror=alert(1)&gt; &lt;iframe src=x&gt;&lt;/iframe&gt;</h2>'],
    ['| ' + markup + ' | <b>h</b> |\n|---|---|\n| <svg onload=alert(1)> | `<i>` |',
      '<table><thead><tr><th>&lt;img src=x onerror=alert(1)&gt;</th><th>&lt;b&gt;h&lt;/b&gt;</th></tr></thead>'
        + '<tbody><tr><td>&lt;svg onload=alert(1)&gt;</td><td><code>&lt;i&gt;</code></td></tr></tbody></table>'],
  ];
  for (const [input, want] of rows) assert.equal(render(input), want, input);
});

test('fenced blocks keep their content as written', () => {
  assert.equal(render('```bash\necho *a* **b**\n# not a heading\n```'),
    '<pre><code data-lang="bash">echo *a* **b**\n# not a heading</code></pre>');
  assert.equal(render('before\n```\nx\n```\nafter'), '<p>before</p>\n<pre><code>x</code></pre>\n<p>after</p>');
  // An opener without a closing fence stays text.
  assert.equal(render('```js\n*open*'), '<p>```js<br><em>open</em></p>');
  // A forged placeholder is only text.
  assert.equal(render('\u00000\u0000'), '<p>\uFFFD0\uFFFD</p>');
});

test('a megabyte with a thousand lone fences renders', () => {
  const filler = 'word *x* `y` [z](https://z.test) '.repeat(30);
  const parts = [];
  for (let i = 0; i < 1000; i += 1) parts.push('``` lone fence ' + i, filler);
  let text = parts.join('\n');
  while (text.length < 1024 * 1024) text += '\n' + filler;
  const html = render(text);
  assert.match(html, /``` lone fence 999/);
  assert.ok(html.length > text.length);
});

test('the settled start of a growing text renders as it will in the whole text', () => {
  const settled = (text, from) => page.context.markdownSettledLength(text, from);
  const samples = [
    '# Title\n\nIntro *text*\nsecond line\n\n- a\n- b\n\n| h | i |\n|---|---|\n| 1 | 2 |\n\n> quote\n\ndone',
    'Before\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\nafter the fence\n\n```\nopen fence\n\nstill open',
    '```` x\n\n``` y\n\n```\n\n*a*\n\n1. one\n2. two\n\n---\n\nend',
  ];
  for (const whole of samples) {
    let cut = 0;
    for (let n = 1; n <= whole.length; n += 1) {
      const text = whole.slice(0, n);
      const next = settled(text, cut);
      assert.ok(next >= cut && next <= n);
      cut = next;
      const joined = [render(whole.slice(0, cut)), render(whole.slice(cut))].filter(Boolean).join('\n');
      assert.equal(joined, render(whole), `cut ${cut} of ${JSON.stringify(text)}`);
    }
    assert.ok(cut > 0, 'some of the text settles');
  }
});
