// The viewer's worker: runs the host core (the reader and the writers of
// jwconv, compiled to WebAssembly) on the chosen file, so that the page stays
// responsive whatever the file holds.
//
// Sessions of the core read the file's bytes, which live once in the
// module's memory. The scan session reads the document from end to end for
// its length and saves a reading position (80 bytes) every `scanEvery` read
// calls; these positions, each with the number of the paragraph after it,
// are all the worker keeps of the document. The view session serves the
// page's windows: it returns to the nearest saved position at or before the
// first paragraph wanted and reads on from there, writing the core's JSON
// records of the paragraphs wanted (a piece of a long one, within a budget),
// which the page lays out. Exports and searches read with sessions of their
// own; an export writes with the core's writer of the format, as jwconv does,
// and its parts go to the page as they are written.
//
// Messages from the page:
//   {type: 'open', file, name, codePage, checkpointEvery, outputLimit}: file
//       a Blob (a File from the user's disk)
//   {type: 'window', id, from, count, piece, codePage}: piece {paragraph,
//       from} asks for the characters of one paragraph from a position on
//   {type: 'export', id, codePage, format, epoch}: the whole document in a
//       format of the core's table; epoch: the time of a package's entries
//       (seconds since 1970; default now)
//   {type: 'search', id, query, codePage}, {type: 'search-stop'}
// Messages to the page:
//   {type: 'opened', formatName, version, salvaged, formats}
//   {type: 'failed', failure}: failure {kind, plain, detail, message, hint}
//   {type: 'progress', paragraphs, characters, stats}
//   {type: 'reading', characters}: a window is taking long
//   {type: 'scanned', total, limit, checkpoints, stats}: limit is the
//       failure that ended the scan early (the output limit), or null
//   {type: 'window', id, from, paragraphs, reachedEnd, restoredFrom, stats}
//   {type: 'export-part', id, part}, {type: 'export', id, failure, stats}
//   {type: 'search-progress', id, count, hits, paragraphs},
//   {type: 'search-done', id, count, hits, stopped}
//   {type: 'error', message}
'use strict';

/* global JwCore */

const worker = {
  core: null,
  file: null,
  name: '',
  codePage: 'windows-1252',
  salvage: false,
  scan: null,
  view: null,
  viewCodePage: '',
  scanEvery: 50,      // read calls between saved positions; doubles as they thin out
  limits: null,
  // checkpoints[i]: {save, paragraph}: a saved position and the number of
  // the paragraph that follows it.
  checkpoints: [],
  scanned: 0,
  scanCharacters: 0,
  total: -1,          // paragraphs in the document, once the scan has finished
  scanLimit: null,    // the failure that ended the scan (the output limit)
  viewNext: 0,        // the paragraph the view reads next
  viewDirty: true,    // the view must return to a saved position before it reads
  scanStarted: false,
  scanTimer: 0,
  reports: 0,
  lastReport: 0,
  search: null,
  exports: new Map(),
  queue: [],
  busy: false,
};

// Content a window holds at most (the page must lay it out); the output of
// a session is limited as jwconv limits it (its default, unless the page's
// address sets another).
const kWindowBudget = 1024 * 1024;
// Characters of one paragraph a window holds at most; a longer paragraph is
// shown a piece at a time.
const kPieceChars = 100000;
// Saved positions kept at most: when there would be more, every other one is
// dropped and they are saved half as often.
const kMaxCheckpoints = 2048;
// How long the worker reads before it lets messages in.
const kSliceMs = 40;

// Yields to the worker's event loop without the clamping of nested timers.
const yieldChannel = new MessageChannel();
const yieldQueue = [];
yieldChannel.port1.onmessage = () => {
  const f = yieldQueue.shift();
  if (f) f();
};
function later(f) {
  yieldQueue.push(f);
  yieldChannel.port2.postMessage(0);
}

function stats() {
  const f = (s) => s && s.ptr ? s.stats() : null;
  return {scan: f(worker.scan), view: f(worker.view), checkpoints: worker.checkpoints.length,
    wasmBytes: worker.core ? worker.core.m.HEAPU8.length : 0};
}

function closeAll() {
  for (const s of [worker.scan, worker.view]) if (s) s.close();
  if (worker.search) worker.search.session.close();
  for (const e of worker.exports.values()) e.session.close();
  worker.exports.clear();
  worker.scan = worker.view = worker.search = null;
  if (worker.file) worker.core.m._jw_release(worker.file.ptr);
  worker.file = null;
}

function session(options) {
  return worker.core.open(worker.file, {codePage: worker.codePage, salvage: worker.salvage,
    maxOutput: worker.limits.output, ...options});
}

