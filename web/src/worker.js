// The viewer's worker: runs the filter on the chosen file so that the page
// stays responsive, whatever the file holds.
//
// Two document records are opened on the same bytes. The scan record reads
// the document once from end to end for its length and saves a position
// (VwStreamTell + VwGetData) every `checkpointEvery` read calls. The view
// record serves the page's windows of paragraphs: it restores the nearest
// saved position at or before the first paragraph wanted (VwSetData +
// VwStreamSeek), which is allowed because a saved position may be restored
// into any record on which the same document has been opened.
//
// Messages from the page:
//   {type: 'open', bytes, name, codePage, checkpointEvery, outputLimit}
//   {type: 'window', id, from, count, piece}: piece {paragraph, from} asks
//       for the characters of one paragraph from a position on
//   {type: 'export', id, codePage, format}: the whole document as JSON Lines
//       ('json'), plain text ('text'), Markdown ('markdown') or HTML ('html')
//   {type: 'search', id, query, codePage}, {type: 'search-stop'}
// Messages to the page:
//   {type: 'opened', detection, status, fonts, version}
//   {type: 'failed', detection, status}
//   {type: 'progress', paragraphs, fraction, stats}
//   {type: 'reading', fraction}: a window is taking long
//   {type: 'scanned', total, truncated, checkpoints, stats}
//   {type: 'window', id, from, paragraphs, reachedEnd, restoredFrom, stats}
//   {type: 'export', id, parts, complete, stats}
//   {type: 'search-progress', id, count, hits, paragraphs, fraction}
//   {type: 'search-done', id, count, hits, stopped}
//   {type: 'error', message}
'use strict';

/* global createJwFilter, JwHost, JwModel */

const worker = {
  host: null,
  bytes: null,
  detection: null,
  scan: null,
  view: null,
  checkpointEvery: 50,
  scanEvery: 50,      // read calls between saved positions; doubles as they thin out
  limits: null,
  // checkpoints[i]: a saved position with the number of the document's
  // paragraph that follows it and the state of the paragraph sequence there.
  checkpoints: [],
  scanSeq: null,
  scanned: 0,         // document paragraphs the scan has found
  reports: 0,         // progress reports sent
  lastReport: 0,      // when the last one was sent (Date.now())
  scanReads: 0,       // read calls the scan has made
  total: -1,          // paragraphs in the document, once the scan has finished
  truncated: false,   // the scan reached the output limit
  viewSeq: null,
  viewNext: 0,        // the document paragraph the view yields next
  viewBuffer: [],     // paragraphs the view has read but not yet handed out
  viewDirty: true,    // the view must restore a position before it reads
  scanStarted: false,
  scanTimer: 0,
  queue: [],
  busy: false,
};

// Output a reading pass may produce before the HostFile fails every further
// read, counted as the converter counts it (bytes of UTF-8 text, one for
// every other content record and every paragraph). The scan has the
// converter's default; a window, which the page must lay out, less.
const kScanOutputLimit = 256 * 1024 * 1024;
const kWindowOutputLimit = 1024 * 1024;
// Characters of one paragraph a window holds at most; a longer paragraph is
// shown a piece at a time.
const kPieceChars = 100000;
// Saved positions kept at most: when there are more, every other one is
// dropped and they are saved half as often, so that a document of millions
// of paragraphs does not fill the memory with them.
const kMaxCheckpoints = 2048;
// How long the worker reads before it lets messages in.
const kSliceMs = 40;

// Yields to the worker's event loop without the clamping of nested timers,
// so that slices of a long reading follow one another at once.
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
  const f = (d) => d ? {readCalls: d.file.readCalls, seekCalls: d.file.seekCalls,
    bytesRead: d.file.bytesRead} : null;
  return {scan: f(worker.scan), view: f(worker.view), checkpoints: worker.checkpoints.length,
    wasmBytes: worker.module ? worker.module.HEAPU8.length : 0};
}

async function loadModule() {
  if (!worker.module) worker.module = await createJwFilter();
  return worker.module;
}

