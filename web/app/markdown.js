'use strict';
// The small Markdown renderer of engine answers and reports: a fixed subset, everything else escaped,
// no HTML of the text let through, links only to http(s) addresses.

const MD_FENCE = '```';
// Placeholders use control characters that the input loses first, so a text cannot forge one.
const MD_BLOCK_MARK = '\u0000';
const MD_CODE_MARK = '\u0001';
const MD_ADDRESS_MARK = '\u0002';

// Fenced blocks in one pass of indexOf: a pattern with a lazy body would rescan the rest of the text
// for every opener that has no closing fence.
function extractFencedBlocks(text) {
  const blocks = [];
  let unclosed = false;
  let out = '';
  let copied = 0;
  let from = 0;
  for (;;) {
    const open = text.indexOf(MD_FENCE, from);
    if (open < 0) break;
    let at = open + MD_FENCE.length;
    while (at < text.length && /[A-Za-z0-9_-]/.test(text[at])) at += 1;
    if (text[at] !== '\n') {
      from = open + 1;
      continue;
    }
    const close = text.indexOf(MD_FENCE, at + 1);
    // Without a closing fence here no later opener can have one either.
    if (close < 0) {
      unclosed = true;
      break;
    }
    const lang = text.slice(open + MD_FENCE.length, at);
    const code = text.slice(at + 1, close).replace(/\n$/, '');
    const langAttr = lang ? ` data-lang="${escapeHtml(lang)}"` : '';
    blocks.push(`<pre><code${langAttr}>${escapeHtml(code)}</code></pre>`);
    out += text.slice(copied, open) + '\n' + MD_BLOCK_MARK + (blocks.length - 1) + MD_BLOCK_MARK + '\n';
    copied = close + MD_FENCE.length;
    from = copied;
  }
  return { text: out + text.slice(copied), blocks, unclosed };
}

// The length of the start of a growing text that renders the same whatever is appended: it ends at
// a blank line and leaves no fence open. `from` is such a length found before.
function markdownSettledLength(text, from) {
  const start = from || 0;
  const blank = text.lastIndexOf('\n\n');
  if (blank < 0 || blank + 2 <= start) return start;
  return extractFencedBlocks(text.slice(start, blank + 2)).unclosed ? start : blank + 2;
}

// A link's address is taken first, so neither a code span nor emphasis can reach into it; its text
// is formatted like any other. Inside a code span the address is put back as written.
const MD_LINK = /\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/gi;
const MD_LINK_ADDRESS = /\u0002(\d+)\u0002/g;

function renderMarkdownInline(piece) {
  const addresses = [];
  const codes = [];
  const literal = (text) => text.replace(MD_LINK_ADDRESS, (_, n) => `(${addresses[Number(n)]})`);
  let html = escapeHtml(piece).replace(MD_LINK, (_, label, address) => {
    addresses.push(address);
    return `[${label}]${MD_ADDRESS_MARK}${addresses.length - 1}${MD_ADDRESS_MARK}`;
  });
  html = html.replace(/`([^`]+)`/g, (_, code) => {
    codes.push(`<code>${literal(code)}</code>`);
    return MD_CODE_MARK + (codes.length - 1) + MD_CODE_MARK;
  });
  html = html
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*]+)\*/g, '<em>$1</em>')
    .replace(/\[([^\]]+)\]\u0002(\d+)\u0002/g,
      (_, label, n) => `<a href="${addresses[Number(n)]}" target="_blank" rel="noopener noreferrer">${label}</a>`);
  return literal(html).replace(/\u0001(\d+)\u0001/g, (_, n) => codes[Number(n)]);
}

const MD_HEADING = /^(#{1,4})\s+(.+)$/;
const MD_RULE = /^(?:-{3,}|\*{3,})$/;
const MD_BULLET = /^[-*+]\s+(.*)$/;
const MD_NUMBERED = /^\d+\.\s+(.*)$/;
const MD_TABLE_SEPARATOR = /^\s*\|?[\s:-]+\|/;
const MD_BLOCK_LINE = /^\u0000(\d+)\u0000$/;

function startsTable(lines, i) {
  return lines[i].trim().startsWith('|') && i + 1 < lines.length && MD_TABLE_SEPARATOR.test(lines[i + 1]);
}

// Whether line i, which is not blank, ends the paragraph before it.
function startsOtherBlock(lines, i) {
  const trimmed = lines[i].trim();
  return MD_HEADING.test(trimmed) || MD_BULLET.test(trimmed) || MD_NUMBERED.test(trimmed)
    || trimmed.startsWith('>') || MD_RULE.test(trimmed) || MD_BLOCK_LINE.test(trimmed) || startsTable(lines, i);
}

function markdownTableCells(line, tag) {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  return row.split('|').map((cell) => `<${tag}>${renderMarkdownInline(cell.trim())}</${tag}>`).join('');
}

function renderMarkdown(text) {
  const normalized = String(text == null ? '' : text).replace(/\r\n/g, '\n').replace(/[\u0000-\u0002]/g, '\uFFFD');
  if (!normalized.trim()) return '';
  const { text: body, blocks } = extractFencedBlocks(normalized);
  const lines = body.split('\n');
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const trimmed = lines[i].trim();
    const block = MD_BLOCK_LINE.exec(trimmed);
    if (block) {
      out.push(blocks[Number(block[1])]);
      i += 1;
    } else if (!trimmed) {
      i += 1;
    } else if (MD_RULE.test(trimmed)) {
      out.push('<hr>');
      i += 1;
    } else if (MD_HEADING.test(trimmed)) {
      const m = MD_HEADING.exec(trimmed);
      const level = m[1].length;
      out.push(`<h${level}>${renderMarkdownInline(m[2])}</h${level}>`);
      i += 1;
    } else if (trimmed.startsWith('>')) {
      const quoted = [];
      while (i < lines.length && lines[i].trim().startsWith('>')) {
        quoted.push(renderMarkdownInline(lines[i].trim().replace(/^>[ \t]?/, '')));
        i += 1;
      }
      out.push(`<blockquote>${quoted.join('<br>')}</blockquote>`);
    } else if (startsTable(lines, i)) {
      const head = markdownTableCells(trimmed, 'th');
      const rows = [];
      i += 2;
      while (i < lines.length && lines[i].includes('|')) {
        rows.push(`<tr>${markdownTableCells(lines[i], 'td')}</tr>`);
        i += 1;
      }
      out.push(`<table><thead><tr>${head}</tr></thead><tbody>${rows.join('')}</tbody></table>`);
    } else if (MD_BULLET.test(trimmed) || MD_NUMBERED.test(trimmed)) {
      const pattern = MD_BULLET.test(trimmed) ? MD_BULLET : MD_NUMBERED;
      const tag = pattern === MD_BULLET ? 'ul' : 'ol';
      const items = [];
      let m;
      while (i < lines.length && (m = pattern.exec(lines[i].trim()))) {
        items.push(`<li>${renderMarkdownInline(m[1])}</li>`);
        i += 1;
      }
      out.push(`<${tag}>${items.join('')}</${tag}>`);
    } else {
      const para = [renderMarkdownInline(lines[i])];
      i += 1;
      while (i < lines.length) {
        if (!lines[i].trim() || startsOtherBlock(lines, i)) break;
        para.push(renderMarkdownInline(lines[i]));
        i += 1;
      }
      out.push(`<p>${para.join('<br>')}</p>`);
    }
  }
  return out.join('\n');
}