async function open(msg) {
  if (!worker.core) worker.core = await JwCore.Core.load();
  closeAll();
  worker.name = String(msg.name || '');
  worker.codePage = msg.codePage || 'windows-1252';
  worker.scanEvery = Math.max(1, msg.checkpointEvery | 0 || 50);
  worker.limits = {output: msg.outputLimit || worker.core.m._jw_default_max_output(),
    window: msg.outputLimit ? Math.min(msg.outputLimit, kWindowBudget) : kWindowBudget};
  // The bytes move into the module's memory; the worker keeps no copy.
  worker.file = worker.core.file(msg.file, worker.name);
  worker.salvage = false;
  let scan = session({onBusy: scanBusy});
  let salvaged = null;
  if (scan.failed) {
    // A damaged document is opened again as jwconv --salvage reads it: what
    // it still holds is shown, under a banner with the failure.
    const failure = scan.failure;
    scan.close();
    worker.salvage = true;
    scan = session({onBusy: scanBusy});
    if (scan.failed) {
      scan.close();
      postMessage({type: 'failed', failure, stats: stats()});
      return;
    }
    salvaged = {failure, truncatedAt: scan.truncatedAt};
  } else if (scan.truncatedAt >= 0) {
    salvaged = {failure: null, truncatedAt: scan.truncatedAt};
  }
  Object.assign(worker, {scan, scanned: 0, scanCharacters: 0, total: -1, scanLimit: null,
    viewDirty: true, viewNext: 0, scanStarted: false, reports: 0, lastReport: 0});
  worker.checkpoints = [{...scan.save(), output: 0}];
  worker.viewCodePage = worker.codePage;
  postMessage({
    type: 'opened',
    formatName: scan.formatName,
    version: scan.version,
    salvaged,
    formats: worker.core.formats.filter((f) => f.model),
    stats: stats(),
  });
  // The page asks for its first window at once; the scan starts after it
  // has been served.
  worker.scanTimer = setTimeout(startScan, 1000);
}

// A fresh view for a reading from the saved position `cp`: its output is
// counted from there on, against what the scan left of the document's limit
// there, so that it ends where the scan ended and the windows read again and
// again do not add up against the limit.
function openView(cp) {
  if (worker.view) worker.view.close();
  worker.view = null;
  const view = session({codePage: worker.viewCodePage, onBusy: viewBusy,
    maxOutput: Math.max(1, worker.limits.output - cp.output)});
  if (view.failed || !view.restore(cp)) {
    const failure = view.failure;
    view.close();
    throw new Error(failure ? failure.message : 'the view cannot be opened');
  }
  worker.view = view;
}

function startScan() {
  if (worker.scanStarted) return;
  worker.scanStarted = true;
  clearTimeout(worker.scanTimer);
  later(scanSlice);
}

// While one read of the scan reports millions of characters (a paragraph of
// one long run), the page is still told how far it has come.
function scanBusy(characters) {
  worker.scanCharacters = characters;
  const now = Date.now();
  if (now - (worker.lastBusy || 0) < 250) return;
  worker.lastBusy = now;
  postMessage({type: 'progress', paragraphs: worker.scanned, characters, stats: stats()});
}

function viewBusy(characters) {
  const now = Date.now();
  if (now - (worker.lastViewBusy || 0) < 250) return;
  worker.lastViewBusy = now;
  postMessage({type: 'reading', characters});
}

function addCheckpoint(c) {
  const list = worker.checkpoints;
  list.push(c);
  if (list.length > kMaxCheckpoints) {
    worker.checkpoints = list.filter((x, i) => i % 2 === 0);
    worker.scanEvery *= 2;
  }
}

// Reads the scan on for a slice of time or a few hundred paragraphs, saving
// a position after every `scanEvery` read calls: after a call that ended a
// paragraph, so that no empty paragraph held back by the reader lies across
// it.
const kProgressEvery = 500;

