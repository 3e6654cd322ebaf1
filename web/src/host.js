// The filter's host inside the viewer's worker: a HostFile over the bytes of
// the chosen file, the output routines registered as table functions, and the
// collection of one paragraph per VwStreamRead call.
//
// Everything here talks to the WebAssembly module through its exports and its
// memory; the module itself is the unchanged filter. Pointers are 32-bit on
// wasm32, so every record the filter shares with the host (HostFile,
// TabStopRecord, the 80-byte save area) has the 32-bit layout.
'use strict';

// Output routine ids, property selectors, break kinds, sizes and the values
// the filter passes (kOutChar, kPropAttribute, JW_ATTR_BOLD, ...) come from
// constants.js, which the build generates from include/jwfilter.h and places
// before this script. An attribute number n takes bit 1 << n in a run's
// attribute mask.
/* global kOutChar, kOutSpecialChar, kOutCharHeight, kOutTabStop, kOutBreak, kOutSectionStart,
   kOutFont, kOutParaSpacing, kOutFontTableStart, kOutFontEntry, kOutFontTableEnd, kOutProperty,
   kPropAttribute, kPropAlignment, kPropIndents, kPropTabsStart, kPropTabsEnd, kBreakEndOfText,
   kSaveAreaSize, kFileInfoNameOffset, JW_ATTR_BOLD, JW_ATTR_ITALIC, JW_ATTR_UNDERLINE,
   JW_ATTR_SUBSCRIPT, JW_ATTR_SUPERSCRIPT, JW_ATTR_STRIKE */

// Output one reading pass may produce before the HostFile fails every
// further read, counted in bytes of UTF-8 text plus one for every other
// content record and every paragraph, as the converter counts it (its
// default). A damaged file can describe text without end; failing the reads
// makes the filter report the end of the text, so every pass ends.
const kDefaultOutputLimit = 256 * 1024 * 1024;

const kBlockMagic = [0x5a, 0xfe, 0xf0, 0x0d];
const kFormatNames = ['JustWrite 1.0', 'JustWrite 2.0', 'Q&A Write 3.0'];

function signed16(v) {
  return (v << 16) >> 16;
}

function findMagic(bytes, from) {
  for (let i = from; i + 4 <= bytes.length; ++i) {
    if (bytes[i] === 0x5a && bytes[i + 1] === 0xfe && bytes[i + 2] === 0xf0 &&
        bytes[i + 3] === 0x0d) {
      return i;
    }
  }
  return -1;
}

// What the header of a file says before the filter sees it: the same checks
// the open makes on bytes 8 to 11, whether a block chain is present at all,
// and the signatures of a few common foreign formats, so that the page can
// say what a rejected file probably is.
function detectHeader(bytes) {
  const result = {size: bytes.length, version: -1, looksLikeDocument: false, problems: []};
  const startsWith = (sig) => sig.every((b, i) => bytes[i] === b);
  const ascii = (s) => Array.from(s, (c) => c.charCodeAt(0));
  const foreign = [
    ['%PDF', 'a PDF file'],
    ['PK\x03\x04', 'a ZIP archive (an office document of XML parts, for example)'],
    ['\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1', 'a compound file of another word processor'],
    ['{\\rtf', 'an RTF document'],
    ['\x89PNG', 'a PNG image'],
    ['\xff\xd8\xff', 'a JPEG image'],
    ['GIF8', 'a GIF image'],
    ['<!DOCTYPE', 'an HTML page'],
    ['<html', 'an HTML page'],
  ];
  for (const [sig, what] of foreign) {
    if (bytes.length >= sig.length && startsWith(ascii(sig))) {
      result.foreign = what;
      break;
    }
  }
  if (bytes.length === 0) {
    result.problems.push('the file is empty');
    return result;
  }
  if (bytes.length < 12) {
    result.problems.push(`the file has only ${bytes.length} bytes, too few for a document header`);
    return result;
  }
  result.version = bytes[8];
  if (result.version > 8) {
    result.problems.push(
        `the version byte (offset 8) is ${result.version}; documents of this family have 0 to 8`);
  }
  const zeros = [bytes[9], bytes[10], bytes[11]];
  if (zeros.some((b) => b !== 0)) {
    result.problems.push(`bytes 9 to 11 are ${zeros.join(', ')} where a document has 0, 0, 0`);
  }
  result.chainStart = findMagic(bytes, 12);
  if (result.chainStart < 0) {
    result.problems.push('no block header (the bytes 5A FE F0 0D) is found anywhere after the header');
  }
  result.looksLikeDocument = result.problems.length === 0;
  return result;
}

