// Tests of the host core's WebAssembly module in Node.js, through the
// worker's own wrapper (web/src/core.js): what the module exports, the table
// of formats it carries, its exports against jwconv's (the same C++), its
// failures (the core's kind and jwconv's message), saved positions, and its
// bounds on hostile documents.
//   JW_WASM_MODULE  the built module (build/wasm/web/jwcore.js)
//   JW_CODEPAGES    the code page tables (build/wasm/web/gen/codepages.js)
//   JW_FIXTURES     the documents written by jwweb_fixtures
//   JW_JWCONV       optional: the natively built converter to compare with
import {describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {createRequire} from 'node:module';
import {basename, dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';

const here = dirname(fileURLToPath(import.meta.url));
const MODULE = resolve(process.env.JW_WASM_MODULE || join(here, '../../build/wasm/web/jwcore.js'));
const CODEPAGES = resolve(process.env.JW_CODEPAGES ||
                          join(here, '../../build/wasm/web/gen/codepages.js'));
const FIXTURES = resolve(process.env.JW_FIXTURES || join(here, '../../build/web/fixtures'));
const JWCONV = process.env.JW_JWCONV && existsSync(process.env.JW_JWCONV) ?
    resolve(process.env.JW_JWCONV) : null;
const fixture = (name) => join(FIXTURES, name);
const MiB = 1024 * 1024;
// The packaged formats (zip files) are dated: both sides are given one time,
// as SOURCE_DATE_EPOCH gives it to jwconv, and jwconv runs in another time
// zone than this process (the package's bytes do not depend on it).
const EPOCH = 1700000000;
const packaged = (format) => format === 'odt' || format === 'docx';

// The worker's scripts, run here as the worker runs them.
globalThis.createJwCore = createRequire(import.meta.url)(MODULE);
vm.runInThisContext(readFileSync(CODEPAGES, 'utf8').replace('const JW_CODE_PAGES',
                                                            'globalThis.JW_CODE_PAGES'));
vm.runInThisContext(readFileSync(join(here, '../src/core.js'), 'utf8'));
const {Core, RecordParser} = globalThis.JwCore;
const core = await Core.load();

// Reads a whole session; returns {status, bytes, session} (closed).
function readAll(file, options) {
  const parts = [];
  const s = core.open(file, {...options, onPart: (p) => parts.push(p)});
  let status = s.failed ? 'failed' : 'more';
  while (status === 'more') status = s.read(1 << 16);
  s.take();
  s.close();
  return {status, failure: s.failure, bytes: Buffer.concat(parts.map((p) => Buffer.from(p)))};
}

function jwconv(args, cwd) {
  const env = {...process.env, SOURCE_DATE_EPOCH: String(EPOCH), TZ: 'Asia/Tokyo'};
  try {
    return {stdout: execFileSync(JWCONV, args, {cwd, env, maxBuffer: 1 << 29, stdio: 'pipe'}),
      stderr: ''};
  } catch (e) {
    return {stdout: e.stdout, stderr: e.stderr.toString(), status: e.status};
  }
}

test('exports the core\'s C interface and the allocator, none of the filter\'s names', () => {
  const names = Object.keys(core.m).filter((k) => /^_/.test(k));
  assert.ok(names.includes('_jw_open') && names.includes('_jw_read') && names.includes('_jw_save'));
  assert.deepEqual(names.filter((k) => /^_Vw/.test(k)), []);
  assert.equal(core.saveSize, 80);
});

test('carries the core\'s table of formats: every format written through the model', () => {
  const model = core.formats.filter((f) => f.model).map((f) => f.name);
  for (const name of ['text', 'html', 'json', 'markdown', 'odt', 'docx']) {
    assert.ok(model.includes(name), name);
  }
  if (JWCONV) {
    // Each of them is a format of jwconv's, with the same extension.
    const listed = execFileSync(JWCONV, ['--list-formats']).toString();
    for (const f of core.formats) assert.match(listed, new RegExp(`^${f.name}\\b`, 'm'));
  }
});

describe('exports are jwconv\'s, byte for byte', () => {
  const docs = ['formatting.jw', 'codepage.jw', 'markup.jw', 'large.jw', 'print.jw', 'sample.jw']
      .filter((d) => existsSync(fixture(d)));
  const cases = [];
  for (const doc of docs) for (const codePage of [null]) cases.push({doc, codePage});
  for (const codePage of ['windows-1251', 'windows-1253', 'ISO-8859-2', 'CP437', 'CP850']) {
    cases.push({doc: 'codepage.jw', codePage});
  }
  for (const {doc, codePage} of cases) {
    test(`${doc}${codePage ? ` in ${codePage}` : ''}`, (t) => {
      if (!JWCONV) return t.skip('jwconv is not built: nothing to compare with');
      const file = core.file(readFileSync(fixture(doc)), doc);
      try {
        for (const f of core.formats.filter((x) => x.model)) {
          const ours = readAll(file, {format: f.name, codePage, epoch: EPOCH});
          assert.equal(ours.status, 'end', `${f.name}: ${ours.failure && ours.failure.message}`);
          const theirs = jwconv(['--to', f.name, ...(codePage ? ['--encoding', codePage] : []), doc],
                                FIXTURES).stdout;
          const at = [...ours.bytes].findIndex((x, i) => x !== theirs[i]);
          assert.ok(ours.bytes.equals(theirs), `${f.name} differs at byte ${at}: ${
            JSON.stringify(ours.bytes.subarray(Math.max(0, at - 30), at + 30).toString())} vs ${
            JSON.stringify(theirs.subarray(Math.max(0, at - 30), at + 30).toString())}`);
        }
      } finally {
        core.m._jw_release(file.ptr);
      }
    });
  }
});

describe('failures are the core\'s kind and jwconv\'s message', () => {
  const cases = [
    {name: 'bad-version.jw', kind: 'not-this-family'},
    {name: 'truncated.jw', kind: 'truncated'},
    {name: 'no-directory.jw', kind: 'no-stream-directory'},
    {name: 'foreign.pdf', kind: 'not-this-family'},
  ];
  for (const c of cases) {
    test(c.name, () => {
      const file = core.file(readFileSync(fixture(c.name)), c.name);
      const s = core.open(file, {format: 'text'});
      assert.ok(s.failed);
      assert.equal(s.failure.kind, c.kind);
      assert.ok(s.failure.message.startsWith(`${c.name}: `));
      if (JWCONV) {
        assert.equal(`jwconv: ${s.failure.message}\n`,
                     jwconv(['--to', 'text', c.name], FIXTURES).stderr.split(/(?<=\n)/)[0]);
        assert.equal(`jwconv: ${s.failure.message}: ${s.failure.detail}\n`,
                     jwconv(['-v', '--to', 'text', c.name], FIXTURES).stderr.split(/(?<=\n)/)[0]);
      }
      s.close();
      core.m._jw_release(file.ptr);
    });
  }
  test('an empty file', () => {
    const file = core.file(new Uint8Array(0), 'empty.jw');
    const s = core.open(file, {});
    assert.equal(s.failure.kind, 'not-this-family');
    assert.equal(s.failure.sentence, 'this is not a document of this family');
    s.close();
  });
});

test('a saved position, restored in another session, reads on as from the start', () => {
  const file = core.file(readFileSync(fixture('large.jw')), 'large.jw');
  const whole = core.open(file, {});
  whole.setMode('records', {from: 0});
  while (whole.read(1 << 16) === 'more');
  const all = new RecordParser();
  for (const p of whole.take()) all.push(p);
  const paragraphs = all.take();
  assert.equal(paragraphs.length, 5000);
  const scan = core.open(file, {});
  assert.equal(scan.read(1 << 20, 4321), 'more');
  const point = scan.save();
  assert.equal(point.paragraph, 4321);
  assert.equal(point.save.length, 80);
  const view = core.open(file, {});
  assert.ok(view.restore(point));
  view.setMode('records', {from: 4321, budget: 1 << 20});
  assert.equal(view.read(1 << 20, 4331), 'more');
  const parser = new RecordParser();
  for (const p of view.take()) parser.push(p);
  assert.deepEqual(parser.take(), paragraphs.slice(4321, 4331));
  // A small fraction of the reads of the whole document.
  assert.ok(view.stats().readCalls * 50 < whole.stats().readCalls);
  for (const s of [whole, scan, view]) s.close();
  core.m._jw_release(file.ptr);
});

test('a salvaged document pages as it reads whole, and exports as jwconv --salvage', () => {
  // large.jw cut at 60 %: the text after the code stream is read without
  // codes, and the end is marked.
  const whole = readFileSync(fixture('large.jw'));
  const bytes = whole.subarray(0, Math.floor(whole.length * 0.6));
  const file = core.file(bytes, 'cut.jw');
  const all = core.open(file, {salvage: true});
  assert.ok(!all.failed);
  assert.equal(all.truncatedAt, bytes.length);
  all.setMode('records', {from: 0});
  while (all.read(1 << 16) === 'more');
  const parser = new RecordParser();
  for (const p of all.take()) parser.push(p);
  const paragraphs = parser.take();
  assert.equal(all.paragraphs, paragraphs.length);
  assert.match(JSON.stringify(paragraphs.at(-1)), /the rest of the document is missing/);
  // Windows one after another, and one from a restored position, in other
  // sessions: the same paragraphs.
  const view = core.open(file, {salvage: true});
  const got = [];
  for (let from = 0; from < paragraphs.length; from += 997) {
    view.setMode('records', {from, budget: 1 << 20});
    view.read(1 << 20, from + 997);
    const p = new RecordParser();
    for (const part of view.take()) p.push(part);
    got.push(...p.take());
  }
  assert.equal(got.length, paragraphs.length);
  assert.deepEqual(got, paragraphs);
  const other = core.open(file, {salvage: true});
  const at = paragraphs.length - 3;
  assert.ok(other.restore({save: view.save().save, paragraph: at}));
  other.setMode('records', {from: at, budget: 1 << 20});
  other.read(1 << 20, at + 2);
  const p = new RecordParser();
  for (const part of other.take()) p.push(part);
  assert.deepEqual(p.take(), paragraphs.slice(at, at + 2));
  for (const s of [all, view, other]) s.close();
  if (JWCONV) {
    const dir = mkdtempSync(join(tmpdir(), 'jw-salvage-'));
    writeFileSync(join(dir, 'cut.jw'), bytes);
    for (const format of ['text', 'json', 'markdown', 'html', 'odt', 'docx']) {
      const ours = readAll(file, {salvage: true, format, epoch: EPOCH});
      assert.equal(ours.status, 'end');
      assert.ok(ours.bytes.equals(jwconv(['--salvage', '--to', format, 'cut.jw'], dir).stdout),
                `the salvaged ${format} differs from jwconv's`);
    }
    rmSync(dir, {recursive: true});
  }
  core.m._jw_release(file.ptr);
});

test('a window holds a piece of a long paragraph, within its budget', () => {
  const file = core.file(readFileSync(fixture('runaway.jw')), 'runaway.jw');
  const view = core.open(file, {});
  // Its paragraph 1 is one run of 30 million characters.
  view.setMode('records', {from: 1, piece: {paragraph: 1, from: 100000, to: 200000},
    budget: 1 << 20});
  view.read(4, 2);
  const parser = new RecordParser();
  for (const part of view.take()) parser.push(part);
  const [p] = parser.take(true);
  assert.equal(p.pieceFrom, 100000);
  assert.equal(p.pieceTo, 200000);
  assert.ok(p.chars > 1e6, `${p.chars} positions`);
  const text = p.items.filter((i) => i.type === 'text').map((i) => i.text).join('');
  assert.equal(text.length, 100000);
  view.close();
  core.m._jw_release(file.ptr);
});

describe('bounded on hostile documents', () => {
  // Every export ends at the output limit with jwconv's message, and the
  // module's memory stays small.
  // (The page's tests take the default limit and run700m.jw; these, lower
  // limits.)
  const cases = [
    {doc: 'empty30m.jw', format: 'html', limit: 16 * MiB},
    {doc: 'empty30m.jw', format: 'markdown', limit: 8 * MiB},
    {doc: 'empty30m.jw', format: 'odt', limit: 16 * MiB},
    {doc: 'empty30m.jw', format: 'docx', limit: 16 * MiB},
  ];
  for (const c of cases) {
    test(`${c.doc} as ${c.format}`, () => {
      const file = core.file(readFileSync(fixture(c.doc)), c.doc);
      let written = 0;
      const s = core.open(file, {format: c.format, maxOutput: c.limit,
        onPart: (p) => { written += p.length; }});
      let status = 'more';
      while (status === 'more') status = s.read(1 << 16);
      s.take();
      assert.equal(status, 'failed');
      assert.equal(s.failure.kind, 'output-limit');
      const limit = c.limit || 256 * MiB;
      assert.ok(written <= limit + 2 * MiB, `${written} bytes written past the limit ${limit}`);
      if (JWCONV) {
        const args = ['--to', c.format, ...(c.limit ? ['--max-output', String(c.limit)] : []),
          c.doc, '-o', '/dev/null'];
        assert.equal(`jwconv: ${s.failure.message}\n`, jwconv(args, FIXTURES).stderr);
      }
      s.close();
      core.m._jw_release(file.ptr);
      assert.ok(core.m.HEAPU8.length <= 64 * MiB, `the module's memory is ${core.m.HEAPU8.length}`);
    });
  }
});

test('a package whose deflated body outgrows the spool\'s memory is jwconv\'s', (t) => {
  // big60.jw's content.xml deflates to more than the megabyte a spool keeps
  // in memory: the rest goes to an unnamed file of the module's file system,
  // as the whole package does before it is copied out.
  if (!JWCONV) return t.skip('jwconv is not built: nothing to compare with');
  const file = core.file(readFileSync(fixture('big60.jw')), 'big60.jw');
  try {
    const ours = readAll(file, {format: 'odt', epoch: EPOCH});
    assert.equal(ours.status, 'end');
    assert.ok(ours.bytes.length > 1.5 * MiB, `${ours.bytes.length} bytes`);
    assert.ok(ours.bytes.equals(jwconv(['--to', 'odt', 'big60.jw'], FIXTURES).stdout),
              'the ODT of big60.jw differs from jwconv\'s');
  } finally {
    core.m._jw_release(file.ptr);
  }
});

describe('a package\'s entries are dated as jwconv dates them', () => {
  // The local header's time and date of a zip's first entry (MS-DOS fields,
  // local time), as a Date.
  const entryTime = (zip) => {
    assert.equal(zip.readUInt32LE(0), 0x04034b50, 'not a zip file');
    const time = zip.readUInt16LE(10);
    const date = zip.readUInt16LE(12);
    return new Date(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31, time >> 11,
                    (time >> 5) & 63, (time & 31) * 2);
  };
  for (const format of ['odt', 'docx']) {
    test(`${format}: at the time given, or now, whatever the session before`, () => {
      const file = core.file(readFileSync(fixture('formatting.jw')), 'formatting.jw');
      try {
        const fixed = readAll(file, {format, epoch: EPOCH});
        assert.equal(fixed.status, 'end');
        // The zip holds local time: the epoch's UTC reading, written as such.
        const t = entryTime(fixed.bytes);
        const utc = new Date(EPOCH * 1000);
        assert.deepEqual([t.getFullYear(), t.getMonth(), t.getDate(), t.getHours(),
          t.getMinutes(), t.getSeconds()],
        [utc.getUTCFullYear(), utc.getUTCMonth(), utc.getUTCDate(), utc.getUTCHours(),
          utc.getUTCMinutes(), utc.getUTCSeconds()]);
        // A session without a time, after one with it: now.
        const before = Date.now();
        const now = readAll(file, {format});
        assert.equal(now.status, 'end');
        const at = entryTime(now.bytes).getTime();
        assert.ok(at >= before - 4000 && at <= Date.now() + 2000,
                  `dated ${new Date(at).toISOString()}, not now`);
      } finally {
        core.m._jw_release(file.ptr);
      }
    });
  }
});
