// The assistant's streamed answer in headless Chromium against the real console: 5,000 deltas into
// one answer, each dispatched as a task of its own as event-stream messages are, drawn once per
// animation frame; compared with one render of the finished answer. Also the Markdown pass on 1 MB.
// Goals: the page's work for the whole stream under 5 times one final render; 1 MB of Markdown
// under 200 ms.
// Run: cmake --build <build> --target assistant_stream_web_bench (needs TAVORO_BENCH=ON).
'use strict';

const path = require('node:path');
const { startConsole, launchBrowser, openPage } = require(path.join(__dirname, '..', 'tests', 'web', 'harness.js'));

const DELTAS = Number(process.env.BENCH_DELTAS || 5000);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);

function median(samples) {
  const sorted = samples.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

(async () => {
  const server = await startConsole({ language: 'en', signedIn: true });
  const browser = await launchBrowser();
  try {
    const { page, context } = await openPage(browser);
    await page.goto(server.pageUrl({ tab: 'assistant' }));
    await page.waitForFunction(() => state.assistant.initialized && document.getElementById('asst-chat-messages'));
    const streams = [];
    const finals = [];
    const frames = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const result = await page.evaluate(async (count) => {
        const a = state.assistant;
        a.activeChat = {
          id: 'bench-chat', engine: 'claude-code', permission_mode: 'read-only',
          messages: [{ id: 'u1', role: 'user', content: 'question' }, { id: 'm1', role: 'assistant', status: 'streaming', content: '' }],
        };
        renderAssistantChatMessages({ forceScroll: true });
        let busy = 0;
        let renders = 0;
        const realFrame = window.requestAnimationFrame;
        window.requestAnimationFrame = (cb) => realFrame((ts) => {
          const t = performance.now();
          cb(ts);
          busy += performance.now() - t;
          renders += 1;
        });
        const pieces = ['word ', '**bold** ', '`code` ', '\n- item ', '\n\n## Part\n', 'text, '];
        const channel = new MessageChannel();
        await new Promise((resolve) => {
          let sent = 0;
          channel.port1.onmessage = () => {
            const t = performance.now();
            handleAssistantChatDelta({ chat_id: 'bench-chat', message_id: 'm1', delta: pieces[sent % pieces.length] });
            busy += performance.now() - t;
            sent += 1;
            if (sent < count) channel.port2.postMessage(0);
            else resolve();
          };
          channel.port2.postMessage(0);
        });
        await new Promise((resolve) => realFrame(() => realFrame(resolve)));
        window.requestAnimationFrame = realFrame;
        const t = performance.now();
        renderAssistantChatMessages();
        const final = performance.now() - t;
        return { busy, final, renders };
      }, DELTAS);
      streams.push(result.busy);
      finals.push(result.final);
      frames.push(result.renders);
    }
    const markdown = await page.evaluate(() => {
      const para = 'Some *text* with `code`, **bold** and a [link](https://example.com/x). ';
      const parts = [];
      let size = 0;
      for (let i = 0; size < 1024 * 1024; i += 1) {
        const block = i % 10 === 0 ? '## Heading ' + i : i % 5 === 0 ? '```js\nconst x = ' + i + ';\n```' : i % 3 === 0 ? '- ' + para : para.repeat(4);
        parts.push(block);
        size += block.length + 2;
      }
      const text = parts.join('\n\n');
      const samples = [];
      for (let i = 0; i < 10; i += 1) {
        const t = performance.now();
        renderMarkdown(text);
        samples.push(performance.now() - t);
      }
      samples.sort((x, y) => x - y);
      return { size: text.length, median: samples[5] };
    });
    const f = (x) => x.toFixed(2).padStart(8);
    console.log(`assistant stream, ${DELTAS} deltas, Chromium headless, median of ${ROUNDS}`);
    console.log(`page work for the stream        ${f(median(streams))} ms  (${median(frames)} frames)`);
    console.log(`one final render                ${f(median(finals))} ms`);
    console.log(`ratio                           ${f(median(streams) / median(finals))}     goal < 5`);
    console.log(`Markdown of ${markdown.size} bytes  ${f(markdown.median)} ms  goal < 200 ms`);
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
