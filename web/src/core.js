// The worker's side of the host core compiled to WebAssembly
// (web/core_api.cpp): the file's bytes in the module's memory, and sessions
// that read the document with the core's reader and write what the core's
// writers write. Nothing here knows the filter's records or the format's
// rules: a failure comes from the core as its kind and message.
'use strict';

/* global createJwCore, JW_CODE_PAGES */

(function(root) {
  const kTables = new Map(JW_CODE_PAGES.map(([name, , table]) => [name, table]));

  class Core {
    constructor(module) {
      this.m = module;
      this.sessions = new Map();
      this.nextId = 1;
      this.saveSize = module._jw_save_size();
      this.scratch = module._malloc(this.saveSize);
      // Output and progress of one long call, from inside it.
      module.jwOutput = (id, ptr, size) => {
        const s = this.sessions.get(id);
        if (s) s.output(module.HEAPU8.slice(ptr, ptr + size));
      };
      module.jwBusy = (id, characters) => {
        const s = this.sessions.get(id);
        if (s && s.onBusy) s.onBusy(characters);
      };
      this.formats = [];
      for (let i = 0; ; ++i) {
        const name = this.str(module._jw_format(i, 0));
        if (!name) break;
        this.formats.push({name, model: this.str(module._jw_format(i, 1)) === '1',
          extension: this.str(module._jw_format(i, 2)), type: this.str(module._jw_format(i, 3)),
          description: this.str(module._jw_format(i, 4))});
      }
    }

    static async load() {
      return new Core(await createJwCore());
    }

    str(ptr) {
      return this.m.UTF8ToString(ptr);
    }

    // Puts the file's bytes (a Blob, or a Uint8Array) into the module's
    // memory, once for every session; a Blob is read a slice at a time, so
    // that no copy of the whole file stays in the worker's own memory.
    file(blob, name) {
      const size = blob instanceof Uint8Array ? blob.length : blob.size;
      // The module's memory is 32-bit and grows to 2 GiB at most.
      if (size > 0x7fffffff) throw new Error(`the file is too large for the page (${size} bytes)`);
      const ptr = this.m._jw_alloc(size);
      if (!ptr) throw new Error('there is not enough memory for the file');
      if (blob instanceof Uint8Array) {
        this.m.HEAPU8.set(blob, ptr);
        return {ptr, size, name: String(name || '')};
      }
      const reader = new FileReaderSync();
      const kSlice = 8 << 20;
      for (let at = 0; at < size; at += kSlice) {
        const part = reader.readAsArrayBuffer(blob.slice(at, Math.min(size, at + kSlice)));
        this.m.HEAPU8.set(new Uint8Array(part), ptr + at);
      }
      return {ptr, size, name: String(name || '')};
    }

    // A session on `file`: options {codePage, maxOutput (jwconv's default
    // limit unless given; 0: none), salvage, format, epoch, onBusy, onPart};
    // format '' (the default) writes the viewer's records; epoch: the time
    // of a package's entries in seconds since 1970, as jwconv's
    // SOURCE_DATE_EPOCH (default: now).
    open(file, options = {}) {
      return new Session(this, file, options);
    }
  }

  class Session {
    constructor(core, file, options) {
      this.core = core;
      const m = core.m;
      this.m = m;
      this.id = core.nextId++;
      this.parts = [];
      this.onBusy = options.onBusy || null;
      this.onPart = options.onPart || null;
      core.sessions.set(this.id, this);
      const table = options.codePage && options.codePage !== 'windows-1252' ?
        kTables.get(options.codePage) : null;
      let codes = 0;
      if (table) {
        codes = m._malloc(256 * 4);
        m.HEAPU32.set(table, codes >> 2);
      }
      const name = m.allocateUTF8(file.name);
      const encoding = m.allocateUTF8(options.codePage || 'windows-1252');
      const format = m.allocateUTF8(options.format || '');
      const maxOutput = options.maxOutput === undefined ? m._jw_default_max_output() :
        options.maxOutput;
      const epoch = Number.isInteger(options.epoch) && options.epoch >= 0 ? options.epoch : -1;
      this.ptr = m._jw_open(this.id, file.ptr, file.size, name, encoding, codes, maxOutput,
                            options.salvage ? 1 : 0, format, epoch);
      for (const p of [name, encoding, format, codes]) if (p) m._free(p);
      if (!this.ptr) throw new Error('out of memory for a document');
      this.failure = null;
      this.checkFailure();
      this.formatName = core.str(m._jw_format_name(this.ptr));
      this.version = m._jw_version(this.ptr);
      this.truncatedAt = m._jw_truncated_at(this.ptr);
    }

    // The failure, as the core names it, or null: {kind, plain (the kind's
    // sentence), detail, message (what jwconv prints: "FILE: SENTENCE"),
    // hint, sentence (the message without the file's name)}.
    checkFailure() {
      if (!this.m._jw_failed(this.ptr)) return null;
      const e = (i) => this.core.str(this.m._jw_error(this.ptr, i));
      this.failure = {kind: e(0), plain: e(1), detail: e(2), message: e(3), hint: e(4),
        sentence: e(5)};
      return this.failure;
    }

    get failed() {
      return this.failure !== null;
    }

    output(bytes) {
      if (this.onPart) {
        this.onPart(bytes);
      } else {
        this.parts.push(bytes);
      }
    }

    // What was written since the last take, as parts (Uint8Array).
    take() {
      const size = this.m._jw_output_size(this.ptr);
      if (size) {
        const ptr = this.m._jw_output(this.ptr);
        this.output(this.m.HEAPU8.slice(ptr, ptr + size));
        this.m._jw_take_output(this.ptr);
      }
      const parts = this.parts;
      this.parts = [];
      return parts;
    }

    // Mode 'drop' (nothing written) or 'records' ({from, piece: {paragraph,
    // from, to}, budget}).
    setMode(mode, o = {}) {
      const piece = o.piece || null;
      this.m._jw_set_mode(this.ptr, mode === 'records' ? 1 : 0, o.from || 0,
                          piece ? piece.paragraph : -1, piece ? piece.from : 0,
                          piece ? piece.to : -1, o.budget === undefined ? -1 : o.budget);
    }

    // Reads on (see jw_read): 'more', 'end' or 'failed'.
    read(calls, untilParagraph = -1, milliseconds = -1) {
      const r = this.m._jw_read(this.ptr, calls, untilParagraph, milliseconds);
      if (r < 0) {
        this.checkFailure();
        return 'failed';
      }
      return r === 1 ? 'end' : 'more';
    }

    get full() {
      return this.m._jw_full(this.ptr) === 1;
    }

    get paragraphs() {
      return this.m._jw_paragraphs(this.ptr);
    }

    get ended() {
      return this.m._jw_ended(this.ptr) === 1;
    }

    stats() {
      const s = (i) => this.m._jw_stat(this.ptr, i);
      return {readCalls: s(0), hostReads: s(1), hostSeeks: s(2), outputBytes: s(3)};
    }

    // The reading position: {save (bytes), paragraph}.
    save() {
      const paragraph = this.m._jw_save(this.ptr, this.core.scratch);
      const size = this.core.saveSize;
      return {save: this.m.HEAPU8.slice(this.core.scratch, this.core.scratch + size), paragraph};
    }

    restore(point) {
      this.m.HEAPU8.set(point.save, this.core.scratch);
      if (this.m._jw_restore(this.ptr, this.core.scratch, point.paragraph) !== 0) {
        this.checkFailure();
        return false;
      }
      this.failure = null;
      return true;
    }

    close() {
      if (!this.ptr) return;
      this.m._jw_close(this.ptr);
      this.ptr = 0;
      this.core.sessions.delete(this.id);
    }
  }

  // The paragraphs of the viewer's records (the core's JSON Lines, with a
  // `piece` line after each paragraph): {format, items, chars, pieceFrom,
  // pieceTo, cut, truncated}. Items are the content records and the span
  // records before them. A paragraph without its end was cut short by the
  // output limit.
  class RecordParser {
    constructor() {
      this.rest = '';
      this.decoder = new TextDecoder();
      this.paragraphs = [];
      this.open = null;
    }

    push(bytes, last = false) {
      const text = this.rest + this.decoder.decode(bytes, {stream: !last});
      const lines = text.split('\n');
      this.rest = lines.pop();
      for (const line of lines) if (line) this.line(JSON.parse(line));
    }

    line(r) {
      switch (r.type) {
        case 'paragraph':
          this.open = {format: r, items: [], chars: 0, pieceFrom: 0, pieceTo: 0, cut: false,
            truncated: false};
          break;
        case 'end-paragraph':
          break;
        case 'piece':
          if (this.open) {
            Object.assign(this.open, {chars: r.chars, pieceFrom: r.from, pieceTo: r.to,
              cut: r.cut, truncated: r.truncated});
            this.paragraphs.push(this.open);
          }
          this.open = null;
          break;
        default:
          if (this.open) this.open.items.push(r);
          break;
      }
    }

    // The paragraphs parsed so far; one left open (cut short) is given too
    // when `all`.
    take(all = false) {
      const out = this.paragraphs;
      if (all && this.open) {
        let chars = 0;
        for (const it of this.open.items) {
          if (it.type === 'text') chars += [...it.text].length;
          else if (it.type !== 'span') chars += 1;
        }
        Object.assign(this.open, {chars, pieceTo: chars, truncated: true});
        out.push(this.open);
        this.open = null;
      }
      this.paragraphs = [];
      return out;
    }
  }

  root.JwCore = {Core, Session, RecordParser};
})(typeof self !== 'undefined' ? self : globalThis);
