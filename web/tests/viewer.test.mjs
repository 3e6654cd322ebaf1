// Browser tests of the document viewer: the built page, opened from disk in
// headless Chromium, loads documents through its file chooser and is checked
// in the DOM it builds.
//
// Environment (scripts/ci/60-wasm-browser.sh sets it):
//   JW_VIEWER_PAGE  the built page (build/wasm/web/viewer/index.html)
//   JW_FIXTURES     the documents written by jwweb_fixtures
//   JW_ARTIFACTS    where the screenshot goes
//   JW_SAMPLE       optional: the sample document made with jwmake
//   JW_JWCONV       optional: the converter, for the comparison with its JSON
//   CHROMIUM        optional: the browser (default: chromium on PATH)
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {createServer} from 'node:http';
import {existsSync, mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {basename, dirname, join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';

import {chromium} from 'playwright-core';

const env = (name, fallback) => process.env[name] || fallback;
const PAGE = resolve(env('JW_VIEWER_PAGE', '../../build/wasm/web/viewer/index.html'));
const FIXTURES = resolve(env('JW_FIXTURES', '../../build/web/fixtures'));
const ARTIFACTS = resolve(env('JW_ARTIFACTS', '../../build/web/artifacts'));
const SAMPLE = process.env.JW_SAMPLE && existsSync(process.env.JW_SAMPLE) ?
    resolve(process.env.JW_SAMPLE) : null;
const JWCONV = process.env.JW_JWCONV && existsSync(process.env.JW_JWCONV) ?
    resolve(process.env.JW_JWCONV) : null;
const fixture = (name) => join(FIXTURES, name);
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const MiB = 1024 * 1024;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
      .toString().trim();
}

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
});
after(async () => {
  await browser?.close();
});

// Opens the page from disk (or from `url`) with a document chosen in its
// file input, and waits until the first window of paragraphs or a message is
// shown.
async function openDocument(file, {query = '', viewport, url} = {}) {
  const page = await browser.newPage({viewport: viewport || {width: 1100, height: 900}});
  const errors = [];
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto((url || pathToFileURL(PAGE).href) + query);
  await page.setInputFiles('#file-input', file);
  await page.waitForFunction(() => document.querySelector('#doc .jw-para') ||
      !document.getElementById('message').hidden, null, {timeout: 20000});
  page.errors = errors;
  page.requests = requests;
  return page;
}

// The memory of the page: the JavaScript heap of its main thread (CDP
// Performance.getMetrics, JSHeapUsedSize), and the private memory of the
// browser's renderer processes, which holds everything the page made: the
// worker's heap and its WebAssembly memory, the DOM, the file's bytes. All
// renderers are summed, so the figure is an upper bound for the page.
async function pageMemory(page) {
  if (!page.cdp) {
    page.cdp = await page.context().newCDPSession(page);
    await page.cdp.send('Performance.enable');
  }
  const {metrics} = await page.cdp.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapUsedSize').value;
  const cdp = await browser.newBrowserCDPSession();
  const {processInfo} = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  let renderers = 0;
  for (const p of processInfo.filter((x) => x.type === 'renderer')) {
    let rollup = '';
    try {
      rollup = readFileSync(`/proc/${p.id}/smaps_rollup`, 'utf8');
    } catch {
      continue;  // a renderer that has just gone away
    }
    for (const field of ['Private_Clean', 'Private_Dirty', 'Swap']) {
      const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup);
      if (m) renderers += Number(m[1]) * 1024;
    }
  }
  return {heap, renderers};
}

// Samples the page's memory every `every` ms until `done()` answers true or
// `count` samples have been taken; returns the largest of each figure.
async function sampleMemory(page, {count, every = 500, done = async () => false}) {
  const peak = {heap: 0, renderers: 0, samples: 0};
  for (let i = 0; i < count; ++i) {
    const m = await pageMemory(page);
    peak.heap = Math.max(peak.heap, m.heap);
    peak.renderers = Math.max(peak.renderers, m.renderers);
    peak.samples++;
    if (await done()) break;
    await new Promise((r) => setTimeout(r, every));
  }
  return peak;
}

const mb = (n) => `${(n / 1e6).toFixed(1)} MB`;

// Keeps a screenshot of the page as a test artifact.
async function keepScreenshot(page, name, fullPage = false) {
  mkdirSync(ARTIFACTS, {recursive: true});
  await page.screenshot({path: join(ARTIFACTS, name), fullPage});
}

// Waits until the worker has measured the whole document.
async function waitForLength(page) {
  await page.waitForFunction(() => window.jwViewer.state.total >= 0, null, {timeout: 60000});
  return page.evaluate(() => window.jwViewer.state.total);
}

// The runs of characters of each shown paragraph, as the page renders them:
// text with the attributes read from the computed styles. Tabs, line breaks
// and page breaks are the characters \t, \n and \f; fields their text.
function domRuns(page) {
  return page.evaluate(() => {
    const out = [];
    for (const para of document.querySelectorAll('#doc .jw-para')) {
      const runs = [];
      const push = (text, attrs) => {
        const last = runs[runs.length - 1];
        const key = JSON.stringify(attrs);
        if (last && last.key === key) {
          last.text += text;
        } else {
          runs.push({text, key, ...attrs});
        }
      };
      const attrsOf = (el) => {
        const run = el.closest('.jw-run');
        const cs = getComputedStyle(run || el);
        const deco = cs.textDecorationLine;
        return {
          bold: Number(cs.fontWeight) >= 600,
          italic: cs.fontStyle === 'italic',
          underline: deco.includes('underline'),
          strike: deco.includes('line-through'),
          position: cs.verticalAlign === 'super' ? 'super' :
              cs.verticalAlign === 'sub' ? 'sub' : 'normal',
        };
      };
      const walk = (node) => {
        for (const child of node.childNodes) {
          if (child.nodeType === Node.TEXT_NODE) {
            if (child.data) push(child.data, attrsOf(child.parentElement));
          } else if (child.classList?.contains('jw-tab')) {
            push('\t', runs.length ? JSON.parse(runs[runs.length - 1].key) : attrsOf(child));
          } else if (child.classList?.contains('jw-page-break')) {
            push('\f', runs.length ? JSON.parse(runs[runs.length - 1].key) : attrsOf(para));
          } else if (child.tagName === 'BR') {
            // The line of an empty paragraph is no content.
            if (!child.parentElement.closest('.jw-run')?.dataset.empty) {
              push('\n', attrsOf(child.parentElement));
            }
          } else {
            walk(child);
          }
        }
      };
      walk(para);
      out.push(runs.map(({key, ...r}) => r));
    }
    return out;
  });
}

