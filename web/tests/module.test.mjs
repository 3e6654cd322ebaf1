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