// The UTF-8 length of each byte value decoded with the code page.
function utf8Lengths(codePage) {
  const decode = JwModel.makeDecoder(codePage);
  const encoder = new TextEncoder();
  const lengths = new Uint8Array(256);
  for (let b = 0; b < 256; ++b) lengths[b] = encoder.encode(decode(String.fromCharCode(b))).length;
  return lengths;
}

async function open(msg) {
  worker.bytes = new Uint8Array(msg.bytes);
  worker.name = String(msg.name || '');
  worker.checkpointEvery = Math.max(1, msg.checkpointEvery | 0 || 50);
  worker.limits = {
    scan: msg.outputLimit || kScanOutputLimit,
    window: msg.outputLimit || kWindowOutputLimit,
  };
  const detection = JwHost.detectHeader(worker.bytes);
  worker.detection = detection;
  const module = await loadModule();
  worker.host = new JwHost.FilterHost(module);
  const lengths = utf8Lengths(msg.codePage);
  worker.lengths = lengths;
  worker.scan = worker.host.openDocument(worker.bytes, {
    outputLimit: worker.limits.scan, lengths, mode: 'count', onBusy: scanBusy,
  });
  const status = worker.scan.open();
  if (status.open !== 0 || status.section !== 0) {
    postMessage({type: 'failed', detection, status, stats: stats()});
    return;
  }
  worker.view = worker.host.openDocument(worker.bytes, {
    outputLimit: worker.limits.scan, collectLimit: worker.limits.window, lengths,
    onBusy: viewBusy,
  });
  worker.view.open();
  worker.scanSeq = new JwModel.ParagraphSequence();
  worker.scanEvery = worker.checkpointEvery;
  worker.checkpoints = [{save: worker.scan.tell(), paragraph: 0, seq: worker.scanSeq.state(),
    outputs: 0}];
  postMessage({
    type: 'opened',
    detection,
    status: {open: status.open, section: status.section, formatName: status.formatName},
    fonts: worker.scan.fonts,
    version: detection.version,
    stats: stats(),
  });
  // The page asks for its first window at once; the scan starts after it
  // has been served, so that a document whose first paragraphs take long to
  // measure still shows them first.
  worker.scanTimer = setTimeout(startScan, 1000);
}

function startScan() {
  if (worker.scanStarted) return;
  worker.scanStarted = true;
  clearTimeout(worker.scanTimer);
  later(scanSlice);
}

// While one read of the scan reports millions of characters (a paragraph of
// one long run), the page is still told how far it has come.
function scanBusy(d) {
  const now = Date.now();
  if (now - (worker.lastBusy || 0) < 250) return;
  worker.lastBusy = now;
  postMessage({type: 'progress', paragraphs: worker.scanned, fraction: scanFraction(d),
    stats: stats()});
}

// While a window takes long to read (one paragraph of millions of
// characters), the page is told how far its reading has come.
function viewBusy(d) {
  const now = Date.now();
  if (now - (worker.lastViewBusy || 0) < 250) return;
  worker.lastViewBusy = now;
  postMessage({type: 'reading', fraction: d.textFraction()});
}

function addCheckpoint(c) {
  const list = worker.checkpoints;
  list.push(c);
  if (list.length > kMaxCheckpoints) {
    worker.checkpoints = list.filter((x, i) => i % 2 === 0);
    worker.scanEvery *= 2;
  }
}

// Reads the scan record on for a few milliseconds or a few hundred
// paragraphs at a time, so that window requests are answered, and progress
// is shown, while a long document is still being measured.
const kProgressEvery = 500;