// The same runs read from JSON Lines of the document model.
function jsonRuns(lines) {
  const paragraphs = [];
  let runs = null;
  let attrs = null;
  const push = (text) => {
    const last = runs[runs.length - 1];
    if (last && JSON.stringify(last.attrs) === JSON.stringify(attrs)) {
      last.text += text;
    } else {
      runs.push({text, attrs: {...attrs}});
    }
  };
  const fieldText = {'page-number': '#', 'time': '[time]', 'date': '[date]'};
  for (const line of lines) {
    if (!line) continue;
    const r = JSON.parse(line);
    switch (r.type) {
      case 'paragraph': runs = []; break;
      case 'span':
        attrs = {bold: r.bold, italic: r.italic, underline: r.underline, strike: r.strike,
          position: r.position};
        break;
      case 'text': push(r.text); break;
      case 'tab': push('\t'); break;
      case 'line-break': push('\n'); break;
      case 'page-break': push('\f'); break;
      case 'field': push(fieldText[r.field]); break;
      case 'end-paragraph': paragraphs.push(runs.map((x) => ({text: x.text, ...x.attrs}))); break;
      default: break;
    }
  }
  return paragraphs;
}

// Merges runs of the same attributes, so that the two sides compare by
// content and not by how they happened to split it.
function mergeRuns(paragraphs) {
  return paragraphs.map((runs) => {
    const out = [];
    for (const r of runs) {
      const last = out[out.length - 1];
      const {text, ...attrs} = r;
      if (last && JSON.stringify(last.attrs) === JSON.stringify(attrs)) {
        last.text += text;
      } else {
        out.push({text, attrs});
      }
    }
    return out.map(({text, attrs}) => ({text, ...attrs}));
  });
}

const plain = {bold: false, italic: false, underline: false, strike: false, position: 'normal'};

describe('a document with formatting (formatting.jw)', () => {
  let page;
  before(async () => {
    page = await openDocument(fixture('formatting.jw'));
    await page.waitForFunction(() => document.querySelectorAll('#doc .jw-para').length === 8);
  });
  after(async () => {
    await page.close();
  });

  test('shows every paragraph with its characters, Windows-1252 included', async () => {
    const texts = await page.$$eval('#doc .jw-para', (els) => els.map((e) => e.textContent));
    assert.equal(texts[0], 'A Sample Title');
    assert.equal(texts[1], 'Plain, bold, italic, underlined, struck, E=mc2 and H2O.');
    assert.match(texts[2], /^An indented paragraph: .* on the page\.$/);
    assert.equal(texts[5], 'Line one' + 'line two:\u00a0non\u00adbreaking; page #, time [time], ' +
                 'date [date].');
    assert.equal(texts[6], 'After the page break, in Helvetica.');
    assert.ok(texts[7].startsWith('Justified in Courier: café \u2013 \u201cquoted\u201d \u20ac5,'),
              texts[7]);
    assert.deepEqual(page.errors, []);
    // Nothing leaves the machine: the page itself and the worker's Blob URL
    // are all that is loaded.
    const foreign = page.requests.filter((u) => !/^(file|blob|data):/.test(u));
    assert.deepEqual(foreign, []);
    assert.ok(page.requests.some((u) => u.startsWith('blob:')), 'no worker was started');
  });

  test('renders the attributes of each run', async () => {
    const runs = await domRuns(page);
    assert.deepEqual(runs[1], [
      {text: 'Plain, ', ...plain},
      {text: 'bold', ...plain, bold: true},
      {text: ', ', ...plain},
      {text: 'italic', ...plain, italic: true},
      {text: ', ', ...plain},
      {text: 'underlined', ...plain, underline: true},
      {text: ', ', ...plain},
      {text: 'struck', ...plain, strike: true},
      {text: ', E=mc', ...plain},
      {text: '2', ...plain, position: 'super'},
      {text: ' and H', ...plain},
      {text: '2', ...plain, position: 'sub'},
      {text: 'O.', ...plain},
    ]);
    assert.deepEqual(runs[0], [{text: 'A Sample Title', ...plain, bold: true}]);
  });

  test('sets alignment, fonts, heights, line breaks, fields and the page break', async () => {
    const facts = await page.evaluate(() => {
      const paras = [...document.querySelectorAll('#doc .jw-para')];
      const run = (i) => getComputedStyle(paras[i].querySelector('.jw-run'));
      return {
        align: paras.map((p) => getComputedStyle(p).textAlign),
        titleSize: run(0).fontSize,
        bodySize: run(1).fontSize,
        helvetica: run(6 - 0).fontFamily,
        courier: run(7).fontFamily,
        breaks: paras[5].querySelectorAll('br').length,
        fields: [...paras[5].querySelectorAll('.jw-field')].map((f) => f.dataset.field),
        pageBreakBeforeText: !!paras[6].firstElementChild.querySelector('.jw-page-break') ||
            paras[6].querySelector('.jw-page-break') !== null,
      };
    });
    assert.deepEqual(facts.align,
                     ['center', 'left', 'left', 'left', 'left', 'left', 'left', 'justify']);
    assert.equal(facts.titleSize, '24px');  // 36 half points = 18 pt
    assert.equal(facts.bodySize, '16px');   // 24 half points = 12 pt
    assert.match(facts.helvetica, /^"?Helvetica"?, sans-serif$/);
    assert.match(facts.courier, /^"?Courier"?, monospace$/);
    assert.equal(facts.breaks, 1);
    assert.deepEqual(facts.fields, ['page-number', 'time', 'date']);
    assert.ok(facts.pageBreakBeforeText);
  });

  test('places the indents and the line spacing of a paragraph', async () => {
    // Paragraph 2: left indent 720, first line 360, right indent 1440 twips;
    // one and a half lines; 120 twips after it. A twip is 1/15 px.
    const m = await page.evaluate(() => {
      const column = document.getElementById('doc').getBoundingClientRect();
      const p = document.querySelectorAll('#doc .jw-para')[2];
      const range = document.createRange();
      range.selectNodeContents(p);
      const lines = [...range.getClientRects()].filter((r) => r.width > 0);
      const cs = getComputedStyle(p);
      return {
        firstLine: lines[0].left - column.left,
        secondLine: lines[lines.length - 1].left - column.left,
        lineCount: new Set(lines.map((r) => Math.round(r.top))).size,
        rightGap: column.right - p.getBoundingClientRect().right,
        lineHeight: parseFloat(cs.lineHeight) / parseFloat(getComputedStyle(
            p.querySelector('.jw-run')).fontSize),
        spaceAfter: parseFloat(cs.marginBottom),
      };
    });
    assert.ok(m.lineCount >= 2, `the paragraph should wrap: ${m.lineCount} lines`);
    assert.ok(Math.abs(m.firstLine - 24) < 1, `first line at ${m.firstLine}px, not 24`);
    assert.ok(Math.abs(m.secondLine - 48) < 1, `later lines at ${m.secondLine}px, not 48`);
    assert.ok(Math.abs(m.rightGap - 96) < 1, `right indent ${m.rightGap}px, not 96`);
    assert.ok(Math.abs(m.lineHeight - 1.5 * 1.15) < 0.01, `line height ${m.lineHeight}`);
    assert.ok(Math.abs(m.spaceAfter - 8) < 0.1, `space after ${m.spaceAfter}px, not 8`);
  });

  test('lays the text out at its explicit tab stops', async () => {
    // Ruler 4: left 1440, centre 4320, right 7200 with a dot leader, decimal
    // 8640 twips, i.e. 96, 288, 480 and 576 px from the column's left edge.
    for (const row of [3, 4]) {
      const m = await page.evaluate((index) => {
        const column = document.getElementById('doc').getBoundingClientRect();
        const p = document.querySelectorAll('#doc .jw-para')[index];
        const segs = [...p.querySelectorAll(':scope > .jw-seg')].map((s) => {
          const r = s.getBoundingClientRect();
          return {left: r.left - column.left, right: r.right - column.left, text: s.textContent};
        });
        const last = p.querySelectorAll(':scope > .jw-seg')[4];
        const text = last.querySelector('.jw-run').firstChild;
        const range = document.createRange();
        const dot = text.data.indexOf('.');
        range.setStart(text, dot);
        range.setEnd(text, dot);
        const tabs = [...p.querySelectorAll('.jw-tab')];
        return {
          segs,
          decimalAt: range.getBoundingClientRect().left - column.left,
          kinds: tabs.map((t) => t.dataset.kind),
          leaders: tabs.map((t) => t.classList.contains('jw-leader-dot')),
          oneLine: new Set(segs.map((s) => Math.round(p.getBoundingClientRect().top))).size,
        };
      }, row);
      const [, left, centre, right] = m.segs;
      assert.deepEqual(m.kinds, ['left', 'center', 'right', 'decimal']);
      assert.deepEqual(m.leaders, [false, false, true, false]);
      assert.ok(Math.abs(left.left - 96) < 1.5, `row ${row}: left stop at ${left.left}px`);
      const mid = (centre.left + centre.right) / 2;
      assert.ok(Math.abs(mid - 288) < 1.5, `row ${row}: centred text around ${mid}px`);
      assert.ok(Math.abs(right.right - 480) < 1.5, `row ${row}: right stop at ${right.right}px`);
      assert.ok(Math.abs(m.decimalAt - 576) < 1.5, `row ${row}: decimal point at ${m.decimalAt}px`);
    }
  });
});

