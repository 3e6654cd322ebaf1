// Builds the page's paragraphs from the model and lays out their tabs.
//
// Units (docs/readings.md): indents, tab positions and paragraph spacing are
// twips, 1440 to the inch; at 96 CSS pixels to the inch a twip is 1/15 px.
// Heights are half points. Line spacing is in 240ths of a line.
//
// Tab positions are measured from the left edge of the text column, the same
// origin as the indents. CSS tab sizes cannot express explicit stops, so each
// tab is an inline block whose width is set after the paragraph is in the
// page: left to right, each tab is measured where it stands and widened to
// reach its stop, with the text up to the next tab aligned to the stop's kind.
'use strict';

/* global JW_TAB_LEFT, JW_TAB_CENTER, JW_TAB_RIGHT, JW_TAB_DECIMAL, JW_LEADER_NONE, JW_LEADER_DOTS,
   JW_LEADER_LINE */

(function(root) {
  const M = root.JwModel;
  const kTwipsPerPx = 15;
  const kDefaultTabInterval = 720;  // beyond the reported stops: every half inch
  const kNormalLine = 1.15;         // CSS line height of single spacing

  // A CSS font-family for a face name: the name itself, then a generic
  // family chosen from words in the name.
  function fontFamily(name) {
    const generic = /courier|mono|typewriter|pica|elite|letter gothic|prestige|fixed|line printer/i
        .test(name) ? 'monospace' :
        /helv|arial|swiss|univers|sans|gothic|futura|geneva|avant/i.test(name) ? 'sans-serif' :
        'serif';
    const clean = String(name || '').replace(/["\\\n\r\f]/g, '').trim();
    return clean ? `"${clean}", ${generic}` : generic;
  }

  function px(twips) {
    return `${(twips / kTwipsPerPx).toFixed(2)}px`;
  }

  class Renderer {
    constructor(decode, fonts) {
      this.decode = decode;
      this.fontNames = new Map();
      for (const f of fonts || []) {
        if (!this.fontNames.has(f.number)) this.fontNames.set(f.number, decode(f.name));
      }
    }

    // The element of one paragraph; index is its number in the document.
    paragraph(p, index) {
      const el = document.createElement('div');
      el.className = 'jw-para';
      el.dataset.para = String(index);
      const f = p.fmt;
      el.dataset.align = M.kAlignNames[f.align] || 'left';
      el.style.textAlign = el.dataset.align;
      el.style.marginLeft = px(f.left);
      el.style.marginRight = px(f.right);
      el.style.textIndent = px(f.first - f.left);
      el.style.marginTop = px(Math.max(0, f.before));
      el.style.marginBottom = px(Math.max(0, f.after));
      el.style.lineHeight = String(kNormalLine * Math.max(0.5, Math.min(f.line / 240, 4)));
      el.tabStops = p.tabs.slice();
      let seg = this.segment(el);
      let style = null;
      let span = null;
      const spanFor = (item) => {
        const key = `${item.a}/${item.f}/${item.h}`;
        if (span && style === key && span.parentNode === seg) return span;
        style = key;
        span = this.styledSpan(item);
        seg.appendChild(span);
        return span;
      };
      for (const item of p.items) {
        if (item.k === 't') {
          spanFor(item).append(this.decode(item.s));
          continue;
        }
        switch (item.c) {
          case M.kSpecialTab: {
            const tab = document.createElement('span');
            tab.className = 'jw-tab';
            tab.style.fontSize = `${item.h / 2}pt`;
            el.appendChild(tab);
            seg = this.segment(el);
            break;
          }
          case M.kSpecialLineBreak:
            spanFor(item).appendChild(document.createElement('br'));
            seg = this.segment(el);
            break;
          case M.kSpecialPageBreak: {
            const brk = document.createElement('span');
            brk.className = 'jw-page-break';
            brk.title = 'page break';
            el.appendChild(brk);
            seg = this.segment(el);
            break;
          }
          case M.kSpecialSoftHyphen:
            spanFor(item).append('\u00ad');
            break;
          case M.kSpecialNbsp:
            spanFor(item).append('\u00a0');
            break;
          case M.kSpecialPageNumber:
          case M.kSpecialTime:
          case M.kSpecialDate: {
            const field = document.createElement('span');
            field.className = 'jw-field';
            field.dataset.field = {8: 'page-number', 9: 'time', 10: 'date'}[item.c];
            field.textContent = {8: '#', 9: '[time]', 10: '[date]'}[item.c];
            spanFor(item).appendChild(field);
            break;
          }
          default:
            break;
        }
      }
      if (p.items.length === 0) {
        // An empty paragraph keeps the height of a line in its state.
        const empty = this.styledSpan(p.style || {a: 0, f: 0, h: 24});
        empty.dataset.empty = '1';
        empty.appendChild(document.createElement('br'));
        seg.appendChild(empty);
      }
      if (p.truncated) el.classList.add('jw-truncated');
      return el;
    }

    segment(parent) {
      const seg = document.createElement('span');
      seg.className = 'jw-seg';
      parent.appendChild(seg);
      return seg;
    }

    styledSpan(item) {
      const span = document.createElement('span');
      const a = item.a;
      const classes = ['jw-run'];
      if (M.has(a, M.kAttrBold)) classes.push('jw-b');
      if (M.has(a, M.kAttrItalic)) classes.push('jw-i');
      if (M.has(a, M.kAttrUnderline)) classes.push('jw-u');
      if (M.has(a, M.kAttrStrike)) classes.push('jw-s');
      const script = M.scriptOf(a);
      if (script !== 'normal') classes.push(script === 'super' ? 'jw-sup' : 'jw-sub');
      span.className = classes.join(' ');
      span.style.fontFamily = fontFamily(this.fontNames.get(item.f) || '');
      // Raised and lowered text is set smaller, as word processors print it.
      const size = Math.max(1, item.h) / 2 * (script === 'normal' ? 1 : 0.7);
      span.style.fontSize = `${size}pt`;
      span.dataset.font = String(item.f);
      return span;
    }
  }

  // Width in px of the start of a segment up to its first decimal point, or
  // of the whole segment when it has none.
  function widthToDecimal(seg, decimal) {
    const walker = document.createTreeWalker(seg, NodeFilter.SHOW_TEXT);
    const box = seg.getBoundingClientRect();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const i = node.data.indexOf(decimal);
      if (i >= 0) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i);
        const r = range.getBoundingClientRect();
        return r.left - box.left;
      }
    }
    return box.width;
  }

  // Sets the width of every tab of a paragraph element in the page. origin is
  // the x coordinate (viewport px) of tab position 0.
  function layoutTabs(el, origin) {
    const tabs = el.querySelectorAll(':scope > .jw-tab');
    if (!tabs.length) return;
    const stops = (el.tabStops || []).slice().sort((x, y) => x.pos - y.pos);
    for (const tab of tabs) {
      tab.style.width = '0px';
      tab.classList.remove('jw-leader-dot', 'jw-leader-line');
    }
    for (const tab of tabs) {
      const at = tab.getBoundingClientRect().left - origin;
      const atTwips = at * kTwipsPerPx;
      const stop = stops.find((s) => s.pos > atTwips + 0.5);
      const seg = tab.nextElementSibling;
      let target;
      let kind = JW_TAB_LEFT;
      let leader = JW_LEADER_NONE;
      if (stop) {
        target = stop.pos / kTwipsPerPx;
        kind = stop.type;
        leader = stop.leader;
      } else {
        target = (Math.floor(atTwips / kDefaultTabInterval) + 1) * kDefaultTabInterval /
            kTwipsPerPx;
      }
      let width = target - at;
      if (seg && kind !== JW_TAB_LEFT) {
        const w = seg.getBoundingClientRect().width;
        if (kind === JW_TAB_CENTER) width -= w / 2;
        if (kind === JW_TAB_RIGHT) width -= w;
        if (kind === JW_TAB_DECIMAL) width -= widthToDecimal(seg, '.');
      }
      width = Math.max(0, width);
      tab.style.width = `${width.toFixed(2)}px`;
      tab.dataset.stop = stop ? String(stop.pos) : '';
      tab.dataset.kind = M.kTabKindNames[kind] || 'left';
      if (leader === JW_LEADER_DOTS) tab.classList.add('jw-leader-dot');
      if (leader === JW_LEADER_LINE) tab.classList.add('jw-leader-line');
    }
  }

  root.JwLayout = {Renderer, layoutTabs, fontFamily, kTwipsPerPx};
})(typeof self !== 'undefined' ? self : globalThis);