function scanSlice() {
  const d = worker.scan;
  if (!d) return;
  const seq = worker.scanSeq;
  const started = Date.now();
  const stopAt = worker.scanned + kProgressEvery;
  while (!seq.finished && worker.scanned < stopAt && Date.now() - started < kSliceMs) {
    const p = d.readParagraph(0, 0);
    worker.scanReads++;
    if (p.truncated) worker.truncated = true;
    worker.scanned += seq.push(p).length;
    if (!seq.finished && worker.scanReads % worker.scanEvery === 0) {
      addCheckpoint({save: d.tell(), paragraph: worker.scanned, seq: seq.state(),
        outputs: d.outputs});
    }
  }
  if (seq.finished) {
    worker.total = worker.scanned;
    postMessage({
      type: 'scanned',
      total: worker.total,
      truncated: worker.truncated,
      checkpoints: worker.checkpoints.length,
      stats: stats(),
    });
    return;
  }
  // The first reports go out at once, later ones at most ten a second: a
  // document of millions of paragraphs would otherwise have the page redraw
  // its bar thousands of times a second.
  const now = Date.now();
  if (worker.reports < 16 || now - worker.lastReport >= 100) {
    worker.reports++;
    worker.lastReport = now;
    postMessage({
      type: 'progress',
      paragraphs: worker.scanned,
      fraction: scanFraction(d),
      stats: stats(),
    });
  }
  later(scanSlice);
}

// How far the scan has come, as a fraction of the file: where its text
// stream reads (Document.textFraction), kept from going back. Text blocks
// follow one another through the file in reading order; the code blocks
// after them make this an estimate. The file positions of all reads would
// not do: the code stream reads far ahead from the start, and the block
// searches read the chain again and again.
function scanFraction(d) {
  worker.fraction = Math.max(worker.fraction || 0, d.textFraction());
  return worker.fraction;
}

// The next paragraph of the view, or null at the end of the document. The
// read keeps the characters from `from` to `to` of the paragraph.
function viewParagraph(from = 0, to = kPieceChars) {
  while (!worker.viewBuffer.length) {
    if (worker.viewSeq.finished) return null;
    const p = worker.view.readParagraph(from, to);
    worker.viewBuffer.push(...worker.viewSeq.push(p));
    if (worker.viewSeq.finished) worker.viewDirty = true;
  }
  worker.viewNext++;
  return worker.viewBuffer.shift();
}

// Places the view before paragraph `from`: reading on from where it stands
// when that is no further than from the nearest saved position, otherwise
// restoring that position.
function placeView(from) {
  let cp = worker.checkpoints[0];
  for (const c of worker.checkpoints) {
    if (c.paragraph > from) break;
    cp = c;
  }
  let restoredFrom = -1;
  if (worker.viewDirty || worker.viewNext > from || worker.viewNext < cp.paragraph) {
    // The output before the saved position counts against the document's
    // limit, as it did in the scan, so the view ends where the scan did.
    if (worker.view.seek(cp.save, cp.outputs) !== 0) throw new Error('VwStreamSeek failed');
    worker.viewSeq = new JwModel.ParagraphSequence(cp.seq);
    worker.viewBuffer = [];
    worker.viewNext = cp.paragraph;
    worker.viewDirty = false;
    restoredFrom = cp.paragraph;
  }
  while (worker.viewNext < from && viewParagraph(0, 0)) {
    // paragraphs before the window are read and dropped
  }
  return restoredFrom;
}

function readWindow(msg) {
  const from = Math.max(0, msg.from | 0);
  const count = Math.max(1, msg.count | 0);
  const piece = msg.piece || null;
  // A piece is read afresh: what the view holds was kept for other pieces.
  if (piece) worker.viewDirty = true;
  const restoredFrom = placeView(from);
  worker.view.resetCollected();
  const paragraphs = [];
  let p = null;
  while (paragraphs.length < count && worker.viewNext >= from) {
    // The paragraph the next read reports (after the one held back, if any).
    const next = worker.viewNext + worker.viewBuffer.length +
        (worker.viewSeq.pending ? 1 : 0);
    const start = piece && piece.paragraph === next ? Math.max(0, piece.from | 0) : 0;
    if (!(p = viewParagraph(start, start + kPieceChars))) break;
    paragraphs.push(p);
    // A window holds what its budget allows; it ends with the paragraph
    // that reached it.
    if (worker.view.windowFull()) break;
  }
  const atEnd = !worker.viewBuffer.length && worker.viewSeq.finished;
  const reachedEnd = atEnd || (worker.total >= 0 && worker.viewNext >= worker.total);
  postMessage({
    type: 'window',
    id: msg.id,
    from: worker.viewNext - paragraphs.length,
    paragraphs,
    reachedEnd,
    restoredFrom,
    stats: stats(),
  });
  startScan();
}