// The host side of the module: the table functions (HostFile operations and
// output routines) are added once and dispatch by the HostFile pointer and by
// the first host word, which is the number of the document record.
class FilterHost {
  constructor(module) {
    this.m = module;
    this.files = new Map();  // HostFile pointer -> FileState
    this.docs = new Map();   // first host word -> Document
    this.nextId = 1;
    const m = module;
    this.readFn = m.addFunction((file, buffer, size, count) => {
      return this.files.get(file).read(buffer, size, count);
    }, 'iiiii');
    this.seekFn = m.addFunction((file, origin, offset) => {
      return this.files.get(file).seek(origin, offset);
    }, 'iiii');
    // The HostFile's own three operations are never called by the filter;
    // they get a harmless function all the same rather than a null index.
    this.hostOpFn = m.addFunction(() => 0, 'i');
    const doc = (w1) => this.docs.get(w1);
    const routines = [
      [kOutChar, 'viii', (ch, w1) => doc(w1).onChar(ch)],
      [kOutSpecialChar, 'viii', (code, w1) => doc(w1).onSpecial(code)],
      [kOutCharHeight, 'viii', (h, w1) => doc(w1).onHeight(h & 0xffff)],
      [kOutTabStop, 'viii', (rec, w1) => doc(w1).onTabStop(rec)],
      [kOutBreak, 'iiiii', (kind, second, w1) => doc(w1).onBreak(kind)],
      [kOutSectionStart, 'viiiii', () => {}],
      [kOutFont, 'viii', (f, w1) => doc(w1).onFont(f & 0xffff)],
      [kOutParaSpacing, 'viiiiii', (a, b, c, d, w1) => doc(w1).onSpacing(b, c, d)],
      [kOutFontTableStart, 'vii', (w1) => doc(w1).onFontTableStart()],
      [kOutFontEntry, 'viiiii', (n, kind, name, w1) => doc(w1).onFontEntry(n, kind, name)],
      [kOutFontTableEnd, 'vii', () => {}],
      [kOutProperty, 'viiiiii', (sel, a, b, c, w1) => doc(w1).onProperty(sel, a, b, c)],
    ];
    // Every routine the filter calls is registered: on WebAssembly a call
    // through a pointer of another function type traps, so the no-op default
    // of an unregistered slot must never be reached.
    this.routines = routines.map(([id, sig, fn]) => [id, m.addFunction(fn, sig)]);
  }

  heapU8() {
    return this.m.HEAPU8;
  }
  heap32() {
    return this.m.HEAP32;
  }

  // Opens a document record over the bytes; see Document.
  openDocument(bytes, options = {}) {
    const d = new Document(this, bytes, this.nextId++, options);
    this.docs.set(d.id, d);
    return d;
  }
}

// The state behind one HostFile: its position in the bytes and the counts
// that the tests and the page show.
class FileState {
  constructor(host, bytes) {
    this.host = host;
    this.bytes = bytes;
    this.pos = 0;
    this.readCalls = 0;
    this.seekCalls = 0;
    this.bytesRead = 0;
    this.failing = false;
  }

  read(buffer, size, countPtr) {
    this.readCalls++;
    const h32 = this.host.heap32();
    if (this.failing) {
      h32[countPtr >> 2] = 0;
      return 1;
    }
    const start = Math.min(Math.max(this.pos, 0), this.bytes.length);
    const n = Math.min(size >>> 0, this.bytes.length - start);
    this.host.heapU8().set(this.bytes.subarray(start, start + n), buffer);
    h32[countPtr >> 2] = n;
    this.pos = start + n;
    this.bytesRead += n;
    return 0;
  }

