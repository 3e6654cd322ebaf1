// Tests of the WebAssembly module itself, in Node.js: what it exports, and
// the 32-bit record layout that hosts rely on, as the filter reports it.
//   JW_WASM_MODULE  the built module (build/wasm/web/jwfilter.js)
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import {resolve} from 'node:path';

const MODULE = resolve(process.env.JW_WASM_MODULE || '../../build/wasm/web/jwfilter.js');
const createJwFilter = createRequire(import.meta.url)(MODULE);

const kExportedNames = [
  'VwGetRtns', 'VwGetInfo', 'VwAllocProc', 'VwFreeProc', 'VwLocalUp', 'VwLocalDown',
  'VwSetUser', 'VwGetData', 'VwSetData', 'VwSetSoRtn', 'VwStreamOpen', 'VwStreamSection',
  'VwStreamRead', 'VwStreamTell', 'VwStreamSeek', 'VwDoSpecial', 'VwGetSectionData',
  'VwSetSectionData', 'VwStreamClose', 'VwStreamReadRecord',
];

test('exports the twenty names of the filter and the allocator, no other filter name', async () => {
  const m = await createJwFilter();
  const names = Object.keys(m).filter((k) => /^_Vw/.test(k)).map((k) => k.slice(1)).sort();
  assert.deepEqual(names, [...kExportedNames].sort());
  assert.equal(typeof m._malloc, 'function');
  assert.equal(typeof m._free, 'function');
  assert.equal(typeof m.addFunction, 'function');
});

test('reports the 32-bit layout: save area 80 bytes, output slots at 2488', async () => {
  const m = await createJwFilter();
  const buf = m._malloc(16);
  const word = () => m.HEAPU8[buf] | m.HEAPU8[buf + 1] << 8;
  assert.equal(m._VwGetInfo(buf, 1), 1);
  assert.equal(word(), 80);
  assert.equal(m._VwGetInfo(buf, 2), 1);
  assert.equal(word(), 2488);
  // A record's save area round-trips through the host's buffer.
  const proc = m._VwAllocProc();
  assert.notEqual(proc, 0);
  const save = m._malloc(80);
  for (let i = 0; i < 80; ++i) m.HEAPU8[save + i] = (i * 7 + 3) & 0xff;
  m._VwSetData(save, proc);
  m.HEAPU8.fill(0, save, save + 80);
  m._VwGetData(save, proc);
  for (let i = 0; i < 80; ++i) assert.equal(m.HEAPU8[save + i], (i * 7 + 3) & 0xff, `byte ${i}`);
  m._VwFreeProc(proc);
});

test('grows its function table for the host\'s routines', async () => {
  const m = await createJwFilter();
  const indices = [];
  for (let i = 0; i < 40; ++i) indices.push(m.addFunction(() => i, 'viii'));
  assert.equal(new Set(indices).size, 40);
});

test('reads a document whose host registered only its break routine', async (t) => {
  // The other slots keep the no-op routine: a call through them must not trap,
  // although a WebAssembly call through a pointer of another type would.
  const fixtures = process.env.JW_FIXTURES;
  if (!fixtures) return t.skip('JW_FIXTURES is not set');
  const {readFileSync} = await import('node:fs');
  const bytes = readFileSync(resolve(fixtures, 'formatting.jw'));
  const m = await createJwFilter();
  const data = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, data);
  let pos = 0;
  const readFn = m.addFunction((file, buffer, size, count) => {
    const n = Math.max(0, Math.min(size, bytes.length - pos));
    m.HEAPU8.copyWithin(buffer, data + pos, data + pos + n);
    pos += n;
    m.HEAPU32[count >> 2] = n;
    return 0;
  }, 'iiiii');
  const seekFn = m.addFunction((file, origin, offset) => {
    if (offset < 0) return -1;
    pos = offset;
    return 0;
  }, 'iiii');
  const file = m._malloc(20);
  m.HEAPU32.fill(0, file >> 2, (file >> 2) + 5);
  m.HEAPU32[(file >> 2) + 1] = readFn;
  m.HEAPU32[(file >> 2) + 3] = seekFn;
  const proc = m._VwAllocProc();
  const localOut = m._malloc(4);
  m._VwLocalUp(file, localOut, proc);
  const local = m.HEAPU32[localOut >> 2];
  const kinds = [];
  const breakFn = m.addFunction((kind) => {
    kinds.push(kind);
    return 1;
  }, 'iiiii');
  m._VwSetSoRtn(5, breakFn, proc);
  assert.equal(m._VwStreamOpen(local, 0, 0, 0, proc), 0);
  assert.equal(m._VwStreamSection(0, proc), 0);
  for (let i = 0; i < 10000 && !kinds.includes(2); ++i) assert.equal(m._VwStreamRead(local, proc), 0);
  assert.ok(kinds.length > 1, 'several paragraphs were read');
  assert.equal(kinds.at(-1), 2, 'the text ended');
  m._VwLocalDown(local, localOut);
  m._VwFreeProc(proc);
});