describe('code pages', () => {
  test('decodes with Windows-1252 by default and again with the code page chosen', async () => {
    const page = await openDocument(fixture('codepage.jw'));
    const text = () => page.$eval('#doc .jw-para', (e) => e.textContent);
    assert.equal((await text()).slice(0, 4), 'ÀÁÂÃ');
    // 0x80 to 0x83: the euro sign, an undefined byte (its C1 code point), and
    // two punctuation marks.
    assert.equal((await page.textContent('[data-para="1"]')).slice(0, 4), '\u20ac\u0081\u201a\u0192');
    for (const [label, expected] of [['windows-1251', 'АБВГ'], ['windows-1253', 'ΐΑΒΓ'],
      ['windows-1252', 'ÀÁÂÃ']]) {
      // The core decodes: the window is read again in the code page chosen.
      await page.selectOption('#code-page', label);
      await page.waitForFunction((e) => document.querySelector('#doc .jw-para')?.textContent
          .startsWith(e), expected);
      assert.equal((await text()).slice(0, 4), expected, label);
    }
    await page.close();
  });
});

describe('a long document (large.jw, 5000 paragraphs)', () => {
  let page;
  before(async () => {
    page = await openDocument(fixture('large.jw'));
  });
  after(async () => {
    await page.close();
  });

  test('shows its first paragraphs and measures its length with a progress indicator',
       async () => {
         assert.match(await page.$eval('#doc .jw-para', (e) => e.textContent), /^Paragraph 1: /);
         assert.equal(await waitForLength(page), 5000);
         const log = await page.evaluate(() => window.jwViewer.state.progressLog);
         assert.ok(log.length >= 5, `progress reported ${log.length} times`);
         // The reports count the paragraphs read, never going back.
         assert.ok(log.every(({paragraphs: n}, i) =>
           n >= 0 && n <= 5000 && (i === 0 || n >= log[i - 1].paragraphs)));
         assert.ok(log[log.length - 1].paragraphs > log[0].paragraphs);
         assert.equal(await page.isHidden('#progress'), true);
         assert.equal(await page.textContent('#paragraph-total'), 'of 5000');
       });

  test('jumps to a paragraph from the nearest saved position', async () => {
    await waitForLength(page);
    const before = await page.evaluate(() => window.jwViewer.stats);
    await page.fill('#paragraph-number', '4321');
    await page.click('#goto-paragraph button[type=submit]');
    await page.waitForSelector('[data-para="4320"]');
    const after = await page.evaluate(() => window.jwViewer.stats);
    const win = await page.evaluate(() => window.jwViewer.state.lastWindow);
    const text = await page.textContent('[data-para="4320"]');
    assert.match(text, /^Paragraph 4321: /);
    assert.equal(win.restoredFrom, 4300);
    // The scan read the whole file once; the jump reads a few blocks.
    assert.equal(after.scan.readCalls, before.scan.readCalls);
    // (A view that returns to a saved position is a fresh session of the
    // core: its reads are the jump's.)
    const jumpReads = after.view.readCalls;
    assert.ok(jumpReads > 0 && jumpReads * 20 < after.scan.readCalls,
              `the jump made ${jumpReads} reads; the whole document takes ` +
              `${after.scan.readCalls}`);
    // The paragraph jumped to is in view, not under the bar above the sheet.
    const seen = await page.$eval('[data-para="4320"].jw-target', (e) => {
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + 10, r.top + r.height / 2);
      return r.top >= 0 && r.bottom <= innerHeight && e.contains(hit);
    });
    assert.ok(seen, 'paragraph 4321 is not in view');
    await keepScreenshot(page, 'large-4321.png');
  });

  test('jumps to a percentage, goes back and on, with the paragraph formats of each',
       async () => {
         await waitForLength(page);
         await page.fill('#percent-number', '50');
         await page.click('#percent-go');
         await page.waitForSelector('[data-para="2500"]');
         assert.match(await page.textContent('[data-para="2500"]'), /^Paragraph 2501: a line/);
         assert.match(await page.textContent('[data-para="2499"]'), /^Paragraph 2500: tenth a /);
         let win = await page.evaluate(() => window.jwViewer.state.lastWindow);
         assert.equal(win.restoredFrom, 2450);
         // Every hundredth paragraph has a left indent of 360 twips (24 px).
         const indent = await page.$eval('[data-para="2499"]', (e) => getComputedStyle(e).marginLeft);
         assert.equal(indent, '24px');
         const shownFrom = win.from;
         await page.click('#prev-window');
         await page.waitForSelector(`[data-para="${shownFrom - 40}"]`);
         win = await page.evaluate(() => window.jwViewer.state.lastWindow);
         assert.equal(win.from, shownFrom - 40);
         assert.equal(win.restoredFrom, Math.floor((shownFrom - 40) / 50) * 50);
         assert.match(await page.textContent(`[data-para="${shownFrom - 40}"]`),
                      new RegExp(`^Paragraph ${shownFrom - 39}: `));
         // Reading on from the window shown needs no restore.
         await page.click('#next-window');
         await page.waitForSelector(`[data-para="${shownFrom}"]`);
         win = await page.evaluate(() => window.jwViewer.state.lastWindow);
         assert.equal(win.restoredFrom, -1);
         assert.match(await page.textContent(`[data-para="${shownFrom}"]`),
                      new RegExp(`^Paragraph ${shownFrom + 1}: `));
         await page.fill('#paragraph-number', '5000');
         await page.click('#goto-paragraph button[type=submit]');
         await page.waitForSelector('[data-para="4999"]');
         assert.equal(await page.isDisabled('#next-window'), true);
         assert.deepEqual(page.errors, []);
       });
});