  seek(origin, offset) {
    this.seekCalls++;
    // The filter always seeks from the start of the file.
    if (origin !== 0 || offset < 0 || offset > this.bytes.length) return 1;
    this.pos = offset;
    return 0;
  }
}

// One document record (ProcRecord and LocalRecord) with its own HostFile.
// readParagraph() makes one VwStreamRead call; the break routine answers 1,
// so each call reports exactly one paragraph, together with the full
// character state and paragraph format that every call starts with.
class Document {
  constructor(host, bytes, id, options) {
    this.host = host;
    this.id = id;
    this.m = host.m;
    this.outputLimit = options.outputLimit || kDefaultOutputLimit;
    // UTF-8 length of each character code in the code page of the document.
    this.lengths = options.lengths || null;
    this.file = new FileState(host, bytes);
    this.outputs = 0;
    this.fonts = [];
    this.para = null;
    this.limitReached = false;
    const m = this.m;
    this.hostFile = m._malloc(20);
    this.scratch = m._malloc(kSaveAreaSize + 64);
    const h32 = host.heap32();
    const ops = [host.hostOpFn, host.readFn, host.hostOpFn, host.seekFn, host.hostOpFn];
    ops.forEach((fn, i) => {
      h32[(this.hostFile >> 2) + i] = fn;
    });
    host.files.set(this.hostFile, this.file);
    this.proc = m._VwAllocProc();
    this.local = 0;
    if (this.proc) {
      m._VwLocalUp(this.hostFile, this.scratch, this.proc);
      this.local = host.heap32()[this.scratch >> 2];
      for (const [rid, fn] of host.routines) m._VwSetSoRtn(rid, fn, this.proc);
      m._VwSetUser(this.id, 0, this.proc);
    }
  }

  // VwStreamOpen and VwStreamSection. Returns their statuses and the format
  // name the open wrote into the FileInfoRecord.
  open() {
    const m = this.m;
    const result = {allocated: this.proc !== 0 && this.local !== 0, open: -1, section: -1};
    if (!result.allocated) return result;
    const info = this.scratch;
    this.host.heapU8().fill(0, info, info + 64);
    result.open = signed16(m._VwStreamOpen(this.local, 0, 0, info, this.proc));
    const u8 = this.host.heapU8();
    let name = '';
    for (let i = info + kFileInfoNameOffset; u8[i] && i < info + 64; ++i) {
      name += String.fromCharCode(u8[i]);
    }
    result.formatName = name;
    if (result.open !== 0) return result;
    result.section = signed16(m._VwStreamSection(0, this.proc));
    result.fonts = this.fonts;
    return result;
  }

  // The current position as 80 saved bytes (VwStreamTell + VwGetData).
  tell() {
    this.m._VwStreamTell(0, this.proc);
    this.m._VwGetData(this.scratch, this.proc);
    return this.host.heapU8().slice(this.scratch, this.scratch + kSaveAreaSize);
  }

  // Returns to saved bytes (VwSetData + VwStreamSeek); 0 on success.
  seek(save) {
    this.file.failing = false;
    this.outputs = 0;
    this.limitReached = false;
    this.host.heapU8().set(save, this.scratch);
    this.m._VwSetData(this.scratch, this.proc);
    return signed16(this.m._VwStreamSeek(this.local, this.proc));
  }

  // Starts a new reading pass with a fresh output budget.
  resetLimit() {
    this.file.failing = false;
    this.outputs = 0;
    this.limitReached = false;
  }

  // One VwStreamRead call: one paragraph.
  readParagraph() {
    this.style = {a: 0, f: 0, h: 24};
    this.para = {
      fmt: {align: 1, left: 0, right: 0, first: 0, line: 240, before: 0, after: 0},
      tabs: [],
      items: [],
      kind: 0,
    };
    this.m._VwStreamRead(this.local, this.proc);
    const p = this.para;
    this.para = null;
    if (this.limitReached) p.truncated = true;
    p.end = p.kind === kBreakEndOfText;
    return p;
  }

