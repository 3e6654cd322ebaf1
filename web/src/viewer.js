// The page: opens a file from the user's disk, hands its bytes to the worker
// that hosts the filter, and shows a window of paragraphs at a time.
//
// window.jwViewer is the page's state for scripts and tests: the counts of
// the HostFile calls made by the worker's records (stats), the paragraphs on
// show, and the same actions as the controls.
'use strict';

(function() {
  const M = window.JwModel;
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
    exportJson: $('export-json'),
    message: $('message'),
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
  };

  for (const [label, text] of M.kCodePages) {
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

  function showMessage(kind, title, lines) {
    ui.message.hidden = false;
    ui.message.className = `message ${kind}`;
    ui.message.replaceChildren();
    const h = document.createElement('strong');
    h.textContent = title;
    ui.message.appendChild(h);
    if (lines && lines.length) {
      const list = document.createElement('ul');
      for (const line of lines) {
        const li = document.createElement('li');
        li.textContent = line;
        list.appendChild(li);
      }
      ui.message.appendChild(list);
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

  // What a detection of the header and the open said, for the message.
  function explainFailure(msg) {
    const d = msg.detection;
    const s = msg.status;
    const lines = [];
    if (d.foreign) lines.push(`It looks like ${d.foreign}.`);
    if (d.problems.length) {
      lines.push(`Header check: ${d.problems.join('; ')}.`);
    } else {
      lines.push(`Header check: version ${d.version}, block chain found at byte ` +
                 `${d.chainStart}; the header looks like a document of this family.`);
    }
    if (!s.allocated) {
      lines.push('The filter could not allocate its document record.');
    } else if (s.open !== 0) {
      lines.push(`The filter's open (VwStreamOpen) returned ${s.open}: the document ` +
                 'header, its information block or its first ruler is missing or damaged.');
    } else {
      lines.push(`The filter's open succeeded, but the section start (VwStreamSection) ` +
                 `returned ${s.section}: the text and format streams cannot be read.`);
    }
    return lines;
  }

  function onWorkerMessage(e) {
    const msg = e.data;
    if (msg.stats) state.stats = msg.stats;
    switch (msg.type) {
      case 'opened':
        state.status = 'ready';
        state.fonts = msg.fonts;
        state.version = msg.version;
        ui.nav.hidden = false;
        ui.sheet.hidden = false;
        ui.sheetNav.hidden = false;
        ui.exportJson.hidden = false;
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
        showMessage('error', `“${state.name}” cannot be shown: it is not a readable document.`,
                    explainFailure(msg));
        break;
      case 'progress':
        state.scanned = msg.paragraphs;
        state.progressLog.push({fraction: msg.fraction, paragraphs: msg.paragraphs});
        ui.progressBar.value = msg.fraction;
        ui.progressText.textContent =
            `Measuring the document: ${Math.round(msg.fraction * 100)}%, ` +
            `${msg.paragraphs} paragraphs`;
        updateTotals();
        break;
      case 'scanned':
        state.total = msg.total;
        state.scanned = msg.total;
        updateTotals();
        if (msg.truncated) {
          showMessage('warning', 'Only the beginning of this document is shown.',
                      [`Reading stopped at the output limit after ${msg.total} paragraphs; ` +
                       'the file may be damaged.']);
        }
        if (!state.pending.size) setBusy(false);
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
        state.status = 'failed';
        setBusy(false);
        ui.progress.hidden = true;
        showMessage('error', `Reading “${state.name}” failed.`, [msg.message]);
        break;
      default:
        break;
    }
  }

  function openBytes(bytes, name) {
    stopWorker();
    clearMessage();
    Object.assign(state, {
      name, fonts: [], version: -1, total: -1, scanned: 0, from: 0, shown: [],
      reachedEnd: false, stats: {scan: null, view: null}, lastWindow: null,
      status: 'opening', progressLog: [],
    });
    ui.fileName.textContent = name;
    ui.hint.hidden = true;
    ui.nav.hidden = true;
    ui.sheet.hidden = true;
    ui.sheetNav.hidden = true;
    ui.exportJson.hidden = true;
    ui.doc.replaceChildren();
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
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    state.worker.postMessage({
      type: 'open',
      bytes: buffer,
      name,
      codePage: ui.codePage.value,
      checkpointEvery: kCheckpointEvery,
      outputLimit: outputLimit(),
    }, [buffer]);
  }

  // The output limit of a reading pass: the worker's default unless the
  // page's address names one (?outputLimit=N), as the tests do.
  function outputLimit() {
    const n = Number(new URLSearchParams(location.search).get('outputLimit'));
    return Number.isInteger(n) && n > 0 ? n : 0;
  }

  function render() {
    const decode = M.makeDecoder(ui.codePage.value);
    const renderer = new L.Renderer(decode, state.fonts);
    const frag = document.createDocumentFragment();
    state.shown.forEach((p, i) => frag.appendChild(renderer.paragraph(p, state.from + i)));
    ui.doc.replaceChildren(frag);
    layout();
  }

  function layout() {
    const origin = ui.doc.getBoundingClientRect().left;
    for (const el of ui.doc.children) L.layoutTabs(el, origin);
  }

  // Shows the window of paragraphs that begins at `from`; `target` is the
  // paragraph to bring into view (-1: the top).
  async function showWindow(from, target) {
    if (!state.worker) return null;
    from = Math.max(0, from);
    if (state.total >= 0) from = Math.min(from, Math.max(0, state.total - 1));
    const msg = await request({type: 'window', from, count: kWindow});
    if (!msg) return null;
    if (!msg.paragraphs.length && msg.from < from && msg.from > 0) {
      // The document ended before `from` (its length was not known yet):
      // show its end instead.
      return showWindow(msg.from - kWindow, msg.from - 1);
    }
    state.from = msg.from;
    state.shown = msg.paragraphs;
    state.reachedEnd = msg.reachedEnd;
    state.lastWindow = {from: msg.from, count: msg.paragraphs.length,
      restoredFrom: msg.restoredFrom};
    render();
    updateTotals();
    const t = target >= 0 ? ui.doc.querySelector(`[data-para="${target}"]`) : null;
    for (const el of ui.doc.querySelectorAll('.jw-target')) el.classList.remove('jw-target');
    if (t) {
      t.classList.add('jw-target');
      t.scrollIntoView({block: 'start'});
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

  async function exportJson() {
    const msg = await request({type: 'export', codePage: ui.codePage.value});
    return msg && msg.lines ? msg.lines.join('\n') + '\n' : null;
  }

  ui.file.addEventListener('change', async () => {
    const f = ui.file.files[0];
    if (!f) return;
    const bytes = new Uint8Array(await f.arrayBuffer());
    // Cleared, so that choosing the same file again opens it again.
    ui.file.value = '';
    openBytes(bytes, f.name);
  });
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    const f = e.dataTransfer.files[0];
    if (f) openBytes(new Uint8Array(await f.arrayBuffer()), f.name);
  });
  ui.codePage.addEventListener('change', () => {
    if (state.shown.length) render();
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
  ui.exportJson.addEventListener('click', async () => {
    const text = await exportJson();
    if (text === null) return;
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], {type: 'application/x-ndjson'}));
    a.download = `${state.name.replace(/\.[^.]*$/, '') || 'document'}.jsonl`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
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
    exportJson,
  };
})();
