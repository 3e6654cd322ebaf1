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
   JW_TAB_RIGHT, JW_TAB_DECIMAL, JW_LEADER_DOTS, JW_LEADER_LINE, kBreakEndOfText */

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

  // Code pages offered to the user: TextDecoder labels of single-byte code
  // pages. Windows-1252 maps the five bytes it leaves undefined to the C1
  // control code points of the same number, as the converter does.
  const kCodePages = [
    ['windows-1252', 'Western (Windows-1252)'],
    ['windows-1250', 'Central European (Windows-1250)'],
    ['windows-1251', 'Cyrillic (Windows-1251)'],
    ['windows-1253', 'Greek (Windows-1253)'],
    ['windows-1254', 'Turkish (Windows-1254)'],
    ['windows-1257', 'Baltic (Windows-1257)'],
    ['iso-8859-2', 'Central European (ISO 8859-2)'],
    ['iso-8859-15', 'Western (ISO 8859-15)'],
    ['ibm866', 'Cyrillic DOS (866)'],
    ['koi8-r', 'Cyrillic (KOI8-R)'],
    ['macintosh', 'Western (Mac Roman)'],
  ];

  // Returns a function that turns a string of byte values into text.
  //
  // The decoding is one table of 256 entries per code page. Windows-1252
  // maps the bytes it leaves undefined to the C1 control code points of the
  // same number (docs/readings.md). The other Windows code pages leave
  // bytes undefined too, which the browser's decoder also turns into C1
  // code points; the converter's decoder turns them into U+FFFD, and so does
  // the page, so that the two agree. In the ISO 8859 code pages 0x80 to 0x9F
  // are the C1 controls themselves and stay.
  function makeDecoder(label) {
    let name = label || 'windows-1252';
    let decoder;
    try {
      decoder = new TextDecoder(name);
    } catch (e) {
      name = 'windows-1252';
      decoder = new TextDecoder(name);
    }
    const undefinedIsReplaced = /^windows-/.test(name) && name !== 'windows-1252';
    const table = [];
    for (let b = 0; b < 256; ++b) {
      let c = decoder.decode(Uint8Array.of(b));
      const code = c.charCodeAt(0);
      if (undefinedIsReplaced && b >= 0x80 && code >= 0x80 && code <= 0x9f) c = '\ufffd';
      table.push(c);
    }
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
      const empty = p.items.length === 0;
      if (empty && p.kind === kBreakEndOfText && !p.truncated) {
        if (this.pending) {
          this.pending = null;
          this.finished = true;
        } else {
          this.pending = p;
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

  // Writes the JSON Lines of a document, one line per call of emit.
  class JsonWriter {
    constructor(decode, emit) {
      this.decode = decode;
      this.emit = emit;
      this.fontNames = new Map();
      this.paragraphs = 0;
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
      const f = p.fmt;
      const tabs = p.tabs.map(
          (t) => `{"kind":${jsonString(kTabKindNames[t.type] || 'left')},` +
              `"leader":${jsonString(kLeaders[t.leader] || '')},"position":${t.pos}}`);
      this.emit(`{"type":"paragraph","alignment":${jsonString(kAlignNames[f.align] || 'left')},` +
                `"leftIndent":${f.left},"rightIndent":${f.right},"firstIndent":${f.first},` +
                `"lineSpacing":${f.line},"spaceBefore":${f.before},"spaceAfter":${f.after},` +
                `"tabs":[${tabs.join(',')}]}`);
      this.paragraphs++;
      let span = null;
      let text = '';
      let count = 0;
      const flush = () => {
        if (count) this.emit(`{"type":"text","text":${jsonString(text)}}`);
        text = '';
        count = 0;
      };
      const setSpan = (item) => {
        const key = `${item.a}/${item.f}/${item.h}`;
        if (key === span) return;
        flush();
        span = key;
        const name = this.fontNames.has(item.f) ? jsonString(this.fontNames.get(item.f)) : 'null';
        this.emit(`{"type":"span","font":${item.f},"fontName":${name},"height":${item.h},` +
                  `"bold":${has(item.a, kAttrBold)},"italic":${has(item.a, kAttrItalic)},` +
                  `"underline":${has(item.a, kAttrUnderline)},` +
                  `"strike":${has(item.a, kAttrStrike)},"position":"${scriptOf(item.a)}"}`);
      };
      const addChars = (bytesOrText, decoded) => {
        for (let i = 0; i < bytesOrText.length; ++i) {
          text += decoded ? bytesOrText[i] : this.decode(bytesOrText[i]);
          if (++count === kTextSplit) flush();
        }
      };
      for (const item of p.items) {
        if (item.k === 't') {
          setSpan(item);
          addChars(item.s, false);
          continue;
        }
        switch (item.c) {
          case kSpecialSoftHyphen:
            setSpan(item);
            addChars('\u00ad', true);
            break;
          case kSpecialNbsp:
            setSpan(item);
            addChars('\u00a0', true);
            break;
          case kSpecialTab:
            setSpan(item);
            flush();
            this.emit('{"type":"tab"}');
            break;
          case kSpecialLineBreak:
            setSpan(item);
            flush();
            this.emit('{"type":"line-break"}');
            break;
          case kSpecialPageBreak:
            setSpan(item);
            flush();
            this.emit('{"type":"page-break"}');
            break;
          case kSpecialPageNumber:
          case kSpecialTime:
          case kSpecialDate:
            setSpan(item);
            flush();
            this.emit(`{"type":"field","field":"${kFieldNames[item.c]}"}`);
            break;
          default:
            break;  // codes the readings do not name produce nothing
        }
      }
      flush();
      this.emit('{"type":"end-paragraph"}');
    }

    end() {
      this.emit(`{"type":"end","paragraphs":${this.paragraphs}}`);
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
    jsonString,
    JsonWriter,
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  root.JwModel = api;
})(typeof self !== 'undefined' ? self : globalThis);
