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
//   {type: 'window', id, from, count}
//   {type: 'export', id, codePage}: the JSON Lines of the whole document
// Messages to the page:
//   {type: 'opened', detection, status, fonts, version}
//   {type: 'failed', detection, status}
//   {type: 'progress', paragraphs, fraction, stats}
//   {type: 'scanned', total, truncated, checkpoints, stats}
//   {type: 'window', id, from, paragraphs, reachedEnd, restoredFrom, stats}
//   {type: 'export', id, lines, stats}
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
  limits: null,
  // checkpoints[i]: a saved position with the number of the document's
  // paragraph that follows it and the state of the paragraph sequence there.
  checkpoints: [],
  scanSeq: null,
  scanned: 0,         // document paragraphs the scan has found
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

function stats() {
  const f = (d) => d ? {readCalls: d.file.readCalls, seekCalls: d.file.seekCalls,
    bytesRead: d.file.bytesRead} : null;
  return {scan: f(worker.scan), view: f(worker.view)};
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
  worker.scan = worker.host.openDocument(worker.bytes, {outputLimit: worker.limits.scan, lengths});
  const status = worker.scan.open();
  if (status.open !== 0 || status.section !== 0) {
    postMessage({type: 'failed', detection, status, stats: stats()});
    return;
  }
  worker.view = worker.host.openDocument(worker.bytes, {outputLimit: worker.limits.window, lengths});
  worker.view.open();
  worker.scanSeq = new JwModel.ParagraphSequence();
  worker.checkpoints = [{save: worker.scan.tell(), paragraph: 0, seq: worker.scanSeq.state()}];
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
  setTimeout(scanSlice, 0);
}

// Reads the scan record on for a few milliseconds or a few hundred paragraphs
// at a time, so that window requests are answered, and progress is shown,
// while a long document is still being measured.
const kProgressEvery = 500;

function scanSlice() {
  const d = worker.scan;
  const seq = worker.scanSeq;
  const every = worker.checkpointEvery;
  const started = Date.now();
  const stopAt = worker.scanned + kProgressEvery;
  while (!seq.finished && worker.scanned < stopAt && Date.now() - started < 25) {
    const p = d.readParagraph();
    worker.scanReads++;
    if (p.truncated) worker.truncated = true;
    worker.scanned += seq.push(p).length;
    if (!seq.finished && worker.scanReads % every === 0) {
      worker.checkpoints.push({save: d.tell(), paragraph: worker.scanned, seq: seq.state()});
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
  postMessage({
    type: 'progress',
    paragraphs: worker.scanned,
    fraction: scanFraction(),
    stats: stats(),
  });
  setTimeout(scanSlice, 0);
}

// How far the scan has come, as a fraction: where the text stream reads in
// the file. The saved position's text mark holds the file position of the
// coded text at the start of its buffer (bytes 8 to 11 of the save area),
// and text blocks follow one another through the file in reading order; the
// code blocks after them make this an estimate, kept from going back. The
// file positions of all reads would not do: the code stream reads far ahead
// from the start, and the block searches read the chain again and again.
function scanFraction() {
  const save = worker.scan.tell();
  const codedPos = save[8] | save[9] << 8 | save[10] << 16 | save[11] << 24;
  const f = worker.bytes.length ? Math.min(1, Math.max(0, codedPos / worker.bytes.length)) : 1;
  worker.fraction = Math.max(worker.fraction || 0, f);
  return worker.fraction;
}

// The next paragraph of the view, or null at the end of the document.
function viewParagraph() {
  while (!worker.viewBuffer.length) {
    if (worker.viewSeq.finished) return null;
    const p = worker.view.readParagraph();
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
  worker.view.resetLimit();
  if (worker.viewDirty || worker.viewNext > from || worker.viewNext < cp.paragraph) {
    if (worker.view.seek(cp.save) !== 0) throw new Error('VwStreamSeek failed');
    worker.viewSeq = new JwModel.ParagraphSequence(cp.seq);
    worker.viewBuffer = [];
    worker.viewNext = cp.paragraph;
    worker.viewDirty = false;
    restoredFrom = cp.paragraph;
  }
  while (worker.viewNext < from && viewParagraph()) {
    // paragraphs before the window are read and dropped
  }
  return restoredFrom;
}

function readWindow(msg) {
  const from = Math.max(0, msg.from | 0);
  const count = Math.max(1, msg.count | 0);
  const restoredFrom = placeView(from);
  const paragraphs = [];
  let p = null;
  while (paragraphs.length < count && worker.viewNext >= from && (p = viewParagraph())) {
    paragraphs.push(p);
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

// The JSON Lines of the whole document, read by a record of its own so that
// the scan and the view are not disturbed.
function exportJson(msg) {
  const d = worker.host.openDocument(worker.bytes, {
    outputLimit: worker.limits.scan,
    lengths: utf8Lengths(msg.codePage),
  });
  const lines = [];
  try {
    const status = d.open();
    if (status.open !== 0 || status.section !== 0) {
      postMessage({type: 'export', id: msg.id, lines: null, status});
      return;
    }
    const writer = new JwModel.JsonWriter(JwModel.makeDecoder(msg.codePage), (l) => lines.push(l));
    writer.begin(status.formatName, worker.detection.version, d.fonts);
    const seq = new JwModel.ParagraphSequence();
    let complete = true;
    while (!seq.finished) {
      const p = d.readParagraph();
      if (p.truncated) complete = false;
      for (const q of seq.push(p)) writer.paragraph(q);
    }
    // A stream cut short by the output limit has no end record.
    if (complete) writer.end();
  } finally {
    d.close();
  }
  postMessage({type: 'export', id: msg.id, lines, stats: stats()});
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
      exportJson(msg);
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
