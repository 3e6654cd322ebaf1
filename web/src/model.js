// The document model shared by the page and its worker: decoding of the
// filter's character codes with a chosen code page, and the JSON Lines form
// of the model (docs/json.md), which the converter writes too, so that the two
// can be compared line by line.
//
// A paragraph, as the worker's host collects it from one VwStreamRead call:
//   fmt    {align, left, right, first, line, before, after}: the paragraph
//          format as reported (twips, 240ths of a line)
//   tabs   [{type, leader, pos}]: every tab stop reported, defaults included
//   items  content in order, each with the character state it was reported
//          in (a: attribute mask, bit n for attribute number n; f: font;
//          h: height in half points):
//            {k: 't', s}  characters, one byte value per string element
//            {k: 'x', c}  a special character (docs/readings.md)
//   kind   the break that ended it: 1 paragraph, 2 end of the text
'use strict';

/* global JW_SPECIAL_TAB, JW_SPECIAL_LINE_BREAK, JW_SPECIAL_PAGE_BREAK, JW_SPECIAL_SOFT_HYPHEN,
   JW_SPECIAL_NO_BREAK_SPACE, JW_SPECIAL_PAGE_NUMBER, JW_SPECIAL_TIME, JW_SPECIAL_DATE, JW_ATTR_BOLD,
   JW_ATTR_ITALIC, JW_ATTR_UNDERLINE, JW_ATTR_SUBSCRIPT, JW_ATTR_SUPERSCRIPT, JW_ATTR_STRIKE,
   JW_ALIGN_LEFT, JW_ALIGN_CENTER, JW_ALIGN_RIGHT, JW_ALIGN_JUSTIFY, JW_TAB_LEFT, JW_TAB_CENTER,
   JW_TAB_RIGHT, JW_TAB_DECIMAL, JW_LEADER_DOTS, JW_LEADER_LINE, kBreakEndOfText, JW_CODE_PAGES */