  close() {
    const m = this.m;
    if (this.local) {
      m._VwLocalDown(this.local, this.scratch);
      this.local = 0;
    }
    if (this.proc) {
      m._VwFreeProc(this.proc);
      this.proc = 0;
    }
    this.host.files.delete(this.hostFile);
    this.host.docs.delete(this.id);
    m._free(this.hostFile);
    m._free(this.scratch);
  }

  // Content counts against the limit; once it is reached the HostFile fails
  // every further read and nothing more is collected.
  count(bytes) {
    this.outputs += bytes;
    if (this.outputs > this.outputLimit && !this.limitReached) {
      this.limitReached = true;
      this.file.failing = true;
    }
  }

  collecting() {
    return this.para !== null && !this.limitReached;
  }

  pushText(byte) {
    const items = this.para.items;
    const s = this.style;
    const last = items[items.length - 1];
    if (last && last.k === 't' && last.a === s.a && last.f === s.f && last.h === s.h) {
      last.s += String.fromCharCode(byte);
    } else {
      items.push({k: 't', s: String.fromCharCode(byte), a: s.a, f: s.f, h: s.h});
    }
  }

  onChar(ch) {
    if (!this.collecting()) return;
    const b = ch & 0xff;
    this.pushText(b);
    this.count(this.lengths ? this.lengths[b] : 1);
  }

  onSpecial(code) {
    if (!this.collecting()) return;
    const s = this.style;
    this.para.items.push({k: 'x', c: code, a: s.a, f: s.f, h: s.h});
    this.count(1);
  }

  onHeight(h) {
    if (this.para) this.style.h = h;
  }

  onFont(f) {
    if (this.para) this.style.f = f;
  }

  onProperty(sel, a, b, c) {
    if (!this.para) return;
    const fmt = this.para.fmt;
    switch (sel) {
      case kPropAttribute:
        if (a >= 0 && a < 31) {
          if (b) {
            this.style.a |= 1 << a;
          } else {
            this.style.a &= ~(1 << a);
          }
        }
        break;
      case kPropAlignment:
        fmt.align = a;
        break;
      case kPropIndents:
        fmt.left = a;
        fmt.right = b;
        fmt.first = c;
        break;
      case kPropTabsStart:
        this.para.tabs = [];
        break;
      case kPropTabsEnd:
        break;
      default:
        break;
    }
  }

  onSpacing(line, before, after) {
    if (!this.para) return;
    const fmt = this.para.fmt;
    fmt.line = line;
    fmt.before = before;
    fmt.after = after;
  }

  onTabStop(rec) {
    if (!this.para) return;
    const h32 = this.host.heap32();
    const i = rec >> 2;
    this.para.tabs.push({type: h32[i], leader: h32[i + 2], pos: h32[i + 3]});
  }

  onBreak(kind) {
    if (this.para && !this.limitReached) this.count(1);
    if (this.para) {
      this.para.kind = kind;
      this.para.style = {...this.style};
    }
    return 1;
  }

  onFontTableStart() {
    this.fonts = [];
  }

  onFontEntry(number, kind, namePtr) {
    const u8 = this.host.heapU8();
    let name = '';
    for (let i = namePtr; u8[i] && i < namePtr + 31; ++i) name += String.fromCharCode(u8[i]);
    this.fonts.push({number, kind, name});
  }
}

const JwHostApi = {
  FilterHost,
  Document,
  detectHeader,
  findMagic,
  kFormatNames,
  kBlockMagic,
  kDefaultOutputLimit,
  attributes: {
    bold: JW_ATTR_BOLD,
    italic: JW_ATTR_ITALIC,
    underline: JW_ATTR_UNDERLINE,
    subscript: JW_ATTR_SUBSCRIPT,
    superscript: JW_ATTR_SUPERSCRIPT,
    strike: JW_ATTR_STRIKE,
  },
};
if (typeof module !== 'undefined' && module.exports) module.exports = JwHostApi;
if (typeof self !== 'undefined') self.JwHost = JwHostApi;