describe('a jump past the end', () => {
  test('shows the last paragraph, whether or not the length is known yet', async () => {
    const page = await openDocument(fixture('large.jw'));
    await page.fill('#paragraph-number', '6000');
    await page.click('#goto-paragraph button[type=submit]');
    await page.waitForSelector('[data-para="4999"].jw-target');
    assert.match(await page.textContent('[data-para="4999"]'), /^Paragraph 5000: /);
    // The last window is a full one.
    assert.equal(await page.$$eval('#doc .jw-para', (e) => e.length), 40);
    await page.close();
  });
});

describe('the output limit', () => {
  test('stops a reading pass, says so, and shows what was read', async () => {
    const page = await openDocument(fixture('large.jw'), {query: '?outputLimit=30000'});
    const total = await waitForLength(page);
    assert.ok(total > 10 && total < 5000, `${total} paragraphs counted`);
    await page.waitForSelector('#message:not([hidden])');
    assert.match(await page.textContent('#message'), /output limit of 30000 bytes reached/i);
    await page.fill('#paragraph-number', String(total));
    await page.click('#goto-paragraph button[type=submit]');
    await page.waitForSelector(`[data-para="${total - 1}"]`);
    // Windows read again and again add up to more than the limit: each is
    // still served, the limit being the document's, not the page's reading.
    for (let round = 0; round < 8; ++round) {
      await page.keyboard.press('Home');
      await page.waitForSelector('[data-para="0"]');
      await page.keyboard.press('End');
      await page.waitForSelector(`[data-para="${total - 1}"]`);
    }
    assert.equal(await page.getAttribute('#message', 'class'), 'message warning');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('a paragraph without end (runaway.jw: one run of 30 million bytes)', () => {
  test('the page stays responsive, shows the paragraph a piece at a time, and can stop',
       async () => {
         const page = await openDocument(fixture('runaway.jw'));
         // While the worker reads, the page answers at once.
         let polls = 0;
         while (await page.evaluate(() => window.jwViewer.state.total < 0)) {
           const started = Date.now();
           await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
           assert.ok(Date.now() - started < 1000, 'the page did not answer within a second');
           polls++;
           await new Promise((r) => setTimeout(r, 100));
         }
         assert.ok(polls > 0, 'the document was read before the page could be asked');
         // The end of the code stream after the first character ends a
         // paragraph there; the rest of the run is the second. The window
         // holds its first 100,000 characters and says so.
         await page.waitForSelector('.jw-piece-note');
         assert.equal(await page.textContent('[data-para="0"].jw-para'), 'a');
         assert.equal(await page.$eval('[data-para="1"].jw-para', (e) => e.textContent.length),
                      100000);
         assert.match(await page.textContent('.jw-piece-note'),
                      /characters 1 to 100,000 of 29,999,999 are shown/);
         // The next piece, and back.
         await page.click('.jw-piece-note >> text=Later part');
         await page.waitForFunction(() => /100,001 to 200,000/.test(
             document.querySelector('.jw-piece-note')?.textContent));
         assert.equal(await page.$eval('[data-para="1"].jw-para', (e) => e.textContent.length),
                      100000);
         assert.equal(await page.isDisabled('.jw-piece-note >> text=Earlier part'), false);
         await page.click('.jw-piece-note >> text=Earlier part');
         await page.waitForFunction(() => /characters 1 to 100,000/.test(
             document.querySelector('.jw-piece-note')?.textContent));
         assert.equal(await page.isDisabled('.jw-piece-note >> text=Earlier part'), true);
         // Stop ends the reading at once.
         await page.setInputFiles('#file-input', {
           name: 'runaway-again.jw',
           mimeType: 'application/octet-stream',
           buffer: readFileSync(fixture('runaway.jw')),
         });
         await page.click('#stop');
         await page.waitForSelector('#message:not([hidden])');
         assert.match(await page.textContent('#message'), /Reading stopped/);
         assert.equal(await page.evaluate(() => window.jwViewer.state.worker), null);
         await page.close();
       });
});

describe('served by a web server', () => {
  test('works the same as from disk', async () => {
    // A static server on the loopback address that serves the page alone.
    const server = createServer((req, res) => {
      if (req.url === '/' || req.url === '/index.html') {
        res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
        res.end(readFileSync(PAGE));
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      const url = `http://127.0.0.1:${server.address().port}/index.html`;
      const page = await openDocument(fixture('formatting.jw'), {url});
      await page.waitForFunction(() => document.querySelectorAll('#doc .jw-para').length === 8);
      assert.equal(await page.textContent('[data-para="0"]'), 'A Sample Title');
      assert.deepEqual(page.errors, []);
      await page.close();
    } finally {
      server.close();
    }
  });
});

describe('damaged and foreign files', () => {
  // The kind and the message are the core's: the same as jwconv's for the
  // file, its sentence in plain words and its detail (jwconv --verbose)
  // behind "Details".
  const cases = [
    {name: 'bad-version.jw', kind: 'not-this-family'},
    {name: 'truncated.jw', kind: 'truncated'},
    {name: 'foreign.pdf', kind: 'not-this-family'},
    {
      name: 'empty.jw', kind: 'not-this-family',
      file: {name: 'empty.jw', mimeType: 'application/octet-stream', buffer: Buffer.alloc(0)},
    },
  ];
  for (const c of cases) {
    test(`${c.name}: the message is the core's kind and jwconv's message`, async () => {
      const page = await openDocument(c.file || fixture(c.name));
      await page.waitForSelector('#message:not([hidden])');
      const message = await page.textContent('#message');
      assert.match(message, /cannot be shown/);
      assert.equal(await page.getAttribute('#message', 'data-kind'), c.kind);
      const plain = await page.textContent('#message > ul > li');
      // The technical detail is behind a "Details" disclosure, closed.
      assert.equal(await page.textContent('#message details summary'), 'Details');
      assert.equal(await page.$eval('#message details', (d) => d.open), false);
      const details = await page.$$eval('#message details li', (e) => e.map((x) => x.textContent));
      assert.equal(details[0], `Kind: ${c.kind}.`);
      if (JWCONV) {
        const path = c.file ? join(ARTIFACTS, c.name) : fixture(c.name);
        if (c.file) {
          mkdirSync(ARTIFACTS, {recursive: true});
          writeFileSync(path, c.file.buffer);
        }
        const said = (verbose) => {
          try {
            execFileSync(JWCONV, [...(verbose ? ['-v'] : []), '--to', 'text', basename(path)],
                         {cwd: dirname(path), stdio: ['ignore', 'ignore', 'pipe']});
          } catch (e) {
            return e.stderr.toString().split('\n')[0];
          }
          return '';
        };
        const prefix = `jwconv: ${basename(path)}: `;
        const sentence = said(false).slice(prefix.length);
        assert.equal(plain, sentence.charAt(0).toUpperCase() + sentence.slice(1) + '.');
        const detail = said(true).slice(prefix.length + sentence.length + 2);
        assert.ok(details.includes(`Detail: ${detail}.`), `${details.join(' | ')} lacks ${detail}`);
      }
      if (c.name === 'bad-version.jw') await keepScreenshot(page, 'damaged.png');
      assert.equal(await page.$$eval('#doc .jw-para', (e) => e.length), 0);
      // The page is still alive and can open the next document.
      await page.setInputFiles('#file-input', fixture('formatting.jw'));
      await page.waitForFunction(() => document.querySelectorAll('#doc .jw-para').length === 8);
      assert.equal(await page.isHidden('#message'), true);
      await page.close();
    });
  }

  test('a document without its stream directory opens in salvage mode, its gap marked as ' +
       'jwconv --salvage marks it', async () => {
    const page = await openDocument(fixture('no-directory.jw'));
    await page.waitForSelector('#salvage-banner:not([hidden])');
    assert.match(await page.textContent('#salvage-banner'), /shown in salvage mode/);
    assert.match(await page.textContent('#salvage-banner > ul > li'), /list of its text blocks/);
    await page.waitForSelector('#doc .jw-para');
    assert.equal(await page.textContent('#doc .jw-para'), '[\u2026 a part of the text is unreadable \u2026]');
    if (JWCONV) {
      for (const format of ['text', 'json']) {
        const theirs = execFileSync(JWCONV, ['--salvage', '--to', format, fixture('no-directory.jw')],
                                    {stdio: ['ignore', 'pipe', 'ignore']});
        const ours = Buffer.from(await page.evaluate((f) => window.jwViewer.exportAs(f), format));
        assert.ok(ours.equals(theirs), `the salvaged ${format} differs from jwconv's`);
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a cut document opens in salvage mode, under a banner, with what jwconv --salvage reads',
       async (t) => {
         // large.jw cut at 98 % of its length: its chain runs past the end.
         const whole = readFileSync(fixture('large.jw'));
         const cut = whole.subarray(0, Math.floor(whole.length * 0.98));
         mkdirSync(ARTIFACTS, {recursive: true});
         const path = join(ARTIFACTS, 'cut.jw');
         writeFileSync(path, cut);
         const page = await openDocument(path);
         await page.waitForSelector('#salvage-banner:not([hidden])');
         assert.match(await page.textContent('#salvage-banner'), /shown in salvage mode/);
         assert.ok(await page.$('#doc .jw-para'), 'nothing of the cut document is shown');
         await keepScreenshot(page, 'salvaged.png');
         const total = await waitForLength(page);
         assert.ok(total > 0);
         if (!JWCONV) {
           t.skip('jwconv is not built: nothing to compare with');
           await page.close();
           return;
         }
         // The banner gives the failure of the document as jwconv names it
         // without --salvage.
         let said = '';
         try {
           execFileSync(JWCONV, ['--to', 'text', 'cut.jw'], {cwd: ARTIFACTS, stdio: 'pipe'});
         } catch (e) {
           said = e.stderr.toString().split('\n')[0];
         }
         const sentence = said.replace(/^jwconv: cut\.jw: /, '');
         assert.ok(sentence, 'jwconv read the cut document without --salvage');
         assert.match(await page.textContent('#salvage-banner > ul > li'),
                      new RegExp(`^${sentence.charAt(0).toUpperCase()}`));
         // What is shown and exported is what jwconv --salvage writes.
         for (const format of ['text', 'json', 'html', 'markdown']) {
           const theirs = execFileSync(JWCONV, ['--salvage', '--to', format, 'cut.jw'],
                                       {cwd: ARTIFACTS, stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 28});
           const ours = Buffer.from(await page.evaluate((f) => window.jwViewer.exportAs(f), format));
           assert.ok(ours.equals(theirs), `the salvaged ${format} differs from jwconv's`);
         }
         const lines = execFileSync(JWCONV, ['--salvage', '--to', 'text', 'cut.jw'],
                                    {cwd: ARTIFACTS, stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 28})
             .toString().split('\n').length - 1;
         assert.equal(total, lines);
         assert.deepEqual(page.errors, []);
         await page.close();
       });
});

describe('the sample document', () => {
  test('is shown and kept as a screenshot', async () => {
    const file = SAMPLE || fixture('formatting.jw');
    if (!SAMPLE) console.log('# no sample made with jwmake; the screenshot shows formatting.jw');
    const page = await openDocument(file, {viewport: {width: 1000, height: 1300}});
    assert.ok(await page.$('#doc .jw-para'), 'the sample shows no paragraph');
    await keepScreenshot(page, 'sample.png', true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('agreement with the converter', () => {
  const docs = [
    {doc: 'formatting.jw'},
    {doc: 'codepage.jw'},
    {doc: 'codepage.jw', codePage: 'windows-1251'},
    {doc: 'codepage.jw', codePage: 'windows-1253'},
    {doc: 'codepage.jw', codePage: 'ISO-8859-2'},
    {doc: 'codepage.jw', codePage: 'CP437'},
    {doc: 'codepage.jw', codePage: 'CP850'},
    {doc: 'markup.jw'},
    {doc: 'large.jw'},
  ];
  if (SAMPLE) docs.unshift({doc: SAMPLE});
  for (const {doc, codePage} of docs) {
    const file = doc.includes('/') ? doc : fixture(doc);
    const label = doc.split('/').pop() + (codePage ? ` in ${codePage}` : '');
    test(`${label}: the page's characters, attributes and text are those of jwconv`,
         async (t) => {
           if (!JWCONV) {
             t.skip('jwconv is not built: nothing to compare with');
             return;
           }
           const args = ['--to', 'json', ...(codePage ? ['--encoding', codePage] : []), file];
           const theirs = execFileSync(JWCONV, args, {maxBuffer: 1 << 28}).toString('utf8');
           const page = await openDocument(file);
           if (codePage) await page.selectOption('#code-page', codePage);
           const ours = await page.evaluate(() => window.jwViewer.exportJson());
           // The model behind the page writes the converter's lines exactly.
           const a = ours.split('\n');
           const b = theirs.split('\n');
           const first = a.findIndex((line, i) => line !== b[i]);
           assert.equal(first, -1, first < 0 ? '' :
               `line ${first + 1} differs:\n page: ${a[first]}\n jwconv: ${b[first]}`);
           assert.equal(a.length, b.length);
           // And the page shows them: the runs of the first window.
           const shown = mergeRuns(await domRuns(page));
           const expected = mergeRuns(jsonRuns(b)).slice(0, shown.length);
           assert.deepEqual(shown, expected);
           // The text export is jwconv's --to text, byte for byte.
           const text = execFileSync(JWCONV, ['--to', 'text',
             ...(codePage ? ['--encoding', codePage] : []), file], {maxBuffer: 1 << 28});
           const ourText = Buffer.from(await page.evaluate(() => window.jwViewer.exportText()));
           assert.ok(ourText.equals(text), `the text differs at byte ${
             [...ourText].findIndex((x, i) => x !== text[i])}`);
           // And the Markdown export is jwconv's --to markdown.
           const md = execFileSync(JWCONV, ['--to', 'markdown',
             ...(codePage ? ['--encoding', codePage] : []), file], {maxBuffer: 1 << 28});
           const ourMd = Buffer.from(await page.evaluate(() => window.jwViewer.exportMarkdown()));
           const at = [...ourMd].findIndex((x, i) => x !== md[i]);
           assert.ok(ourMd.equals(md), `the Markdown differs at byte ${at}:\n page: ${
             JSON.stringify(ourMd.subarray(Math.max(0, at - 40), at + 40).toString())}\n jwconv: ${
             JSON.stringify(md.subarray(Math.max(0, at - 40), at + 40).toString())}`);
           // And the HTML export is jwconv's --to html, run where the file is
           // so that the page's title, the file's name, is the same.
           const html = execFileSync(JWCONV, ['--to', 'html',
             ...(codePage ? ['--encoding', codePage] : []), basename(file)],
           {maxBuffer: 1 << 28, cwd: dirname(file)});
           const ourHtml = Buffer.from(await page.evaluate(() => window.jwViewer.exportHtml()));
           const hat = [...ourHtml].findIndex((x, i) => x !== html[i]);
           assert.ok(ourHtml.equals(html), `the HTML differs at byte ${hat}:\n page: ${
             JSON.stringify(ourHtml.subarray(Math.max(0, hat - 60), hat + 60).toString())}\n jwconv: ${
             JSON.stringify(html.subarray(Math.max(0, hat - 60), hat + 60).toString())}`);
           await page.close();
         });
  }
});

describe('bounded on hostile documents', () => {
  // The page's memory stays under this whatever the document holds.
  const kBound = 300e6;

  test('run700m.jw: one paragraph of 700 million characters', async () => {
    const page = await openDocument(fixture('run700m.jw')).catch(() => null) ||
        assert.fail('the page showed nothing');
    // The first window is one piece of the paragraph, read to its end: the
    // memory is sampled while it and then the scan read.
    const peak = await sampleMemory(page, {
      count: 240,
      done: async () => {
        const s = await page.evaluate(() => {
          const log = window.jwViewer.state.progressLog;
          return {
            note: !!document.querySelector('.jw-piece-note'),
            characters: log.length ? log[log.length - 1].characters : 0,
            scanned: log.length,
          };
        });
        // Once the scan has read a quarter of the run, the file's one
        // paragraph has been seen in both of its readings, and the scan,
        // which is where the memory once grew without bound, for seconds.
        return s.note && s.scanned >= 4 && s.characters >= 175e6;
      },
    });
    console.log(`# run700m.jw: peak JS heap ${mb(peak.heap)}, renderers ${mb(peak.renderers)}` +
                ` over ${peak.samples} samples`);
    assert.ok(peak.renderers < kBound, `renderers at ${mb(peak.renderers)}`);
    assert.equal(await page.$eval('[data-para="1"].jw-para', (e) => e.textContent.length), 100000);
    // The output limit (256 MiB, counted as the converter counts) ends the
    // paragraph long before the run does.
    const note = /characters 1 to 100,000 of ([0-9,]+) \(cut short\) are shown/
        .exec(await page.textContent('.jw-piece-note'));
    assert.ok(note, 'the note does not say that the paragraph is cut short');
    const shown = Number(note[1].replace(/,/g, ''));
    assert.ok(shown > 268e6 && shown <= 256 * MiB, `${note[1]} characters`);
    // The progress moves while the one paragraph is read.
    const log = (await page.evaluate(() => window.jwViewer.state.progressLog))
        .map((x) => x.characters);
    const moving = log.filter((b, i) => i > 0 && b > log[i - 1]).length;
    assert.ok(moving >= 3, `the progress moved ${moving} times: ${log.join(' ')}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('empty30m.jw: 30 million empty paragraphs in a few hundred bytes', async () => {
    const page = await openDocument(fixture('empty30m.jw'));
    const peak = await sampleMemory(page, {count: 16});
    console.log(`# empty30m.jw: peak JS heap ${mb(peak.heap)}, renderers ${mb(peak.renderers)}` +
                ` over ${peak.samples} samples`);
    assert.ok(peak.renderers < kBound, `renderers at ${mb(peak.renderers)}`);
    const log = await page.evaluate(() => window.jwViewer.state.progressLog);
    const last = log[log.length - 1];
    // The progress follows the paragraphs read, a run inside one block as
    // well.
    assert.ok(last.paragraphs > 1.5e6, `${last.paragraphs} paragraphs read`);
    assert.match(await page.textContent('#progress-text'), /[0-9,]+ paragraphs/);
    // The saved positions are thinned out rather than piled up.
    const stats = await page.evaluate(() => window.jwViewer.stats);
    assert.ok(stats.checkpoints <= 2048, `${stats.checkpoints} saved positions`);
    // Windows are served meanwhile.
    await page.keyboard.press('PageDown');
    await page.waitForSelector('[data-para="40"]');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('big60.jw: a document of 60 MB', async () => {
    const page = await openDocument(fixture('big60.jw'));
    const peak = await sampleMemory(page, {
      count: 120,
      done: () => page.evaluate(() => window.jwViewer.state.total >= 0),
    });
    await page.fill('#percent-number', '50');
    await page.click('#percent-go');
    const total = await page.evaluate(() => window.jwViewer.state.total);
    const middle = Math.floor(total / 2);
    await page.waitForSelector(`[data-para="${middle}"].jw-target`);
    const after = await pageMemory(page);
    const top = Math.max(peak.renderers, after.renderers);
    console.log(`# big60.jw (${total} paragraphs): peak JS heap ${mb(peak.heap)}, ` +
                `renderers ${mb(top)} over ${peak.samples + 1} samples`);
    assert.ok(top < kBound, `renderers at ${mb(top)}`);
    assert.match(await page.textContent(`[data-para="${middle}"]`),
                 new RegExp(`^Paragraph ${middle + 1}: `));
    await page.close();
  });
});

describe('exports of hostile documents', () => {
  // The core's writers stop at the output limit, as jwconv's do, with its
  // message; the page's memory stays bounded meanwhile (the parts of an
  // export become Blobs as they come, outside the page's memory).
  const kBound = 300e6;
  const cases = [
    {doc: 'run700m.jw', format: 'text'},
    {doc: 'empty30m.jw', format: 'html'},
    // A package: what the output limit counts is its XML, deflated as it
    // is written (module.test.mjs has both packages on empty30m.jw).
    {doc: 'run700m.jw', format: 'odt'},
  ];
  for (const c of cases) {
    test(`${c.doc} as ${c.format} ends at the output limit with jwconv's message`, async () => {
      const page = await openDocument(fixture(c.doc));
      await page.click(`#export-${c.format}`);
      const peak = await sampleMemory(page, {
        count: 240,
        done: () => page.evaluate(() => document.getElementById('message').dataset.kind ===
            'output-limit'),
      });
      console.log(`# ${c.doc} as ${c.format}: peak JS heap ${mb(peak.heap)}, renderers ` +
                  `${mb(peak.renderers)} over ${peak.samples} samples`);
      assert.ok(peak.renderers < kBound, `renderers at ${mb(peak.renderers)}`);
      assert.equal(await page.getAttribute('#message', 'data-kind'), 'output-limit');
      assert.match(await page.textContent('#message strong'), /could not be saved/);
      const plain = await page.textContent('#message > ul > li');
      if (JWCONV) {
        let said = '';
        try {
          execFileSync(JWCONV, ['--to', c.format, c.doc, '-o', '/dev/null'],
                       {cwd: FIXTURES, stdio: ['ignore', 'ignore', 'pipe']});
        } catch (e) {
          said = e.stderr.toString().split('\n')[0];
        }
        const sentence = said.replace(`jwconv: ${c.doc}: `, '');
        assert.match(sentence, /^output limit of/);
        assert.equal(plain, sentence.charAt(0).toUpperCase() + sentence.slice(1) + '.');
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

describe('search', () => {
  test('finds a word only in paragraph 4321 of 5000, moves to each match and highlights it',
       async () => {
         const page = await openDocument(fixture('large.jw'));
         await page.fill('#search-input', 'quetzal');
         await page.press('#search-input', 'Enter');
         // The page answers while the worker searches.
         const started = Date.now();
         await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
         assert.ok(Date.now() - started < 1000);
         await page.waitForFunction(() => window.jwViewer.state.search?.done);
         assert.equal(await page.textContent('#search-status'), '1 of 2 matches');
         await page.waitForSelector('[data-para="4320"].jw-hit-para');
         const hit = () => page.evaluate(() => ({
           text: window.jwViewer.state.hitRange?.toString(),
           para: window.jwViewer.state.hitRange?.startContainer.parentElement
               .closest('.jw-para').dataset.para,
           highlighted: CSS.highlights.get('jw-hit')?.size,
         }));
         assert.deepEqual(await hit(), {text: 'Quetzal', para: '4320', highlighted: 1});
         await keepScreenshot(page, 'search.png');
         await page.press('#search-input', 'Enter');
         await page.waitForFunction(() => window.jwViewer.state.hitRange?.toString() === 'quetzal');
         assert.equal(await page.textContent('#search-status'), '2 of 2 matches');
         assert.equal((await hit()).para, '4320');
         // Around again to the first.
         await page.click('#search-next');
         await page.waitForFunction(() => window.jwViewer.state.hitRange?.toString() === 'Quetzal');
         // A word that is nowhere.
         await page.fill('#search-input', 'nowhere-at-all');
         await page.press('#search-input', 'Enter');
         await page.waitForFunction(() => window.jwViewer.state.search?.done);
         assert.equal(await page.textContent('#search-status'), 'No match');
         assert.deepEqual(page.errors, []);
         await page.close();
       });

  test('counts the matches of a long paragraph and shows the piece of one far into it',
       async () => {
    // runaway.jw's second paragraph is 29,999,999 times "a": as many matches
    // of "aaa" as fit one after the other.
    const page = await openDocument(fixture('runaway.jw'));
    await page.evaluate(() => window.jwViewer.startSearch('aaa'));
    await page.waitForFunction(() => window.jwViewer.state.search?.done, null, {timeout: 60000});
    const s = await page.evaluate(() => window.jwViewer.state.search);
    assert.equal(s.count, 9999999);
    assert.equal(s.hits.length, 10000);
    assert.deepEqual(s.hits[1], {paragraph: 1, at: 3});
    // A match at 150,000 lies in the second piece.
    await page.evaluate(() => {
      window.jwViewer.state.search.hits[0] = {paragraph: 1, at: 150000};
      return window.jwViewer.moveToHit(0);
    });
    await page.waitForFunction(() => /100,001 to 200,000/.test(
        document.querySelector('.jw-piece-note')?.textContent));
    const hit = await page.evaluate(() => {
      const r = window.jwViewer.state.hitRange;
      const para = r.startContainer.parentElement.closest('.jw-para');
      const before = document.createRange();
      before.setStart(para, 0);
      before.setEnd(r.startContainer, r.startOffset);
      return {text: r.toString(), at: before.toString().length, para: para.dataset.para};
    });
    assert.deepEqual(hit, {text: 'aaa', at: 50000, para: '1'});
    await page.close();
  });

  test('Escape stops a search that has far to go, and the page goes on', async () => {
    const page = await openDocument(fixture('empty30m.jw'));
    await page.fill('#search-input', 'x');
    await page.press('#search-input', 'Enter');
    await page.waitForFunction(() => window.jwViewer.state.search);
    await page.press('#search-input', 'Escape');
    await page.waitForFunction(() => window.jwViewer.state.search?.stopped);
    assert.match(await page.textContent('#search-status'), /Stopped/);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.jwViewer.state.search), null);
    await page.close();
  });
});

describe('print', () => {
  test('lays out every paragraph of a 300-paragraph document on Letter pages', async () => {
    const page = await openDocument(fixture('print.jw'));
    await waitForLength(page);
    // The browser's print dialog is not part of the test.
    await page.evaluate(() => {
      window.print = () => {
        window.printCalled = true;
      };
    });
    await page.click('#print');
    await page.waitForFunction(() => window.printCalled);
    assert.equal(await page.isHidden('#print-progress'), true);
    await page.emulateMedia({media: 'print'});
    const layout = await page.evaluate(() => {
      const visible = (el) => el.getClientRects().length > 0 &&
          getComputedStyle(el).visibility !== 'hidden';
      const paras = [...document.querySelectorAll('#print-doc .jw-para')];
      return {
        printed: paras.filter(visible).map((p) => p.textContent.match(/^Paragraph (\d+):/)?.[1]),
        screen: visible(document.getElementById('sheet')),
        bar: visible(document.querySelector('header')),
        breakAfter: getComputedStyle(document.querySelector('#print-doc .jw-page-break'))
            .breakAfter,
      };
    });
    assert.deepEqual(layout.printed, Array.from({length: 300}, (x, i) => String(i + 1)));
    assert.equal(layout.screen, false);
    assert.equal(layout.bar, false);
    assert.equal(layout.breakAfter, 'page');
    await keepScreenshot(page, 'print-preview.png');
    // The pages themselves: Letter with one-inch margins, a new page after
    // the page break in paragraph 150.
    const pdf = await page.pdf({preferCSSPageSize: true});
    mkdirSync(ARTIFACTS, {recursive: true});
    writeFileSync(join(ARTIFACTS, 'print.pdf'), pdf);
    let text = null;
    try {
      text = execFileSync('pdftotext', ['-layout', join(ARTIFACTS, 'print.pdf'), '-']).toString();
      execFileSync('pdftoppm', ['-png', '-r', '50', '-f', '1', '-l', '1',
        join(ARTIFACTS, 'print.pdf'), join(ARTIFACTS, 'print-page')]);
    } catch (e) {
      console.log(`# poppler-utils not found: the pages are not read back (${e.message})`);
    }
    if (text !== null) {
      const pages = text.split('\f').filter((t) => t.trim());
      const breakPage = pages.findIndex((t) => /Paragraph 150: tenth/.test(t));
      assert.ok(breakPage >= 0);
      assert.match(pages[breakPage].trimEnd(), /Paragraph 150: tenth$/);
      assert.match(pages[breakPage + 1].trimStart(), /^a line of filler/);
      const info = execFileSync('pdfinfo', [join(ARTIFACTS, 'print.pdf')]).toString();
      assert.match(info, /Page size:\s+612 x 792 pts \(letter\)/);
    }
    // A4 when chosen.
    await page.emulateMedia({media: 'screen'});
    await page.selectOption('#paper-size', 'A4');
    const a4 = await page.pdf({preferCSSPageSize: true});
    writeFileSync(join(ARTIFACTS, 'print-a4.pdf'), a4);
    if (text !== null) {
      const info = execFileSync('pdfinfo', [join(ARTIFACTS, 'print-a4.pdf')]).toString();
      assert.match(info, /Page size:.*\(A4\)/);
    }
    await page.close();
  });

  test('Stop ends the preparation and leaves no half-made print', async () => {
    const page = await openDocument(fixture('large.jw'));
    await page.evaluate(() => {
      window.print = () => {
        window.printCalled = true;
      };
    });
    await page.click('#print');
    await page.click('#print-stop');
    await page.waitForSelector('#print-progress', {state: 'hidden'});
    assert.equal(await page.evaluate(() => window.printCalled || false), false);
    assert.equal(await page.$$eval('#print-doc .jw-para', (e) => e.length), 0);
    await page.close();
  });
});

describe('keyboard and accessibility', () => {
  test('Page Down, Page Up, End and Home move through the windows', async () => {
    const page = await openDocument(fixture('large.jw'));
    await waitForLength(page);
    const first = () => page.$eval('#doc .jw-para', (e) => Number(e.dataset.para));
    await page.keyboard.press('PageDown');
    await page.waitForSelector('[data-para="40"]');
    assert.equal(await first(), 40);
    await page.keyboard.press('PageDown');
    await page.waitForSelector('[data-para="80"]');
    await page.keyboard.press('PageUp');
    await page.waitForSelector('[data-para="40"]:first-child');
    assert.equal(await first(), 40);
    await page.keyboard.press('End');
    await page.waitForSelector('[data-para="4999"]');
    assert.equal(await first(), 4960);
    await page.keyboard.press('Home');
    await page.waitForSelector('[data-para="0"]');
    assert.equal(await first(), 0);
    // In a text field the keys are the field's.
    await page.focus('#paragraph-number');
    await page.keyboard.press('End');
    assert.equal(await first(), 0);
    await page.close();
  });

  const states = [
    {name: 'a document open, a search made', file: 'formatting.jw', search: 'bold'},
    {name: 'a damaged file\'s message', file: 'bad-version.jw'},
    {name: 'a long paragraph\'s piece', file: 'runaway.jw'},
  ];
  for (const st of states) {
    test(`axe-core finds no serious or critical violation: ${st.name}`, async () => {
      const page = await openDocument(fixture(st.file));
      if (st.search) {
        await page.fill('#search-input', st.search);
        await page.press('#search-input', 'Enter');
        await page.waitForFunction(() => window.jwViewer.state.search?.done);
      }
      if (st.file === 'runaway.jw') await page.waitForSelector('.jw-piece-note');
      await page.evaluate(AXE_SOURCE);
      const result = await page.evaluate(() => window.axe.run(document));
      const bad = result.violations.filter((v) => ['serious', 'critical'].includes(v.impact));
      assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`), []);
      await page.close();
    });
  }
});

describe('code pages of the DOS era', () => {
  test('CP437 and CP850 decode the bytes as the converter does', async () => {
    const page = await openDocument(fixture('codepage.jw'));
    const text = () => page.$eval('#doc .jw-para', (e) => e.textContent);
    for (const [label, expected] of [['CP437', '└┴┬├─┼╞╟'], ['CP850', '└┴┬├─┼ãÃ']]) {
      // The window is read again in the code page chosen.
      await page.selectOption('#code-page', label);
      await page.waitForFunction((e) => document.querySelector('#doc .jw-para')?.textContent
          .startsWith(e), expected).catch(() => {});
      assert.equal((await text()).slice(0, 8), expected, label);
    }
    // The code pages offered are the converter's, its default first.
    const offered = await page.$$eval('#code-page option', (o) => o.map((x) => x.value));
    if (JWCONV) {
      const listed = execFileSync(JWCONV, ['--list-encodings']).toString().trim().split('\n');
      assert.deepEqual([...offered].sort(), [...listed].sort());
    }
    assert.equal(offered[0], 'windows-1252');
    assert.ok(offered.includes('CP437') && offered.includes('CP850'), offered.join(' '));
    await page.close();
  });
});

describe('export', () => {
  test('the Text and HTML buttons download what jwconv writes', async (t) => {
    if (!JWCONV) {
      t.skip('jwconv is not built: nothing to compare with');
      return;
    }
    const file = SAMPLE || fixture('formatting.jw');
    const theirs = execFileSync(JWCONV, ['--to', 'text', file]);
    const page = await openDocument(file);
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.click('#export-text')]);
    assert.match(download.suggestedFilename(), /\.txt$/);
    const saved = join(ARTIFACTS, download.suggestedFilename());
    mkdirSync(ARTIFACTS, {recursive: true});
    await download.saveAs(saved);
    assert.ok(readFileSync(saved).equals(theirs), 'the downloaded text differs from jwconv\'s');
    await keepScreenshot(page, 'export.png');
    // The file as a reader sees it.
    const view = await browser.newPage({viewport: {width: 900, height: 600}});
    await view.goto(pathToFileURL(saved).href);
    await keepScreenshot(view, 'export-text.png');
    // The HTML button's page, equal to jwconv's, as a browser shows it.
    const [htmlDownload] = await Promise.all([page.waitForEvent('download'),
      page.click('#export-html')]);
    assert.match(htmlDownload.suggestedFilename(), /\.html$/);
    const savedHtml = join(ARTIFACTS, htmlDownload.suggestedFilename());
    await htmlDownload.saveAs(savedHtml);
    const theirHtml = execFileSync(JWCONV, ['--to', 'html', basename(file)], {cwd: dirname(file)});
    assert.ok(readFileSync(savedHtml).equals(theirHtml), 'the HTML differs from jwconv\'s');
    await view.goto(pathToFileURL(savedHtml).href);
    await keepScreenshot(view, 'export-html.png');
    await view.close();
    await page.close();
  });

  test('the ODT and DOCX buttons download the packages jwconv writes', async (t) => {
    if (!JWCONV) {
      t.skip('jwconv is not built: nothing to compare with');
      return;
    }
    // The page's address fixes the packages' time, as SOURCE_DATE_EPOCH
    // fixes jwconv's.
    const epoch = 1700000000;
    const file = SAMPLE || fixture('formatting.jw');
    const page = await openDocument(file, {query: `?sourceDateEpoch=${epoch}`});
    mkdirSync(ARTIFACTS, {recursive: true});
    for (const format of ['odt', 'docx']) {
      const [download] = await Promise.all([page.waitForEvent('download'),
        page.click(`#export-${format}`)]);
      assert.equal(download.suggestedFilename(), basename(file).replace(/\.jw$/, `.${format}`));
      const saved = join(ARTIFACTS, download.suggestedFilename());
      await download.saveAs(saved);
      const theirs = execFileSync(JWCONV, ['--to', format, basename(file)],
                                  {cwd: dirname(file), env: {...process.env,
                                    SOURCE_DATE_EPOCH: String(epoch)}});
      assert.ok(readFileSync(saved).equals(theirs), `the downloaded ${format} differs from jwconv's`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