(function(root) {
  // The interface's values, from constants.js (generated from
  // include/jwfilter.h), under the names the page's scripts use.
  const kSpecialTab = JW_SPECIAL_TAB;
  const kSpecialLineBreak = JW_SPECIAL_LINE_BREAK;
  const kSpecialPageBreak = JW_SPECIAL_PAGE_BREAK;
  const kSpecialSoftHyphen = JW_SPECIAL_SOFT_HYPHEN;
  const kSpecialNbsp = JW_SPECIAL_NO_BREAK_SPACE;
  const kSpecialPageNumber = JW_SPECIAL_PAGE_NUMBER;
  const kSpecialTime = JW_SPECIAL_TIME;
  const kSpecialDate = JW_SPECIAL_DATE;

  const kAttrBold = JW_ATTR_BOLD;
  const kAttrItalic = JW_ATTR_ITALIC;
  const kAttrUnderline = JW_ATTR_UNDERLINE;
  const kAttrSubscript = JW_ATTR_SUBSCRIPT;
  const kAttrSuperscript = JW_ATTR_SUPERSCRIPT;
  const kAttrStrike = JW_ATTR_STRIKE;

  const kTextSplit = 1024;  // characters per JSON text record at most

  const kAlignNames = {
    [JW_ALIGN_LEFT]: 'left',
    [JW_ALIGN_CENTER]: 'center',
    [JW_ALIGN_RIGHT]: 'right',
    [JW_ALIGN_JUSTIFY]: 'justify',
  };
  const kTabKindNames = {
    [JW_TAB_LEFT]: 'left',
    [JW_TAB_CENTER]: 'center',
    [JW_TAB_RIGHT]: 'right',
    [JW_TAB_DECIMAL]: 'decimal',
  };
  const kLeaders = {[JW_LEADER_DOTS]: '.', [JW_LEADER_LINE]: '_'};
  const kFieldNames = {
    [kSpecialPageNumber]: 'page-number',
    [kSpecialTime]: 'time',
    [kSpecialDate]: 'date',
  };

  // Code pages offered to the user, [name, label], and their tables: 256
  // code points each, generated at build time with the converter's own
  // decoder (codepages.js, JW_CODE_PAGES), so that every byte decodes as in
  // the converter: Windows-1252's five undefined bytes as the C1 control code
  // points of the same number, bytes another code page leaves undefined as
  // U+FFFD.
  const kTables = new Map(JW_CODE_PAGES.map(([name, , table]) => [name, table]));
  const kCodePages = JW_CODE_PAGES.map(([name, label]) => [name, label]);

  // Returns a function that turns a string of byte values into text.
  function makeDecoder(label) {
    const codes = kTables.get(label) || kTables.get('windows-1252');
    const table = codes.map((cp) => String.fromCodePoint(cp));
    return (bytes) => {
      let out = '';
      for (let i = 0; i < bytes.length; ++i) out += table[bytes.charCodeAt(i) & 0xff];
      return out;
    };
  }

  function has(mask, attribute) {
    return (mask & (1 << attribute)) !== 0;
  }

  // The vertical position of a character state: superscript and subscript
  // exclude each other.
  function scriptOf(mask) {
    if (has(mask, kAttrSuperscript)) return 'super';
    if (has(mask, kAttrSubscript)) return 'sub';
    return 'normal';
  }

  // A paragraph that a record uses again for its next read, copied so that
  // it can be kept (any other paragraph is returned as it is).
  function copyParagraph(p) {
    if (!p.reused) return p;
    const {reused, ...rest} = p;
    void reused;
    return {...rest, fmt: {...p.fmt}, tabs: p.tabs.map((t) => ({...t})), items: [],
      style: {...p.style}};
  }

  // The paragraphs of a document, from the paragraphs of successive
  // VwStreamRead calls, as the converter takes them. A break of kind 2 ends
  // the text, but the end of the code stream alone is a break of that kind
  // too, and text may follow it. So an empty paragraph ended by a kind 2
  // break is held back: content or an empty paragraph of kind 1 after it
  // makes it a paragraph of the document after all, and a second empty one of
  // kind 2 ends the document, both dropped. A paragraph cut short by the
  // output limit ends the document.
  class ParagraphSequence {
    constructor(state) {
      this.pending = state ? state.pending : null;  // the held-back paragraph
      this.finished = false;
    }

    // The document's paragraphs that one more read call yields (0 to 2).
    push(p) {
      if (this.finished) return [];
      const out = [];
      // Emptiness by the characters reported, not those kept: a record that
      // keeps nothing (the scan) sees the same paragraphs.
      const empty = !p.chars && p.items.length === 0;
      if (empty && p.kind === kBreakEndOfText && !p.truncated) {
        if (this.pending) {
          this.pending = null;
          this.finished = true;
        } else {
          this.pending = copyParagraph(p);
        }
        return out;
      }
      if (this.pending) out.push(this.pending);
      this.pending = null;
      out.push(p);
      if (p.truncated) this.finished = true;
      return out;
    }

    state() {
      return {pending: this.pending};
    }
  }

  // JSON string escaping of docs/json.md: only ", \ and U+0000..U+001F.
  function jsonString(s) {
    let out = '"';
    for (let i = 0; i < s.length; ++i) {
      const c = s.charCodeAt(i);
      if (c === 0x22) {
        out += '\\"';
      } else if (c === 0x5c) {
        out += '\\\\';
      } else if (c < 0x20) {
        out += '\\u00' + c.toString(16).padStart(2, '0');
      } else {
        out += s[i];
      }
    }
    return out + '"';
  }

  // Writes the JSON Lines of a document, one line per call of emit. A
  // paragraph is written as it is read: openParagraph, then its content
  // (item, or text and special one position at a time), then
  // closeParagraph, so that a paragraph of any length streams.
  class JsonWriter {
    constructor(decode, emit) {
      this.decode = decode;
      this.emit = emit;
      this.fontNames = new Map();
      this.paragraphs = 0;
      this.span = null;
      this.text = '';
      this.count = 0;
    }

    begin(formatName, version, fonts) {
      this.emit(`{"type":"document","format":${jsonString(formatName)},"version":${version}}`);
      this.emit('{"type":"section"}');
      for (const font of fonts) {
        const name = this.decode(font.name);
        if (!this.fontNames.has(font.number)) this.fontNames.set(font.number, name);
        this.emit(`{"type":"font","number":${font.number},"kind":${font.kind},` +
                  `"name":${jsonString(name)}}`);
      }
    }

    paragraph(p) {
      this.openParagraph(p);
      for (const item of p.items) this.item(item);
      this.closeParagraph();
    }

    openParagraph(p) {
      const f = p.fmt;
      const tabs = p.tabs.map(
          (t) => `{"kind":${jsonString(kTabKindNames[t.type] || 'left')},` +
              `"leader":${jsonString(kLeaders[t.leader] || '')},"position":${t.pos}}`);
      this.emit(`{"type":"paragraph","alignment":${jsonString(kAlignNames[f.align] || 'left')},` +
                `"leftIndent":${f.left},"rightIndent":${f.right},"firstIndent":${f.first},` +
                `"lineSpacing":${f.line},"spaceBefore":${f.before},"spaceAfter":${f.after},` +
                `"tabs":[${tabs.join(',')}]}`);
      this.paragraphs++;
      this.span = null;
      this.text = '';
      this.count = 0;
    }

    flush() {
      if (this.count) this.emit(`{"type":"text","text":${jsonString(this.text)}}`);
      this.text = '';
      this.count = 0;
    }

    setSpan(s) {
      const key = `${s.a}/${s.f}/${s.h}`;
      if (key === this.span) return;
      this.flush();
      this.span = key;
      const name = this.fontNames.has(s.f) ? jsonString(this.fontNames.get(s.f)) : 'null';
      this.emit(`{"type":"span","font":${s.f},"fontName":${name},"height":${s.h},` +
                `"bold":${has(s.a, kAttrBold)},"italic":${has(s.a, kAttrItalic)},` +
                `"underline":${has(s.a, kAttrUnderline)},` +
                `"strike":${has(s.a, kAttrStrike)},"position":"${scriptOf(s.a)}"}`);
    }

    addChar(c) {
      this.text += c;
      if (++this.count === kTextSplit) this.flush();
    }

    // One character (its byte value) in the character state s.
    textByte(b, s) {
      this.setSpan(s);
      this.addChar(this.decode(String.fromCharCode(b)));
    }

    item(item) {
      if (item.k === 't') {
        this.setSpan(item);
        for (let i = 0; i < item.s.length; ++i) this.addChar(this.decode(item.s[i]));
      } else {
        this.special(item.c, item);
      }
    }

    special(code, s) {
      switch (code) {
        case kSpecialSoftHyphen:
          this.setSpan(s);
          this.addChar('\u00ad');
          break;
        case kSpecialNbsp:
          this.setSpan(s);
          this.addChar('\u00a0');
          break;
        case kSpecialTab:
          this.setSpan(s);
          this.flush();
          this.emit('{"type":"tab"}');
          break;
        case kSpecialLineBreak:
          this.setSpan(s);
          this.flush();
          this.emit('{"type":"line-break"}');
          break;
        case kSpecialPageBreak:
          this.setSpan(s);
          this.flush();
          this.emit('{"type":"page-break"}');
          break;
        case kSpecialPageNumber:
        case kSpecialTime:
        case kSpecialDate:
          this.setSpan(s);
          this.flush();
          this.emit(`{"type":"field","field":"${kFieldNames[code]}"}`);
          break;
        default:
          break;  // codes the readings do not name produce nothing
      }
    }

    closeParagraph() {
      this.flush();
      this.emit('{"type":"end-paragraph"}');
    }

    end() {
      this.emit(`{"type":"end","paragraphs":${this.paragraphs}}`);
    }
  }

  // Writes the plain text of a document as the converter's text writer does:
  // the characters (the optional hyphen left out: it shows only where a line
  // is broken), a tab, a line feed for a line break, a form feed for a page
  // break, the fields as "#", "[time]" and "[date]", and a line feed at the
  // end of every paragraph. Nothing at the start or the end of the document.
  class TextWriter {
    constructor(decode, write) {
      this.decode = decode;
      this.write = write;
      this.paragraphs = 0;
    }

    begin() {}

    paragraph(p) {
      this.openParagraph(p);
      for (const item of p.items) this.item(item);
      this.closeParagraph();
    }

    openParagraph() {
      this.paragraphs++;
    }

    textByte(b) {
      const c = this.decode(String.fromCharCode(b));
      if (c !== '\u00ad') this.write(c);
    }

    item(item) {
      if (item.k === 't') {
        this.write(this.decode(item.s).replace(/\u00ad/g, ''));
      } else {
        this.special(item.c);
      }
    }

    special(code) {
      const text = {
        [kSpecialNbsp]: '\u00a0',
        [kSpecialTab]: '\t',
        [kSpecialLineBreak]: '\n',
        [kSpecialPageBreak]: '\f',
        [kSpecialPageNumber]: '#',
        [kSpecialTime]: '[time]',
        [kSpecialDate]: '[date]',
      }[code];
      if (text) this.write(text);
    }

    closeParagraph() {
      this.write('\n');
    }

    end() {}
  }

  // Writes the Markdown of a document as the converter's Markdown writer
  // does (host/src/markdown_writer.cpp, which says why each rule is there):
  // CommonMark with strikethrough, every character that could be read as
  // markup escaped, emphasis delimiters only next to letters and digits with
  // the spaces and punctuation at a run's edges held back (at most 1024 bytes
  // of UTF-8, past which the emphasis closes and opens again), an empty HTML
  // comment between a closing and an opening delimiter run, a thematic break
  // for a page break; empty paragraphs, breaks at a paragraph's end and the
  // optional hyphen dropped. The same rules, one character at a time.
  const kMdBold = 1;
  const kMdItalic = 2;
  const kMdStrike = 4;
  const kMdMaxHeld = 1024;
  const kMdEscaped = '\\`*_[]<>&~|#!';

  function mdDelimiter(bit) {
    return bit === kMdBold ? '**' : bit === kMdItalic ? '*' : '~~';
  }

  function utf8Length(cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }

  // Whether an emphasis delimiter may stand next to the character whatever
  // is on its other side: letters and digits.
  function mdIsWord(cp) {
    if (cp < 0x80) {
      return (cp >= 0x30 && cp <= 0x39) || (cp >= 0x41 && cp <= 0x5a) ||
          (cp >= 0x61 && cp <= 0x7a);
    }
    if (cp < 0xc0 || cp === 0xd7 || cp === 0xf7) return false;
    if (cp >= 0x2000 && cp <= 0x2bff) return false;
    if (cp >= 0x2e00 && cp <= 0x2e7f) return false;
    if (cp >= 0x3000 && cp <= 0x303f) return false;
    if (cp >= 0xfe10 && cp <= 0xfe6f) return false;
    if (cp >= 0xff00 && cp <= 0xff65) {
      return (cp >= 0xff10 && cp <= 0xff19) || (cp >= 0xff21 && cp <= 0xff3a) ||
          (cp >= 0xff41 && cp <= 0xff5a);
    }
    return cp < 0xfff0 && cp < 0x1f000;
  }

  class MarkdownWriter {
    constructor(decode, write) {
      this.decode = decode;
      this.write = write;
      this.paragraphs = 0;
      this.buf = '';
      this.held = [];       // [character, its UTF-8 length] held back
      this.heldBytes = 0;
      this.want = 0;
      this.open = [];       // delimiters open, outermost first
      this.blockStarted = false;
      this.anyBlock = false;
      this.lineStart = true;
      this.lineDigits = false;
      this.pendingBreaks = 0;
    }

    begin() {}

    put(t) {
      this.buf += t;
      if (this.buf.length >= 65536) this.flush();
    }

    flush() {
      if (this.buf) this.write(this.buf);
      this.buf = '';
    }

    openBits() {
      let b = 0;
      for (const x of this.open) b |= x;
      return b;
    }

    beginBlock() {
      if (this.blockStarted) return;
      if (this.anyBlock) this.put('\n');
      this.blockStarted = true;
      this.anyBlock = true;
      this.lineStart = true;
      this.lineDigits = false;
    }

    endBlock() {
      this.closeTo(0);
      this.flushHeld(true, false);
      this.pendingBreaks = 0;
      if (this.blockStarted) this.put('\n');
      this.blockStarted = false;
    }

    keepFor(want) {
      let keep = 0;
      while (keep < this.open.length && (want & this.open[keep]) !== 0) ++keep;
      let kept = 0;
      for (let i = 0; i < keep; ++i) kept |= this.open[i];
      if ((want & ~kept & (kMdBold | kMdItalic)) !== 0 && keep > 0 &&
          this.open[keep - 1] === kMdStrike) {
        --keep;
      }
      return keep;
    }

    closeTo(keep) {
      while (this.open.length > keep) this.put(mdDelimiter(this.open.pop()));
    }

    openMissing(want) {
      const kept = this.openBits();
      for (const bit of [kMdBold, kMdItalic, kMdStrike]) {
        if ((want & bit) === 0 || (kept & bit) !== 0) continue;
        this.emit('', false);
        this.put(mdDelimiter(bit));
        this.open.push(bit);
        this.lineStart = false;
        this.lineDigits = false;
      }
    }

    emit(ch, lineEnd) {
      if (!this.blockStarted) this.beginBlock();
      for (; this.pendingBreaks > 0; --this.pendingBreaks) {
        this.put('\\\n');
        this.lineStart = true;
        this.lineDigits = false;
      }
      if (!ch) return;
      const c = ch.codePointAt(0);
      if (c >= 0x80) {
        this.lineStart = false;
        this.lineDigits = false;
        this.put(ch);
        return;
      }
      if ((c < 0x20 && c !== 0x09) || c === 0x7f) {
        this.put(`&#${c};`);
        this.lineStart = false;
        this.lineDigits = false;
        return;
      }
      if (this.lineStart) {
        this.lineStart = false;
        if (ch === ' ') return this.put('&#32;');
        if (ch === '\t') return this.put('&#9;');
        if (ch === '-' || ch === '+' || ch === '=') return this.put('\\' + ch);
        if (c >= 0x30 && c <= 0x39) {
          this.lineDigits = true;
          return this.put(ch);
        }
      } else if (this.lineDigits) {
        if (c >= 0x30 && c <= 0x39) return this.put(ch);
        this.lineDigits = false;
        if (ch === '.' || ch === ')') return this.put('\\' + ch);
      }
      if (lineEnd && ch === ' ') return this.put('&#32;');
      if (lineEnd && ch === '\t') return this.put('&#9;');
      if (kMdEscaped.includes(ch)) this.put('\\');
      this.put(ch);
    }

    flushHeld(lineEnd, keepLast) {
      const end = keepLast ? Math.max(0, this.held.length - 1) : this.held.length;
      for (let i = 0; i < end; ++i) {
        this.emit(this.held[i][0], lineEnd && i + 1 === this.held.length);
      }
      const rest = this.held.slice(end);
      this.held = rest;
      this.heldBytes = rest.reduce((n, [, len]) => n + len, 0);
    }

    word(ch) {
      if (this.openBits() !== this.want) {
        const keep = this.keepFor(this.want);
        const closing = this.open.length > keep;
        this.closeTo(keep);
        const kept = this.openBits();
        if (closing && !this.held.length && (this.want & ~kept) !== 0) this.put('<!---->');
        this.flushHeld(false, false);
        this.openMissing(this.want);
      } else if (this.held.length) {
        this.flushHeld(false, false);
      }
      this.emit(ch, false);
    }

    char(ch) {
      const cp = ch.codePointAt(0);
      if (mdIsWord(cp)) return this.word(ch);
      const len = utf8Length(cp);
      this.held.push([ch, len]);
      this.heldBytes += len;
      if (this.heldBytes > kMdMaxHeld) {
        this.closeTo(0);
        this.flushHeld(false, true);
      }
    }

    text(t) {
      for (const ch of t) {
        if (ch !== '\u00ad') this.char(ch);
      }
    }

    setSpan(s) {
      const a = s.a;
      this.want = (has(a, kAttrBold) ? kMdBold : 0) | (has(a, kAttrItalic) ? kMdItalic : 0) |
          (has(a, kAttrStrike) ? kMdStrike : 0);
    }

    paragraph(p) {
      this.openParagraph(p);
      for (const item of p.items) this.item(item);
      this.closeParagraph();
    }

    openParagraph() {
      this.paragraphs++;
      this.blockStarted = false;
      this.pendingBreaks = 0;
    }

    textByte(b, s) {
      this.setSpan(s);
      this.text(this.decode(String.fromCharCode(b)));
    }

    item(item) {
      if (item.k === 't') {
        this.setSpan(item);
        this.text(this.decode(item.s));
      } else {
        this.special(item.c, item);
      }
    }

    special(code, s) {
      this.setSpan(s);
      switch (code) {
        case kSpecialNbsp:
          this.text('\u00a0');
          break;
        case kSpecialTab:
          this.char('\t');
          break;
        case kSpecialLineBreak:
          this.closeTo(0);
          this.flushHeld(true, false);
          ++this.pendingBreaks;
          break;
        case kSpecialPageBreak:
          this.endBlock();
          this.beginBlock();
          this.put('***\n');
          this.blockStarted = false;
          break;
        case kSpecialPageNumber:
          this.text('#');
          break;
        case kSpecialTime:
          this.text('[time]');
          break;
        case kSpecialDate:
          this.text('[date]');
          break;
        default:
          break;
      }
    }

    closeParagraph() {
      this.endBlock();
    }

    end() {
      this.endBlock();
      this.flush();
    }
  }

  const api = {
    kSpecialTab,
    kSpecialLineBreak,
    kSpecialPageBreak,
    kSpecialSoftHyphen,
    kSpecialNbsp,
    kSpecialPageNumber,
    kSpecialTime,
    kSpecialDate,
    kAttrBold,
    kAttrItalic,
    kAttrUnderline,
    kAttrSubscript,
    kAttrSuperscript,
    kAttrStrike,
    kAlignNames,
    kTabKindNames,
    kCodePages,
    makeDecoder,
    has,
    scriptOf,
    ParagraphSequence,
    copyParagraph,
    jsonString,
    JsonWriter,
    TextWriter,
    MarkdownWriter,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  root.JwModel = api;
})(typeof self !== 'undefined' ? self : globalThis);
