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
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  root.JwModel = api;
})(typeof self !== 'undefined' ? self : globalThis);