function scanSlice() {
  const s = worker.scan;
  if (!s || !s.ptr) return;
  const started = Date.now();
  const stopAt = s.paragraphs + kProgressEvery;
  let r = 'more';
  while (r === 'more' && Date.now() - started < kSliceMs && s.paragraphs < stopAt) {
    r = s.read(worker.scanEvery - 1, -1, kSliceMs);
    for (let i = 0; r === 'more' && i < 8; ++i) {
      const before = s.paragraphs;
      r = s.read(1);
      if (r === 'more' && s.paragraphs > before) {
        addCheckpoint({...s.save(), output: s.stats().outputBytes});
        break;
      }
    }
  }
  worker.scanned = s.paragraphs;
  if (r !== 'more') {
    if (r === 'failed') {
      // The output limit (or another failure) ends the document where the
      // scan stands: the paragraph it was in is shown cut short.
      worker.scanLimit = s.failure;
      worker.total = s.paragraphs + 1;
    } else {
      worker.total = s.paragraphs;
    }
    worker.scanned = worker.total;
    postMessage({type: 'scanned', total: worker.total, limit: worker.scanLimit,
      checkpoints: worker.checkpoints.length, stats: stats()});
    return;
  }
  const now = Date.now();
  if (worker.reports < 16 || now - worker.lastReport >= 100) {
    worker.reports++;
    worker.lastReport = now;
    postMessage({type: 'progress', paragraphs: worker.scanned,
      characters: worker.scanCharacters, stats: stats()});
  }
  later(scanSlice);
}

// Places the view before paragraph `from`: reading on from where it stands
// when that is no further than from the nearest saved position, otherwise
// returning to that position.
function placeView(from) {
  let cp = worker.checkpoints[0];
  for (const c of worker.checkpoints) {
    if (c.paragraph > from) break;
    cp = c;
  }
  if (!worker.view || worker.viewDirty || worker.viewNext > from ||
      worker.viewNext < cp.paragraph) {
    openView(cp);
    worker.viewNext = cp.paragraph;
    worker.viewDirty = false;
    return cp.paragraph;
  }
  return -1;
}

function readWindow(msg) {
  const codePage = msg.codePage || worker.codePage;
  if (codePage !== worker.viewCodePage) {
    worker.viewCodePage = codePage;
    worker.viewDirty = true;
  }
  const from = Math.max(0, msg.from | 0);
  const count = Math.max(1, msg.count | 0);
  const piece = msg.piece ? {paragraph: msg.piece.paragraph | 0, from: Math.max(0, msg.piece.from | 0)} :
    null;
  if (piece) piece.to = piece.from + kPieceChars;
  const restoredFrom = placeView(from);
  const v = worker.view;
  // Of every paragraph its first piece, of the one asked for the piece that
  // starts at piece.from.
  v.setMode('records', {from, piece: piece || {paragraph: -1, from: 0, to: kPieceChars},
    budget: worker.limits.window});
  const parser = new JwCore.RecordParser();
  let r = 'more';
  const until = from + count;
  while (r === 'more' && v.paragraphs < until && !v.full) r = v.read(1 << 20, until);
  for (const part of v.take()) parser.push(part);
  parser.push(new Uint8Array(0), true);
  v.setMode('drop');
  const paragraphs = parser.take(r === 'failed');
  if (r === 'failed' && v.failure && v.failure.kind !== 'output-limit') {
    throw new Error(v.failure.message);
  }
  worker.viewNext = v.paragraphs;
  if (r !== 'more') worker.viewDirty = true;
  const first = from;
  const reachedEnd = r !== 'more' || (worker.total >= 0 && first + paragraphs.length >= worker.total);
  postMessage({type: 'window', id: msg.id, from: paragraphs.length ? first : Math.min(first, v.paragraphs),
    paragraphs, reachedEnd, restoredFrom, stats: stats()});
  startScan();
}

// --- export -----------------------------------------------------------------

// The whole document in a format of the core's table, written by its writer
// as jwconv writes it; the parts go to the page as they are written.
function startExport(msg) {
  const id = msg.id;
  const s = session({codePage: msg.codePage || worker.codePage, format: msg.format, epoch: msg.epoch,
    onPart: (part) => postMessage({type: 'export-part', id, part}, [part.buffer])});
  const e = {id, session: s};
  if (s.failed) {
    finishExport(e, s.failure);
    return;
  }
  worker.exports.set(id, e);
  const slice = () => {
    if (!s.ptr) return;
    const r = s.read(1 << 16, -1, kSliceMs);
    if (r === 'more') {
      later(slice);
      return;
    }
    s.take();
    finishExport(e, r === 'failed' ? s.failure : null);
  };
  later(slice);
}

function finishExport(e, failure) {
  worker.exports.delete(e.id);
  e.session.close();
  postMessage({type: 'export', id: e.id, failure, stats: stats()});
}

// --- search -------------------------------------------------------------------

// Hits kept for the page to move to; more are counted but not kept.
const kMaxHits = 10000;
// Characters of a paragraph held for matching at a time; the last few are
// kept over for a match that crosses from one buffer into the next.
const kSearchBuffer = 1 << 16;

