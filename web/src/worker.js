// The viewer's worker: runs the filter on the chosen file so that the page
// stays responsive, whatever the file holds.
//
// Two document records are opened on the same bytes. The scan record reads
// the document once from end to end for its length and saves a position
// (VwStreamTell + VwGetData) every `checkpointEvery` paragraphs. The view
// record serves the page's windows of paragraphs: it restores the nearest
// saved position at or before the first paragraph wanted (VwSetData +
// VwStreamSeek), which is allowed because a saved position may be restored
// into any record on which the same document has been opened.
//
// Messages from the page:
//   {type: 'open', bytes, name, checkpointEvery, outputLimit}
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
  openStatus: null,
  scan: null,
  view: null,
  checkpointEvery: 50,
  outputLimit: 0,
  checkpoints: [],    // checkpoints[i]: the position before paragraph i * checkpointEvery
  scanned: 0,         // paragraphs the scan has read
  total: -1,          // paragraphs in the document, once the scan has finished
  truncated: false,   // the scan reached the output limit
  viewNext: 0,        // the paragraph the view record reads next
  viewDirty: false,   // the view record's state is unknown (its limit was reached)
  queue: [],
  busy: false,
};

function stats() {
  const f = (d) => d ? {readCalls: d.file.readCalls, seekCalls: d.file.seekCalls,
    bytesRead: d.file.bytesRead} : null;
  return {scan: f(worker.scan), view: f(worker.view)};
}

async function loadModule() {
  if (!worker.module) worker.module = await createJwFilter();
  return worker.module;
}

async function open(msg) {
  worker.bytes = new Uint8Array(msg.bytes);
  worker.checkpointEvery = Math.max(1, msg.checkpointEvery | 0 || 50);
  worker.outputLimit = msg.outputLimit || JwHost.kDefaultOutputLimit;
  const detection = JwHost.detectHeader(worker.bytes);
  worker.detection = detection;
  const module = await loadModule();
  worker.host = new JwHost.FilterHost(module);
  const options = {outputLimit: worker.outputLimit};
  worker.scan = worker.host.openDocument(worker.bytes, options);
  const status = worker.scan.open();
  worker.openStatus = status;
  if (status.open !== 0 || status.section !== 0) {
    postMessage({type: 'failed', detection, status, stats: stats()});
    return;
  }
  worker.view = worker.host.openDocument(worker.bytes, options);
  worker.view.open();
  worker.checkpoints = [worker.scan.tell()];
  postMessage({
    type: 'opened',
    detection,
    status: {open: status.open, section: status.section, formatName: status.formatName},
    fonts: worker.scan.fonts,
    version: detection.version,
    stats: stats(),
  });
  setTimeout(scanSlice, 0);
}

// Reads the scan record on for a few milliseconds or a few hundred paragraphs
// at a time, so that window requests are answered, and progress is shown,
// while a long document is still being measured.
const kProgressEvery = 500;
function scanSlice() {
  const d = worker.scan;
  const every = worker.checkpointEvery;
  const started = Date.now();
  const stopAt = worker.scanned + kProgressEvery;
  while (worker.total < 0 && worker.scanned < stopAt && Date.now() - started < 25) {
    const p = d.readParagraph();
    if (p.truncated) worker.truncated = true;
    if (p.end || p.truncated) {
      worker.total = worker.scanned + (JwModel.keepParagraph(p) ? 1 : 0);
      break;
    }
    worker.scanned++;
    if (worker.scanned % every === 0) worker.checkpoints.push(d.tell());
  }
  if (worker.total >= 0) {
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
    fraction: worker.bytes.length ? d.file.highWater / worker.bytes.length : 1,
    stats: stats(),
  });
  setTimeout(scanSlice, 0);
}

// Places the view record before paragraph `from`: reading on from where it
// stands when that is no further than from the nearest saved position,
// otherwise restoring that position.
function placeView(from) {
  const v = worker.view;
  const every = worker.checkpointEvery;
  const cpIndex = Math.min(Math.floor(from / every), worker.checkpoints.length - 1);
  const cpParagraph = cpIndex * every;
  let restoredFrom = -1;
  v.resetLimit();
  if (worker.viewDirty || worker.viewNext > from || worker.viewNext < cpParagraph) {
    if (v.seek(worker.checkpoints[cpIndex]) !== 0) throw new Error('VwStreamSeek failed');
    worker.viewNext = cpParagraph;
    worker.viewDirty = false;
    restoredFrom = cpParagraph;
  }
  let reachedEnd = false;
  while (worker.viewNext < from) {
    const p = v.readParagraph();
    worker.viewNext++;
    if (p.end || p.truncated) {
      reachedEnd = true;
      worker.viewDirty = true;
      break;
    }
  }
  return {restoredFrom, reachedEnd};
}

function readWindow(msg) {
  const from = Math.max(0, msg.from | 0);
  const count = Math.max(1, msg.count | 0);
  const limit = worker.total >= 0 ? worker.total : Infinity;
  const placed = from < limit ? placeView(from) : {restoredFrom: -1, reachedEnd: true};
  const paragraphs = [];
  let reachedEnd = placed.reachedEnd;
  while (!reachedEnd && paragraphs.length < count && worker.viewNext < limit) {
    const p = worker.view.readParagraph();
    worker.viewNext++;
    if (p.end || p.truncated) {
      reachedEnd = true;
      worker.viewDirty = true;
      if (JwModel.keepParagraph(p)) paragraphs.push(p);
      break;
    }
    paragraphs.push(p);
  }
  if (worker.viewNext >= limit) reachedEnd = true;
  postMessage({
    type: 'window',
    id: msg.id,
    from,
    paragraphs,
    reachedEnd,
    restoredFrom: placed.restoredFrom,
    stats: stats(),
  });
}

// The JSON Lines of the whole document, read by a record of its own so that
// the scan and the view are not disturbed.
function exportJson(msg) {
  const d = worker.host.openDocument(worker.bytes, {outputLimit: worker.outputLimit});
  const lines = [];
  try {
    const status = d.open();
    if (status.open !== 0 || status.section !== 0) {
      postMessage({type: 'export', id: msg.id, lines: null, status});
      return;
    }
    const writer = new JwModel.JsonWriter(JwModel.makeDecoder(msg.codePage), (l) => lines.push(l));
    writer.begin(status.formatName, worker.detection.version, d.fonts);
    let complete = true;
    for (;;) {
      const p = d.readParagraph();
      if (p.truncated) complete = false;
      if (JwModel.keepParagraph(p)) writer.paragraph(p);
      if (p.end || p.truncated) break;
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