// Reads a whole document with a record of its own, handing each paragraph
// to a writer as it is reported (see JwModel.JsonWriter), so that neither the
// scan nor the view is disturbed and a paragraph of any length streams. The
// paragraphs are those of JwModel.ParagraphSequence: an empty paragraph
// ended as the text is held back until what follows shows whether it is one.
// Returns false when the output limit cut the document short.
function streamDocument(d, writer) {
  let pending = null;
  let opened = false;
  let finished = false;
  let complete = true;
  const open = (para) => {
    if (pending) {
      writer.openParagraph(pending);
      writer.closeParagraph();
      pending = null;
    }
    writer.openParagraph(para);
    opened = true;
  };
  d.mode = 'sink';
  d.sink = {
    text(b, style, para) {
      if (!opened) open(para);
      writer.textByte(b, style);
    },
    special(code, style, para) {
      if (!opened) open(para);
      writer.special(code, style);
    },
  };
  while (!finished) {
    opened = false;
    const p = d.readParagraph();
    if (p.truncated) {
      complete = false;
      finished = true;
    }
    if (opened) {
      writer.closeParagraph();
      continue;
    }
    if (p.kind === kBreakEndOfText && !p.truncated) {
      if (pending) {
        finished = true;
      } else {
        pending = p;
      }
      continue;
    }
    open(p);
    writer.closeParagraph();
  }
  return complete;
}

// Output gathered in parts of about a megabyte of UTF-8, which move to the
// page without a copy and become a Blob there without being joined.
class Parts {
  constructor() {
    this.parts = [];
    this.current = '';
    this.encoder = new TextEncoder();
  }
  add(s) {
    this.current += s;
    if (this.current.length >= 1 << 20) this.flush();
  }
  flush() {
    if (this.current) this.parts.push(this.encoder.encode(this.current));
    this.current = '';
  }
  done() {
    this.flush();
    return this.parts;
  }
}

// The whole document as JSON Lines ('json', the converter's --to json) or
// plain text ('text', its --to text).
function exportDocument(msg) {
  const d = worker.host.openDocument(worker.bytes, {
    outputLimit: worker.limits.scan,
    lengths: utf8Lengths(msg.codePage),
  });
  const out = new Parts();
  let complete = true;
  try {
    const status = d.open();
    if (status.open !== 0 || status.section !== 0) {
      postMessage({type: 'export', id: msg.id, parts: null, status});
      return;
    }
    const decode = JwModel.makeDecoder(msg.codePage);
    const write = (t) => out.add(t);
    const writer = msg.format === 'text' ? new JwModel.TextWriter(decode, write) :
        msg.format === 'markdown' ? new JwModel.MarkdownWriter(decode, write) :
        msg.format === 'html' ? new JwModel.HtmlWriter(decode, write, worker.name) :
        new JwModel.JsonWriter(decode, (l) => out.add(l + '\n'));
    writer.begin(status.formatName, worker.detection.version, d.fonts);
    complete = streamDocument(d, writer);
    // A stream cut short by the output limit has no end record; what a
    // writer holds back is written all the same.
    if (complete) {
      writer.end();
    } else if (writer.flush) {
      writer.closeParagraph();
      writer.flush();
    }
  } finally {
    d.close();
  }
  const parts = out.done();
  postMessage({type: 'export', id: msg.id, parts, complete, stats: stats()},
              parts.map((p) => p.buffer));
}

// --- search ---------------------------------------------------------------------

// Hits kept for the page to move to; more are counted but not kept.
const kMaxHits = 10000;
// Characters of a paragraph held for matching at a time; the last few are
// kept over for a match that crosses from one buffer into the next.
const kSearchBuffer = 1 << 16;

// One character in the form it is compared in: lower case where that keeps
// it one character, so that positions stay those of the paragraph.
function foldTable(decode) {
  const t = [];
  for (let b = 0; b < 256; ++b) {
    const c = decode(String.fromCharCode(b));
    const l = c.toLowerCase();
    t.push(l.length === 1 ? l : c);
  }
  return t;
}