// A string in the form it is compared in: each character lower case where
// that keeps it one character, so that positions stay those of the paragraph;
// the non-breaking space as a space.
const foldCache = new Map();
function fold(s) {
  let out = '';
  for (const c of s) {
    let f = foldCache.get(c);
    if (f === undefined) {
      const l = c.toLowerCase();
      f = c === '\u00a0' ? ' ' : l.length === c.length ? l : c;
      foldCache.set(c, f);
    }
    out += f;
  }
  return out;
}

// A search of the whole document with a session of its own, in slices like
// the scan. Characters are matched as the core's records give them; tabs,
// breaks and fields match nothing.
function startSearch(msg) {
  stopSearch(false);
  const query = fold(String(msg.query || ''));
  if (!query) {
    postMessage({type: 'search-done', id: msg.id, count: 0, hits: [], stopped: false});
    return;
  }
  const s = {id: msg.id, query, hits: [], count: 0, paragraph: 0, buf: '', base: 0, next: 0,
    stopped: false, sent: 0, rest: '', decoder: new TextDecoder()};
  const match = (final) => {
    let i = s.buf.indexOf(query, Math.max(0, s.next - s.base));
    while (i >= 0 && i + query.length <= s.buf.length) {
      s.count++;
      if (s.hits.length < kMaxHits) s.hits.push({paragraph: s.paragraph, at: s.base + i});
      s.next = s.base + i + query.length;
      i = s.buf.indexOf(query, i + query.length);
    }
    if (final) {
      s.buf = '';
      s.base = s.next = 0;
      return;
    }
    const keep = Math.min(s.buf.length, query.length - 1);
    s.base += s.buf.length - keep;
    s.buf = s.buf.slice(s.buf.length - keep);
  };
  const add = (t) => {
    s.buf += t;
    if (s.buf.length >= kSearchBuffer) match(false);
  };
  const record = (r) => {
    switch (r.type) {
      case 'text':
        add(fold(r.text));
        break;
      case 'tab': case 'line-break': case 'page-break': case 'field':
        add('\u0000');
        break;
      case 'piece':
        match(true);
        s.paragraph++;
        break;
      default:
        break;
    }
  };
  const onPart = (bytes, last = false) => {
    const lines = (s.rest + s.decoder.decode(bytes, {stream: !last})).split('\n');
    s.rest = lines.pop();
    for (const line of lines) if (line) record(JSON.parse(line));
  };
  s.session = session({codePage: msg.codePage || worker.codePage, onPart,
    onBusy: () => searchProgress(s)});
  if (s.session.failed) {
    s.session.close();
    postMessage({type: 'search-done', id: msg.id, count: 0, hits: [], stopped: false});
    return;
  }
  s.session.setMode('records', {from: 0});
  worker.search = s;
  later(() => searchSlice(s));
}

function searchProgress(s) {
  const now = Date.now();
  if (now - s.sent < 200) return;
  s.sent = now;
  postMessage({type: 'search-progress', id: s.id, count: s.count, hits: s.hits.slice(0, 1),
    paragraphs: s.paragraph});
}

function searchSlice(s) {
  if (s.stopped || worker.search !== s) return;
  const r = s.session.read(1 << 16, -1, kSliceMs);
  s.session.take();
  if (r !== 'more') {
    s.session.close();
    worker.search = null;
    postMessage({type: 'search-done', id: s.id, count: s.count, hits: s.hits, stopped: false});
    return;
  }
  searchProgress(s);
  later(() => searchSlice(s));
}

function stopSearch(tell) {
  const s = worker.search;
  if (!s) return;
  s.stopped = true;
  s.session.close();
  worker.search = null;
  if (tell) postMessage({type: 'search-done', id: s.id, count: s.count, hits: s.hits, stopped: true});
}

async function handle(msg) {
  switch (msg.type) {
    case 'open':
      await open(msg);
      break;
    case 'window':
      readWindow(msg);
      break;
    case 'export':
      startExport(msg);
      break;
    case 'search':
      startSearch(msg);
      break;
    case 'search-stop':
      stopSearch(true);
      break;
    default:
      break;
  }
}

// Messages are handled one at a time, in order; the scan runs between them.
async function pump() {
  if (worker.busy) return;
  worker.busy = true;
  while (worker.queue.length) {
    const msg = worker.queue.shift();
    try {
      await handle(msg);
    } catch (e) {
      postMessage({type: 'error', message: String(e && e.message || e), request: msg.type,
        id: msg.id});
    }
  }
  worker.busy = false;
}

self.onmessage = (e) => {
  worker.queue.push(e.data);
  pump();
};
