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
   JW_TAB_RIGHT, JW_TAB_DECIMAL, JW_LEADER_DOTS,  JW_LEADER_LINE, kBreakEndOfText, JW_CODE_PAGES */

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

  // Writes the HTML of a document as the converter's HTML writer does
  // (host/src/html_writer.cpp, which says why each rule is there): one page,
  // a fixed vocabulary of classes in the head and one class per font of the
  // font table, what varies without bound in style attributes, tabs as tab
  // characters whose tab-size is their stop, the text after a right, centre
  // or decimal stop in a box at the stop.
  const kHtmlStyles =
      '<style>\n' +
      'p{margin:0;white-space:pre-wrap}\n' +
      '.c{text-align:center}.r{text-align:right}.j{text-align:justify}\n' +
      '.b{font-weight:bold}.i{font-style:italic}.u{text-decoration:underline}' +
      '.s{text-decoration:line-through}.u.s{text-decoration:underline line-through}\n' +
      '.sup{vertical-align:baseline;position:relative;top:-0.33em}' +
      '.sub{vertical-align:baseline;position:relative;top:0.33em}\n' +
      '.tab{white-space:pre}.ld{border-bottom:2px dotted}' +
      '.lu{border-bottom:1px solid}\n' +
      '.tr,.tc{display:inline-flex;width:0}.tr{justify-content:flex-end}' +
      '.tc{justify-content:center}\n' +
      '.tr>span,.tc>span{white-space:pre;position:relative;background:#fff}' +
      '.lb{padding:0 .2em 3px;margin-bottom:-3px}\n' +
      '.page-break{display:block;border-top:1px dashed #888;break-before:page}\n';
  const kMinHeightClass = 8;
  const kMaxHeightClass = 96;
  const kMaxFontClasses = 256;

  function htmlPoints(h) {
    return `${Math.trunc(h / 2)}${h % 2 !== 0 ? '.5' : ''}pt`;
  }

  // Twips as inches with four decimals, rounded half away from zero.
  function htmlInches(twips) {
    let n = twips * 125;
    const negative = n < 0;
    if (negative) n = -n;
    const v = Math.floor((n + 9) / 18);
    const frac = String(v % 10000).padStart(4, '0');
    return `${negative && v !== 0 ? '-' : ''}${Math.floor(v / 10000)}.${frac}in`;
  }

  // A CSS string in single quotes, escaped the CSS way.
  function htmlCssString(t) {
    let out = "'";
    for (const ch of t) {
      const cp = ch.codePointAt(0);
      if ((cp >= 0x80 && cp < 0xa0) || '\'\\"<>&'.includes(ch) || cp < 0x20 || cp === 0x7f) {
        out += `\\${cp.toString(16)} `;
      } else {
        out += ch;
      }
    }
    return out + "'";
  }

  // Text escaped for HTML text or a quoted attribute: & < > " as
  // references, controls other than tab, line feed and form feed, C1
  // controls and noncharacters as U+FFFD.
  function htmlEscape(t) {
    let out = '';
    for (const ch of t) {
      const cp = ch.codePointAt(0);
      if (ch === '&') {
        out += '&amp;';
      } else if (ch === '<') {
        out += '&lt;';
      } else if (ch === '>') {
        out += '&gt;';
      } else if (ch === '"') {
        out += '&quot;';
      } else if ((cp < 0x20 && cp !== 0x09 && cp !== 0x0a && cp !== 0x0c) || cp === 0x7f ||
                 (cp >= 0x80 && cp < 0xa0) || (cp >= 0xfdd0 && cp <= 0xfdef) ||
                 (cp & 0xfffe) === 0xfffe) {
        out += '\ufffd';
      } else {
        out += ch;
      }
    }
    return out;
  }

  class HtmlWriter {
    // `source`: the file name shown to the user, the page's title.
    constructor(decode, write, source) {
      this.decode = decode;
      this.write = write;
      this.source = source || '';
      this.paragraphs = 0;
      this.buf = '';
      this.headOpen = false;
      this.fontClasses = [];
      this.fontNames = new Map();
      this.paragraphKey = null;
      this.paragraphTag = '';
      this.tabTags = [];
      this.tabs = [];
      this.runKey = null;
      this.runTag = '';
      this.runOpen = false;
      this.tabsInLine = 0;
      this.empty = true;
      this.lastBreak = false;
      this.box = 0;
      this.spanKey = null;
    }

    put(t) {
      this.buf += t;
      if (this.buf.length >= 65536) this.flush();
    }

    flush() {
      if (this.buf) this.write(this.buf);
      this.buf = '';
    }

    begin(formatName, version, fonts) {
      let head = '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n<title>' +
          htmlEscape(this.source) + '</title>\n' + kHtmlStyles;
      for (let h = kMinHeightClass; h <= kMaxHeightClass; ++h) {
        head += `.h${h}{font-size:${htmlPoints(h)}}`;
        if (h % 8 === 7 || h === kMaxHeightClass) head += '\n';
      }
      this.put(head);
      this.headOpen = true;
      for (const font of fonts) {
        const name = this.decodeName(font.name);
        if (!this.fontNames.has(font.number)) this.fontNames.set(font.number, name);
        this.font(font.number, name);
      }
    }

    // A font name as the converter decodes it: bytes below 32 as U+FFFD.
    decodeName(raw) {
      let out = '';
      for (const c of raw) out += c.charCodeAt(0) < 32 ? '\ufffd' : this.decode(c);
      return out;
    }

    font(number, name) {
      if (!this.headOpen || this.fontClasses.length >= kMaxFontClasses) return;
      if (this.fontClasses.includes(number)) return;
      if (!name) return;
      this.fontClasses.push(number);
      this.put(`.f${number}{font-family:${htmlCssString(name)}}\n`);
    }

    closeHead() {
      if (!this.headOpen) return;
      // Split, so that the page that inlines this script does not end there.
      this.put('</' + 'style>\n</head>\n<body>\n');
      this.headOpen = false;
    }

    writeParagraphTag() {
      this.put(this.paragraphTag);
      this.tabsInLine = 0;
    }

    paragraph(p) {
      this.openParagraph(p);
      for (const item of p.items) this.item(item);
      this.closeParagraph();
    }

    openParagraph(p) {
      this.closeHead();
      this.paragraphs++;
      const f = p.fmt;
      const key = JSON.stringify([f, p.tabs]);
      if (key !== this.paragraphKey) {
        this.paragraphKey = key;
        let t = '<p';
        if (f.align === JW_ALIGN_CENTER) t += ' class="c"';
        if (f.align === JW_ALIGN_RIGHT) t += ' class="r"';
        if (f.align === JW_ALIGN_JUSTIFY) t += ' class="j"';
        let style = '';
        if (f.before !== 0 || f.right !== 0 || f.after !== 0 || f.left !== 0) {
          style += `margin:${htmlInches(f.before)} ${htmlInches(f.right)} ` +
              `${htmlInches(f.after)} ${htmlInches(f.left)};`;
        }
        if (f.first !== f.left) style += `text-indent:${htmlInches(f.first - f.left)};`;
        if (f.line > 0 && f.line !== 240) style += `line-height:${(f.line * 100 / 240).toFixed(4)}%;`;
        if (style) t += ` style="${style.slice(0, -1)}"`;
        this.paragraphTag = t + '>';
        this.tabs = p.tabs.map((x) => ({...x}));
        this.tabTags = this.tabs.map((stop) => {
          let tab = '<span class="tab';
          if (stop.leader === 46) tab += ' ld';
          if (stop.leader === 95) tab += ' lu';
          return tab + `" style="tab-size:${htmlInches(stop.pos)}">\t</span>`;
        });
      }
      this.writeParagraphTag();
      this.empty = true;
      this.box = 0;
      this.spanKey = null;
    }

    // The character state as the converter's model has it: the six
    // attributes, the font and the height; a change closes the run.
    setSpan(s) {
      const a = s.a;
      const bits = (has(a, kAttrBold) ? 0x01 : 0) | (has(a, kAttrItalic) ? 0x02 : 0) |
          (has(a, kAttrUnderline) ? 0x04 : 0) | (has(a, kAttrStrike) ? 0x08 : 0) |
          (has(a, kAttrSuperscript) ? 0x10 : 0) | (has(a, kAttrSubscript) ? 0x20 : 0);
      const key = `${bits}/${s.f}/${s.h}`;
      if (key === this.spanKey) return;
      if (this.spanKey !== null) this.closeSpan();
      this.spanKey = key;
      this.openSpan(bits, s.f, s.h);
    }

    openSpan(bits, font, height) {
      const key = `${bits}/${font}/${height}`;
      if (key !== this.runKey) {
        this.runKey = key;
        const fontName = this.fontNames.has(font) ? this.fontNames.get(font) : null;
        const classes = [];
        if (bits & 0x01) classes.push('b');
        if (bits & 0x02) classes.push('i');
        if (bits & 0x04) classes.push('u');
        if (bits & 0x08) classes.push('s');
        const script = (bits & 0x30) !== 0;
        if (bits & 0x10) {
          classes.push('sup');
        } else if (bits & 0x20) {
          classes.push('sub');
        }
        const fontClass = this.fontClasses.includes(font);
        if (fontClass && fontName !== null) classes.push(`f${font}`);
        const heightClass = !script && height >= kMinHeightClass && height <= kMaxHeightClass;
        if (heightClass) classes.push(`h${height}`);
        let t = '<span';
        if (classes.length) t += ` class="${classes.join(' ')}"`;
        let style = '';
        if (!fontClass && fontName) style += `font-family:${htmlCssString(fontName)}`;
        if (height > 0 && !heightClass) {
          if (style) style += ';';
          style += `font-size:${script ? `${(height * 0.29).toFixed(2)}pt` : htmlPoints(height)}`;
        }
        if (style) t += ` style="${htmlEscape(style)}"`;
        this.runTag = t + '>';
      }
      this.put(this.runTag);
      this.runOpen = true;
    }

    closeSpan() {
      if (this.runOpen) this.put('</span>');
      this.runOpen = false;
    }

    text(t) {
      if (!t) return;
      this.empty = false;
      this.lastBreak = false;
      if (this.box === JW_TAB_DECIMAL) {
        const point = t.indexOf('.');
        if (point >= 0) {
          this.put(htmlEscape(t.slice(0, point)));
          this.closeBox(true);
          t = t.slice(point);
        }
      }
      this.put(htmlEscape(t));
    }

    openBox(kind, leader) {
      if (this.runOpen) this.put('</span>');
      this.put(kind === JW_TAB_CENTER ? '<span class="tc">' : '<span class="tr">');
      this.put(leader ? '<span class="lb">' : '<span>');
      if (this.runOpen) this.put(this.runTag);
      this.box = kind;
    }

    closeBox(reopenRun) {
      if (this.box === 0) return;
      if (this.runOpen) this.put('</span>');
      this.put('</span></span>');
      if (this.runOpen && reopenRun) this.put(this.runTag);
      this.box = 0;
    }

    tab() {
      this.empty = false;
      this.lastBreak = false;
      this.closeBox(true);
      if (this.tabsInLine < this.tabTags.length) {
        const stop = this.tabs[this.tabsInLine];
        this.put(this.tabTags[this.tabsInLine]);
        if (stop.type === JW_TAB_RIGHT || stop.type === JW_TAB_CENTER ||
            stop.type === JW_TAB_DECIMAL) {
          this.openBox(stop.type, stop.leader !== 0);
        }
      } else {
        this.put('<span class="tab">\t</span>');
      }
      ++this.tabsInLine;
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
      const fields = {
        [kSpecialPageNumber]: '#', [kSpecialTime]: '[time]', [kSpecialDate]: '[date]',
      };
      switch (code) {
        case kSpecialSoftHyphen:
          this.setSpan(s);
          this.text('\u00ad');
          break;
        case kSpecialNbsp:
          this.setSpan(s);
          this.text('\u00a0');
          break;
        case kSpecialTab:
          this.setSpan(s);
          this.tab();
          break;
        case kSpecialLineBreak:
          this.setSpan(s);
          this.empty = false;
          this.closeBox(true);
          this.put('<br>');
          this.tabsInLine = 0;
          this.lastBreak = true;
          break;
        case kSpecialPageBreak:
          this.setSpan(s);
          if (this.box !== 0) {
            this.closeBox(false);
          } else if (this.runOpen) {
            this.put('</span>');
          }
          if (this.empty || this.lastBreak) this.put('<br>');
          this.put('</p>\n');
          this.lastBreak = false;
          this.writeParagraphTag();
          this.put('<span class="page-break"></span>');
          if (this.runOpen) this.put(this.runTag);
          this.empty = false;
          break;
        case kSpecialPageNumber:
        case kSpecialTime:
        case kSpecialDate:
          this.setSpan(s);
          this.empty = false;
          this.lastBreak = false;
          this.put(`<span class="field">${fields[code]}</span>`);
          break;
        default:
          break;
      }
    }

    closeParagraph() {
      if (this.spanKey !== null) {
        // The run closes (the model's CloseSpan), then the paragraph.
        if (this.box !== 0) {
          this.closeBox(false);
        } else if (this.runOpen) {
          this.put('</span>');
        }
        this.runOpen = false;
        this.spanKey = null;
      }
      if (this.empty || this.lastBreak) this.put('<br>');
      this.put('</p>\n');
      this.lastBreak = false;
    }

    end() {
      this.closeHead();
      this.put('</body>\n</html>\n');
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
    HtmlWriter,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  root.JwModel = api;
})(typeof self !== 'undefined' ? self : globalThis);
