// The page: opens a file from the user's disk, hands its bytes to the worker
// that hosts the filter, and shows a window of paragraphs at a time.
//
// window.jwViewer is the page's state for scripts and tests: the counts of
// the HostFile calls made by the worker's records (stats), the paragraphs on
// show, and the same actions as the controls.
'use strict';

(function() {
  const L = window.JwLayout;
  const kWindow = 40;          // paragraphs on show at a time
  const kContext = 3;          // paragraphs shown before a paragraph jumped to
  const kCheckpointEvery = 50; // paragraphs between saved positions
  const kStallMs = 8000;       // a request unanswered this long offers to stop

  const $ = (id) => document.getElementById(id);
  const ui = {
    file: $('file-input'),
    codePage: $('code-page'),
    fileName: $('file-name'),
    nav: $('nav'),
    prev: $('prev-window'),
    next: $('next-window'),
    prevBottom: $('prev-window-bottom'),
    nextBottom: $('next-window-bottom'),
    sheetNav: $('sheet-nav'),
    range: $('window-range'),
    gotoForm: $('goto-paragraph'),
    number: $('paragraph-number'),
    total: $('paragraph-total'),
    percentForm: $('goto-percent'),
    percentRange: $('percent-range'),
    percentNumber: $('percent-number'),
    percentGo: $('percent-go'),
    progress: $('progress'),
    progressBar: $('progress-bar'),
    progressText: $('progress-text'),
    stop: $('stop'),
    exportButtons: $('export-buttons'),
    exports: $('exports'),
    printControls: $('print-controls'),
    print: $('print'),
    paperSize: $('paper-size'),
    printProgress: $('print-progress'),
    printText: $('print-text'),
    printBar: $('print-bar'),
    printStop: $('print-stop'),
    printDoc: $('print-doc'),
    pageStyle: $('page-style'),
    searchForm: $('search-form'),
    searchInput: $('search-input'),
    searchNext: $('search-next'),
    searchPrev: $('search-prev'),
    searchStatus: $('search-status'),
    message: $('message'),
    banner: $('salvage-banner'),
    hint: $('drop-hint'),
    sheet: $('sheet'),
    doc: $('doc'),
  };

  const state = {
    worker: null,
    workerUrl: null,
    name: '',
    fonts: [],
    version: -1,
    total: -1,          // paragraphs in the document, once known
    scanned: 0,         // paragraphs measured so far
    from: 0,            // first paragraph on show
    shown: [],          // the paragraphs on show (model objects)
    reachedEnd: false,  // the window on show ends the document
    nextId: 1,
    pending: new Map(), // request id -> resolve
    stats: {scan: null, view: null},
    lastWindow: null,
    status: 'idle',     // idle, opening, ready, failed
    progressLog: [],    // the progress reports of the scan: {fraction, paragraphs}
    stallTimer: 0,
    piece: null,        // {paragraph, from}: the piece of a long paragraph on show
    search: null,       // {id, query, count, hits, done, current}
    hitRange: null,     // the Range of the match on show
    printing: null,     // {stopped} while the print layout is being read
    printed: 0,         // paragraphs in the print layout
  };
  const kPieceChars = 100000;  // characters of one paragraph a window holds

  // The code pages of codepages.js (generated with the host's decoder).
  for (const [label, text] of JW_CODE_PAGES) {
    const option = document.createElement('option');
    option.value = label;
    option.textContent = text;
    ui.codePage.appendChild(option);
  }

  function fromBase64(text) {
    const bin = atob(text.trim());
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  function workerSource() {
    return new Blob([fromBase64($('worker-source').textContent)], {type: 'text/javascript'});
  }

  // A message: a plain title and sentences, and the technical detail behind
  // a "Details" disclosure.
  function showMessage(kind, title, lines, details, box = ui.message) {
    box.hidden = false;
    box.className = `message ${kind}`;
    box.replaceChildren();
    const h = document.createElement('strong');
    h.textContent = title;
    box.appendChild(h);
    const list = (items) => {
      const ul = document.createElement('ul');
      for (const line of items) {
        const li = document.createElement('li');
        li.textContent = line;
        ul.appendChild(li);
      }
      return ul;
    };
    if (lines && lines.length) box.appendChild(list(lines));
    if (details && details.length) {
      const d = document.createElement('details');
      const summary = document.createElement('summary');
      summary.textContent = 'Details';
      d.append(summary, list(details));
      box.appendChild(d);
    }
  }

  function clearMessage() {
    ui.message.hidden = true;
    ui.message.replaceChildren();
  }

  // Stop is offered while a request is outstanding or the document is still
  // being measured.
  function setBusy(busy) {
    clearTimeout(state.stallTimer);
    ui.stop.hidden = !busy && !(state.status === 'ready' && state.total < 0);
    if (busy) {
      state.stallTimer = setTimeout(() => {
        ui.stop.hidden = false;
        showMessage('warning', 'The document is taking long to read.',
                    ['The page stays usable; choose Stop to end the reading.']);
      }, kStallMs);
    }
  }

  function stopWorker() {
    if (state.worker) state.worker.terminate();
    if (state.workerUrl) URL.revokeObjectURL(state.workerUrl);
    state.worker = null;
    state.workerUrl = null;
    for (const resolve of state.pending.values()) resolve(null);
    state.pending.clear();
    clearTimeout(state.stallTimer);
  }

  function request(msg) {
    if (!state.worker) return Promise.resolve(null);
    const id = state.nextId++;
    setBusy(true);
    return new Promise((resolve) => {
      state.pending.set(id, resolve);
      state.worker.postMessage({...msg, id});
    });
  }

  const count = (n) => Number(n).toLocaleString('en-US');

  function updateTotals() {
    if (state.total >= 0) {
      ui.total.textContent = `of ${state.total}`;
      ui.percentRange.disabled = ui.percentNumber.disabled = ui.percentGo.disabled = false;
      ui.progress.hidden = true;
      ui.stop.hidden = true;
    } else {
      ui.total.textContent = `of ${state.scanned}+ (counting)`;
      ui.percentRange.disabled = ui.percentNumber.disabled = ui.percentGo.disabled = true;
    }
    ui.prev.disabled = ui.prevBottom.disabled = state.from === 0;
    ui.next.disabled = ui.nextBottom.disabled = state.reachedEnd;
    ui.range.textContent = state.shown.length ?
        `paragraphs ${state.from + 1}–${state.from + state.shown.length}` : '';
  }

  // The sentence of the table of messages (messages.js, generated from the
  // core's table) for a kind of failure, as a sentence.
  function sentence(kind) {
    const row = JwMessages.messages[kind];
    const s = row ? row.plain : JwMessages.messageFor(kind, '');
    return s.charAt(0).toUpperCase() + s.slice(1) + '.';
  }

  // A failure as the core gives it (see core.js): the plain words are
  // jwconv's message without the file's name, which the page's title names;
  // the details name the kind and say what failed, as jwconv --verbose does.
  function failureLines(f) {
    const plain = [f.sentence.charAt(0).toUpperCase() + f.sentence.slice(1) + '.'];
    const details = [`Kind: ${f.kind}.`];
    if (f.detail && f.detail !== f.sentence) details.push(`Detail: ${f.detail}.`);
    if (f.hint) details.push(`jwconv's advice: ${f.hint}.`);
    return {plain, details};
  }

  // The banner over a document opened in salvage mode: what the failure
  // was, and that what the file still holds is shown.
  function showSalvaged(salvaged) {
    const lines = [];
    const details = [];
    if (salvaged.failure) {
      const f = failureLines(salvaged.failure);
      lines.push(...f.plain);
      details.push(...f.details);
    }
    if (salvaged.truncatedAt >= 0) {
      details.push(`The file ends at byte ${salvaged.truncatedAt.toLocaleString('en-US')}.`);
    }
    lines.push('What the file still holds is shown, read as jwconv --salvage reads it; ' +
               'text may be missing.');
    showMessage('warning salvage', 'This document is damaged: it is shown in salvage mode.',
                lines, details, ui.banner);
  }

  function onWorkerMessage(e) {
    const msg = e.data;
    if (msg.stats) state.stats = msg.stats;
    switch (msg.type) {
      case 'opened':
        state.status = 'ready';
        state.version = msg.version;
        state.formatName = msg.formatName;
        state.salvaged = msg.salvaged;
        if (msg.salvaged) showSalvaged(msg.salvaged);
        makeExportButtons(msg.formats);
        ui.nav.hidden = false;
        ui.sheet.hidden = false;
        ui.sheetNav.hidden = false;
        ui.exports.hidden = false;
        ui.printControls.hidden = false;
        ui.progress.hidden = false;
        ui.progressText.textContent = 'Measuring the document…';
        ui.stop.hidden = false;
        updateTotals();
        showWindow(0, -1);
        break;
      case 'failed':
        state.status = 'failed';
        setBusy(false);
        ui.stop.hidden = true;
        ui.progress.hidden = true;
        {
          const why = failureLines(msg.failure);
          state.failure = msg.failure;
          showMessage('error', `“${state.name}” cannot be shown: it is not a readable document.`,
                      why.plain, why.details);
          ui.message.dataset.kind = msg.failure.kind;
        }
        break;
      case 'progress':
        // The length of a document is not known before it has been read:
        // the bar runs without a value, and the text says how much has been
        // read.
        state.scanned = msg.paragraphs;
        // The last reports only: a document of millions of paragraphs makes
        // thousands.
        if (state.progressLog.length >= 4000) state.progressLog.splice(0, 2000);
        state.progressLog.push({characters: msg.characters, paragraphs: msg.paragraphs});
        ui.progressBar.removeAttribute('value');
        ui.progressText.textContent =
            `Measuring the document: ${count(msg.paragraphs)} paragraphs` +
            (msg.characters ? `, ${count(msg.characters)} characters` : '');
        updateTotals();
        break;
      case 'scanned':
        state.total = msg.total;
        state.scanned = msg.total;
        state.limit = msg.limit;
        updateTotals();
        if (msg.limit) {
          const f = failureLines(msg.limit);
          showMessage('warning', 'Only the beginning of this document is shown.',
                      [...f.plain, 'The file may be damaged.'],
                      [...f.details, `Reading stopped after ${count(msg.total)} paragraphs.`]);
        }
        if (!state.pending.size) setBusy(false);
        break;
      case 'reading':
        // A window that takes long: the text says how far its reading has
        // come while the length is not being measured yet.
        if (!state.progressLog.length) {
          ui.progress.hidden = false;
          ui.progressBar.removeAttribute('value');
          ui.progressText.textContent = `Reading: ${count(msg.characters)} characters`;
        }
        state.reading = msg.characters;
        break;
      case 'export-part':
        onExportPart(msg);
        break;
      case 'search-progress':
      case 'search-done':
        onSearchMessage(msg);
        break;
      case 'window':
      case 'export': {
        const resolve = state.pending.get(msg.id);
        state.pending.delete(msg.id);
        if (!state.pending.size) setBusy(false);
        if (resolve) resolve(msg);
        break;
      }
      case 'error':
        if (msg.id && state.pending.has(msg.id)) {
          const resolve = state.pending.get(msg.id);
          state.pending.delete(msg.id);
          if (!state.pending.size) setBusy(false);
          resolve(null);
        }
        state.status = 'failed';
        setBusy(false);
        ui.progress.hidden = true;
        showMessage('error', `Reading “${state.name}” failed.`,
                    [sentence('internal')], [msg.message]);
        break;
      default:
        break;
    }
  }

  function openBytes(bytes, name) {
    stopWorker();
    clearMessage();
    ui.banner.hidden = true;
    ui.banner.replaceChildren();
    Object.assign(state, {
      name, version: -1, salvaged: null, failure: null, limit: null, formats: [], total: -1, scanned: 0, from: 0, shown: [],
      reachedEnd: false, stats: {scan: null, view: null}, lastWindow: null,
      status: 'opening', progressLog: [],
    });
    ui.fileName.textContent = name;
    ui.hint.hidden = true;
    ui.nav.hidden = true;
    ui.sheet.hidden = true;
    ui.sheetNav.hidden = true;
    ui.exports.hidden = true;
    ui.printControls.hidden = true;
    ui.doc.replaceChildren();
    ui.printDoc.replaceChildren();
    state.piece = null;
    state.printing = null;
    state.printed = 0;
    ui.printProgress.hidden = true;
    clearSearch();
    ui.progressBar.value = 0;
    ui.progressText.textContent = 'Opening…';
    ui.progress.hidden = false;
    try {
      state.workerUrl = URL.createObjectURL(workerSource());
      state.worker = new Worker(state.workerUrl);
    } catch (err) {
      state.status = 'failed';
      showMessage('error', 'This browser cannot start the page\'s reader.', [String(err)]);
      return;
    }
    state.worker.onmessage = onWorkerMessage;
    state.worker.onerror = (err) => {
      state.status = 'failed';
      setBusy(false);
      ui.progress.hidden = true;
      showMessage('error', `Reading “${name}” failed.`, [err.message || 'the reader stopped']);
    };
    setBusy(true);
    // The file goes to the worker as a Blob, which it reads into the core's
    // memory a slice at a time; no copy of its bytes stays in the page.
    const file = bytes instanceof Blob ? bytes : new Blob([bytes]);
    state.worker.postMessage({
      type: 'open',
      file,
      name,
      codePage: ui.codePage.value,
      checkpointEvery: kCheckpointEvery,
      outputLimit: outputLimit(),
    });
  }

  // The output limit of a reading pass: the worker's default unless the
  // page's address names one (?outputLimit=N), as the tests do.
  function outputLimit() {
    const n = Number(new URLSearchParams(location.search).get('outputLimit'));
    return Number.isInteger(n) && n > 0 ? n : 0;
  }

  // The time of a packaged export's entries (ODT, DOCX), as jwconv's
  // SOURCE_DATE_EPOCH gives it: seconds since 1970 when the page's address
  // names them (?sourceDateEpoch=N, as the tests do), else now (undefined).
  function sourceDateEpoch() {
    const v = new URLSearchParams(location.search).get('sourceDateEpoch');
    const n = v === null ? NaN : Number(v);
    return Number.isInteger(n) && n >= 0 ? n : undefined;
  }

  // Whether a paragraph was given in part: a piece of a long paragraph.
  function isPiece(p) {
    return p.pieceFrom > 0 || p.pieceTo < p.chars || p.cut;
  }

  // The note under a piece of a long paragraph, with the way to the pieces
  // before and after it.
  function pieceNote(p, index, interactive) {
    const note = document.createElement('div');
    note.className = 'jw-piece-note';
    note.dataset.para = String(index);
    const fmt = (n) => n.toLocaleString('en-US');
    const text = document.createElement('span');
    text.textContent = `This paragraph is long: characters ${fmt(p.pieceFrom + 1)} to ` +
        `${fmt(p.pieceTo)} of ${fmt(p.chars)}${p.truncated ? ' (cut short)' : ''} are shown.`;
    note.appendChild(text);
    if (interactive) {
      const button = (label, from, disabled) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = label;
        b.disabled = disabled;
        b.addEventListener('click', () => showPiece(index, from));
        note.appendChild(b);
      };
      button('◀ Earlier part', Math.max(0, p.pieceFrom - kPieceChars), p.pieceFrom === 0);
      button('Later part ▶', p.pieceTo, p.pieceTo >= p.chars);
    }
    return note;
  }

  function renderInto(target, paragraphs, from, interactive) {
    const renderer = new L.Renderer();
    const frag = document.createDocumentFragment();
    paragraphs.forEach((p, i) => {
      frag.appendChild(renderer.paragraph(p, from + i));
      if (isPiece(p)) frag.appendChild(pieceNote(p, from + i, interactive));
    });
    return frag;
  }

  function render() {
    ui.doc.replaceChildren(renderInto(ui.doc, state.shown, state.from, true));
    layout();
  }

  function layout() {
    const origin = ui.doc.getBoundingClientRect().left;
    for (const el of ui.doc.querySelectorAll(':scope > .jw-para')) L.layoutTabs(el, origin);
  }

  // Shows the window of paragraphs that begins at `from`; `target` is the
  // paragraph to bring into view (-1: the top).
  async function showWindow(from, target, piece = null) {
    if (!state.worker) return null;
    from = Math.max(0, from);
    if (state.total >= 0) from = Math.min(from, Math.max(0, state.total - 1));
    const msg = await request({type: 'window', from, count: kWindow, piece,
      codePage: ui.codePage.value});
    if (!msg) return null;
    if (!msg.paragraphs.length && msg.from < from && msg.from > 0) {
      // The document ended before `from` (its length was not known yet):
      // show its end instead.
      return showWindow(msg.from - kWindow, msg.from - 1);
    }
    state.from = msg.from;
    state.shown = msg.paragraphs;
    state.reachedEnd = msg.reachedEnd;
    state.piece = piece;
    state.lastWindow = {from: msg.from, count: msg.paragraphs.length,
      restoredFrom: msg.restoredFrom};
    render();
    updateTotals();
    const t = target >= 0 ? ui.doc.querySelector(`[data-para="${target}"]`) : null;
    for (const el of ui.doc.querySelectorAll('.jw-target')) el.classList.remove('jw-target');
    if (t) {
      t.classList.add('jw-target');
      t.scrollIntoView({block: 'start'});
    } else if (msg.from === 0) {
      // The start of the document: the page's top, with any banner over it.
      window.scrollTo(0, 0);
    } else {
      ui.sheet.scrollIntoView({block: 'start'});
    }
    const shownAt = target >= 0 ? target : msg.from;
    ui.number.value = String(shownAt + 1);
    if (state.total > 0) {
      ui.percentRange.value = ui.percentNumber.value =
          String(Math.round(100 * shownAt / state.total));
    }
    return msg;
  }

  // Shows paragraph `index` a few paragraphs from the top of its window, or
  // in the last full window of the document.
  function showParagraph(index) {
    let from = index - kContext;
    if (state.total >= 0) {
      index = Math.min(index, Math.max(0, state.total - 1));
      from = Math.min(index - kContext, state.total - kWindow);
    }
    return showWindow(Math.max(0, from), index);
  }

  function goToParagraph(n) {
    return showParagraph(Math.max(0, (Number(n) | 0) - 1));
  }

  function goToPercent(percent) {
    if (state.total < 0) return null;
    const p = Math.max(0, Math.min(100, Number(percent) || 0));
    return showParagraph(Math.floor(state.total * p / 100));
  }

  // Shows the piece of paragraph `index` that starts at character `from`.
  function showPiece(index, from) {
    return showWindow(index, index, {paragraph: index, from});
  }

  // The buttons that save the document: one for every format of the core's
  // table that the page can write (those that go through the document
  // model), in the table's order.
  function makeExportButtons(formats) {
    state.formats = formats;
    const label = (name) => name.length <= 4 && name !== 'text' ? name.toUpperCase() :
      name.charAt(0).toUpperCase() + name.slice(1);
    ui.exportButtons.replaceChildren();
    for (const f of formats) {
      const b = document.createElement('button');
      b.type = 'button';
      b.id = `export-${f.name}`;
      b.textContent = label(f.name);
      b.title = `Save the document: ${f.description}`;
      b.addEventListener('click', () => download(f.name));
      ui.exportButtons.appendChild(b);
    }
  }

  // Exports in progress: id -> {blobs, type}. The worker sends the parts as
  // the core's writer makes them; each becomes a Blob at once, whose bytes
  // the browser keeps outside the page's memory.
  const exporting = new Map();

  function onExportPart(msg) {
    const e = exporting.get(msg.id);
    if (e) e.blobs.push(new Blob([msg.part]));
  }

  // The whole document in a format of the core's table, written by the
  // core's writer: {blob} or {failure}, the failure as the core names it
  // (the output limit, say, with jwconv's message); null when stopped.
  async function exportBlob(format) {
    if (!state.worker) return null;
    const f = state.formats.find((x) => x.name === format);
    const id = state.nextId;
    const e = {blobs: [], type: f ? f.type : 'application/octet-stream'};
    exporting.set(id, e);
    const msg = await request({type: 'export', codePage: ui.codePage.value, format,
      epoch: sourceDateEpoch()});
    exporting.delete(id);
    if (!msg) return null;
    if (msg.failure) return {failure: msg.failure};
    return {blob: new Blob(e.blobs, {type: e.type}), extension: f ? f.extension : format};
  }

  // The export as text (for the tests and scripts), or {failure}.
  async function exportAs(format) {
    const r = await exportBlob(format);
    if (!r) return null;
    return r.failure ? {failure: r.failure} : r.blob.text();
  }

  // The export's bytes as base64 (a package, for the tests), or {failure}.
  async function exportBase64(format) {
    const r = await exportBlob(format);
    if (!r) return null;
    if (r.failure) return {failure: r.failure};
    const bytes = new Uint8Array(await r.blob.arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }

  async function download(format) {
    const r = await exportBlob(format);
    if (!r) return;
    if (r.failure) {
      const f = failureLines(r.failure);
      showMessage('error', `“${state.name}” could not be saved as ${format}.`, f.plain, f.details);
      ui.message.dataset.kind = r.failure.kind;
      return;
    }
    const a = document.createElement('a');
    a.href = URL.createObjectURL(r.blob);
    a.download = `${state.name.replace(/\.[^.]*$/, '') || 'document'}.${r.extension}`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }

  // --- search -------------------------------------------------------------

  function clearSearch() {
    if (state.search && !state.search.done && state.worker) {
      state.worker.postMessage({type: 'search-stop'});
    }
    state.search = null;
    state.hitRange = null;
    if (window.CSS && CSS.highlights) CSS.highlights.delete('jw-hit');
    for (const el of document.querySelectorAll('.jw-hit-para')) el.classList.remove('jw-hit-para');
    ui.searchStatus.textContent = '';
  }

  function searchStatusText() {
    const s = state.search;
    if (!s) return '';
    const n = s.count.toLocaleString('en-US');
    if (!s.count) return s.done ? (s.stopped ? 'Stopped: no match so far' : 'No match') :
        'Searching…';
    const at = s.current >= 0 ? `${(s.current + 1).toLocaleString('en-US')} of ` : '';
    return `${at}${n}${s.done ? '' : '+'} match${s.count === 1 ? '' : 'es'}` +
        (s.stopped ? ' (stopped)' : s.done ? '' : ', searching…');
  }

  function startSearch(query) {
    clearSearch();
    if (!query || !state.worker) return;
    const id = state.nextId++;
    state.search = {id, query, count: 0, hits: [], done: false, stopped: false, current: -1};
    ui.searchStatus.textContent = 'Searching…';
    state.worker.postMessage({type: 'search', id, query, codePage: ui.codePage.value});
  }

  function onSearchMessage(msg) {
    const s = state.search;
    if (!s || s.id !== msg.id) return;
    s.count = msg.count;
    if (msg.type === 'search-done') {
      s.hits = msg.hits;
      s.done = true;
      s.stopped = msg.stopped;
    } else if (!s.hits.length && msg.hits.length) {
      s.hits = msg.hits;
    }
    // The first match is shown as soon as it is found.
    if (s.current < 0 && s.hits.length) moveToHit(0);
    ui.searchStatus.textContent = searchStatusText();
  }

  // The Range of `length` characters from position `at` of a paragraph
  // element: a text character is one position, and so are a tab, a line
  // break, a page break and a field.
  function rangeAt(el, at, length) {
    const range = document.createRange();
    let pos = 0;
    let started = false;
    const walk = (node) => {
      for (const child of node.childNodes) {
        if (child.nodeType === Node.TEXT_NODE) {
          const n = child.data.length;
          if (!started && at < pos + n) {
            range.setStart(child, at - pos);
            started = true;
          }
          if (started && at + length <= pos + n) {
            range.setEnd(child, at + length - pos);
            return true;
          }
          pos += n;
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          if (child.dataset.empty) continue;
          if (child.classList.contains('jw-field') || child.classList.contains('jw-tab') ||
              child.classList.contains('jw-page-break') || child.tagName === 'BR') {
            pos += 1;
            continue;
          }
          if (walk(child)) return true;
        }
      }
      return false;
    };
    return walk(el) ? range : null;
  }

  async function moveToHit(i) {
    const s = state.search;
    if (!s || !s.hits.length) return;
    i = (i + s.hits.length) % s.hits.length;
    s.current = i;
    ui.searchStatus.textContent = searchStatusText();
    const hit = s.hits[i];
    const pieceFrom = Math.floor(hit.at / kPieceChars) * kPieceChars;
    const shown = state.shown[hit.paragraph - state.from];
    const inView = shown && hit.at >= shown.pieceFrom && hit.at + s.query.length <= shown.pieceTo;
    if (!inView) {
      if (pieceFrom > 0 || (shown && shown.pieceFrom > 0)) {
        await showPiece(hit.paragraph, pieceFrom);
      } else {
        await showParagraph(hit.paragraph);
      }
    }
    if (state.search !== s || s.current !== i) return;
    const el = ui.doc.querySelector(`.jw-para[data-para="${hit.paragraph}"]`);
    if (!el) return;
    const p = state.shown[hit.paragraph - state.from];
    for (const e of document.querySelectorAll('.jw-hit-para')) e.classList.remove('jw-hit-para');
    el.classList.add('jw-hit-para');
    const range = rangeAt(el, hit.at - (p ? p.pieceFrom : 0), s.query.length);
    state.hitRange = range;
    if (range && window.CSS && CSS.highlights && window.Highlight) {
      CSS.highlights.set('jw-hit', new Highlight(range));
    }
    const box = range ? range.getBoundingClientRect() : el.getBoundingClientRect();
    if (box.top < 80 || box.bottom > window.innerHeight) {
      window.scrollBy(0, box.top - window.innerHeight / 3);
    }
  }

  // --- print --------------------------------------------------------------

  const kPrintWindow = 200;            // paragraphs read for the print at a time
  const kPrintMaxChars = 4 * 1024 * 1024;  // characters the print layout holds at most

  // Lays the whole document out for printing, window by window, with a
  // progress bar and Stop; resolves to the number of paragraphs laid out.
  async function preparePrint() {
    if (!state.worker || state.printing) return null;
    const job = {stopped: false};
    state.printing = job;
    ui.printDoc.replaceChildren();
    state.printed = 0;
    ui.printProgress.hidden = false;
    ui.printBar.value = 0;
    ui.printText.textContent = 'Preparing the pages…';
    let from = 0;
    let chars = 0;
    let complete = true;
    const origin = () => ui.printDoc.getBoundingClientRect().left;
    try {
      for (;;) {
        const msg = await request({type: 'window', from, count: kPrintWindow,
          codePage: ui.codePage.value});
        if (!msg || job.stopped) {
          complete = false;
          break;
        }
        const frag = renderInto(ui.printDoc, msg.paragraphs, msg.from, false);
        const els = [...frag.children].filter((e) => e.classList.contains('jw-para'));
        ui.printDoc.appendChild(frag);
        const left = origin();
        for (const el of els) L.layoutTabs(el, left);
        from = msg.from + msg.paragraphs.length;
        state.printed = from;
        for (const p of msg.paragraphs) chars += p.pieceTo - p.pieceFrom;
        const total = state.total >= 0 ? state.total : Math.max(state.scanned, from);
        ui.printBar.value = total ? Math.min(1, from / total) : 1;
        ui.printText.textContent = `Preparing the pages: ${from.toLocaleString('en-US')} of ` +
            `${total.toLocaleString('en-US')}${state.total >= 0 ? '' : '+'} paragraphs`;
        if (msg.reachedEnd || !msg.paragraphs.length) break;
        if (chars >= kPrintMaxChars) {
          complete = false;
          const note = document.createElement('p');
          note.className = 'jw-print-cut';
          note.textContent = `The print holds the first ${from.toLocaleString('en-US')} ` +
              'paragraphs; the rest of the document is too long to print from the page.';
          ui.printDoc.appendChild(note);
          break;
        }
      }
    } finally {
      state.printing = null;
      ui.printProgress.hidden = true;
    }
    if (job.stopped) {
      ui.printDoc.replaceChildren();
      state.printed = 0;
      return null;
    }
    return {paragraphs: state.printed, complete};
  }

  function setPaper(size) {
    ui.pageStyle.textContent = `@page { size: ${size === 'A4' ? 'A4' : 'letter'}; margin: 1in; }`;
  }

  async function printDocument() {
    const result = await preparePrint();
    if (result) window.print();
    return result;
  }

  // --- keyboard -----------------------------------------------------------

  function lastWindow() {
    if (state.total >= 0) return showWindow(Math.max(0, state.total - kWindow), -1);
    return goToParagraph(2 ** 31 - 1);
  }

  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && state.search) {
      // The search field would clear itself; the first Escape stops the
      // search and keeps what was asked, the second clears the matches.
      e.preventDefault();
      if (!state.search.done) {
        state.worker?.postMessage({type: 'search-stop'});
      } else {
        clearSearch();
      }
      return;
    }
    if (state.status !== 'ready' || e.altKey || e.ctrlKey || e.metaKey) return;
    const t = e.target;
    if (t && (t.isContentEditable || /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName))) return;
    const actions = {
      PageDown: () => !state.reachedEnd && next(),
      PageUp: () => state.from > 0 && previous(),
      Home: () => showWindow(0, -1),
      End: lastWindow,
    };
    const action = actions[e.key];
    if (!action) return;
    e.preventDefault();
    action();
  });

  ui.file.addEventListener('change', () => {
    const f = ui.file.files[0];
    if (!f) return;
    // Cleared, so that choosing the same file again opens it again.
    ui.file.value = '';
    openBytes(f, f.name);
  });
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    const f = e.dataTransfer.files[0];
    if (f) openBytes(f, f.name);
  });
  ui.codePage.addEventListener('change', () => {
    // The core decodes: the window on show is read again in the code page.
    if (state.shown.length) showWindow(state.from, -1, state.piece);
    // A search matched the characters of the code page it started with.
    if (state.search) startSearch(state.search.query);
  });
  const previous = () => showWindow(state.from - kWindow, -1);
  const next = () => showWindow(state.from + state.shown.length, -1);
  ui.prev.addEventListener('click', previous);
  ui.next.addEventListener('click', next);
  ui.prevBottom.addEventListener('click', previous);
  ui.nextBottom.addEventListener('click', next);
  ui.gotoForm.addEventListener('submit', (e) => {
    e.preventDefault();
    goToParagraph(Number(ui.number.value));
  });
  ui.percentRange.addEventListener('input', () => {
    ui.percentNumber.value = ui.percentRange.value;
  });
  ui.percentRange.addEventListener('change', () => goToPercent(ui.percentRange.value));
  ui.percentNumber.addEventListener('input', () => {
    ui.percentRange.value = ui.percentNumber.value;
  });
  ui.percentForm.addEventListener('submit', (e) => {
    e.preventDefault();
    goToPercent(ui.percentNumber.value);
  });
  ui.stop.addEventListener('click', () => {
    stopWorker();
    ui.stop.hidden = true;
    ui.progress.hidden = true;
    showMessage('warning', 'Reading stopped.', ['Open the document again to go on.']);
  });
  ui.print.addEventListener('click', printDocument);
  ui.paperSize.addEventListener('change', () => setPaper(ui.paperSize.value));
  ui.printStop.addEventListener('click', () => {
    if (state.printing) state.printing.stopped = true;
  });
  ui.searchForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const q = ui.searchInput.value;
    if (!state.search || state.search.query !== q) {
      startSearch(q);
    } else {
      moveToHit(state.search.current + 1);
    }
  });
  ui.searchPrev.addEventListener('click', () => {
    if (state.search) moveToHit(state.search.current - 1);
  });
  ui.searchInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.shiftKey) {
      e.preventDefault();
      if (state.search) moveToHit(state.search.current - 1);
    }
  });
  ui.searchInput.addEventListener('search', () => {
    if (!ui.searchInput.value) clearSearch();
  });
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(layout, 100);
  });

  // A page built with a document of its own opens it at once.
  const embedded = $('embedded-document');
  if (embedded) openBytes(fromBase64(embedded.textContent), embedded.dataset.name || 'document');

  window.jwViewer = {
    state,
    get stats() {
      return state.stats;
    },
    openBytes,
    goToParagraph,
    goToPercent,
    showWindow,
    exportAs,
    exportBase64,
    exportJson: () => exportAs('json'),
    exportText: () => exportAs('text'),
    exportMarkdown: () => exportAs('markdown'),
    exportHtml: () => exportAs('html'),
    startSearch,
    moveToHit,
    preparePrint,
    printDocument,
    showPiece,
  };
})();