function foldQuery(q) {
  let out = '';
  for (const c of q) {
    const l = c.toLowerCase();
    out += l.length === c.length ? l : c;
  }
  return out;
}

// A search of the whole document with a record of its own, read from the
// first saved position to the end in slices like the scan. Characters are
// matched as the filter reports them; special characters match nothing
// (a non-breaking space matches a space).
function startSearch(msg) {
  stopSearch(false);
  const query = foldQuery(String(msg.query || ''));
  if (!query) {
    postMessage({type: 'search-done', id: msg.id, count: 0, hits: [], stopped: false});
    return;
  }
  const fold = foldTable(JwModel.makeDecoder(msg.codePage));
  const s = {
    id: msg.id, query, hits: [], count: 0, paragraph: 0, current: 0, buf: '', base: 0, next: 0,
    stopped: false, sent: 0,
  };
  const match = () => {
    let i = s.buf.indexOf(query, Math.max(0, s.next - s.base));
    while (i >= 0 && i + query.length <= s.buf.length) {
      s.count++;
      if (s.hits.length < kMaxHits) s.hits.push({paragraph: s.current, at: s.base + i});
      s.next = s.base + i + query.length;
      i = s.buf.indexOf(query, i + query.length);
    }
    const keep = Math.min(s.buf.length, query.length - 1);
    s.base += s.buf.length - keep;
    s.buf = s.buf.slice(s.buf.length - keep);
  };
  const add = (c) => {
    s.buf += c;
    if (s.buf.length >= kSearchBuffer) match();
  };
  const d = worker.host.openDocument(worker.bytes, {
    outputLimit: worker.limits.scan,
    lengths: worker.lengths,
    mode: 'sink',
    sink: {
      text: (b) => add(fold[b]),
      special: (code) => add(code === JwModel.kSpecialNbsp ? ' ' : '\u0000'),
    },
    onBusy: () => searchProgress(s, d),
  });
  const status = d.open();
  if (status.open !== 0 || status.section !== 0) {
    d.close();
    postMessage({type: 'search-done', id: msg.id, count: 0, hits: [], stopped: false});
    return;
  }
  s.doc = d;
  s.seq = new JwModel.ParagraphSequence();
  worker.search = s;
  later(() => searchSlice(s));
}

function searchProgress(s, d) {
  const now = Date.now();
  if (now - s.sent < 200) return;
  s.sent = now;
  postMessage({type: 'search-progress', id: s.id, count: s.count, hits: s.hits.slice(0, 1),
    paragraphs: s.paragraph, fraction: d.textFraction()});
}

function searchSlice(s) {
  if (s.stopped || worker.search !== s) return;
  const started = Date.now();
  while (!s.seq.finished && Date.now() - started < kSliceMs) {
    // The paragraph this read reports comes after the one held back, if any
    // (which is empty and has no hits).
    s.current = s.paragraph + (s.seq.pending ? 1 : 0);
    const p = s.doc.readParagraph();
    if (p.chars) finishParagraph(s);
    s.paragraph += s.seq.push(p).length;
  }
  if (s.seq.finished) {
    s.doc.close();
    worker.search = null;
    postMessage({type: 'search-done', id: s.id, count: s.count, hits: s.hits, stopped: false});
    return;
  }
  searchProgress(s, s.doc);
  later(() => searchSlice(s));
}

// The matches in what is left of a paragraph once its read has ended.
function finishParagraph(s) {
  let i = s.buf.indexOf(s.query, Math.max(0, s.next - s.base));
  while (i >= 0) {
    s.count++;
    if (s.hits.length < kMaxHits) s.hits.push({paragraph: s.current, at: s.base + i});
    i = s.buf.indexOf(s.query, i + s.query.length);
  }
  s.buf = '';
  s.base = 0;
  s.next = 0;
}

function stopSearch(tell) {
  const s = worker.search;
  if (!s) return;
  s.stopped = true;
  s.doc.close();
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
      exportDocument(msg);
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
      postMessage({type: 'error', message: String(e && e.message || e), request: msg.type});
    }
  }
  worker.busy = false;
}

self.onmessage = (e) => {
  worker.queue.push(e.data);
  pump();
};
