// Builds the page's paragraphs from the core's records and lays out their
// tabs.
//
// A paragraph comes from the worker as the core's JSON records of it
// (docs/json.md): `format` its paragraph record, `items` its span and content
// records in order. Units (docs/readings.md): indents, tab positions and
// paragraph spacing are twips, 1440 to the inch; at 96 CSS pixels to the inch
// a twip is 1/15 px. Heights are half points. Line spacing is in 240ths of a
// line.
//
// Tab positions are measured from the left edge of the text column, the same
// origin as the indents. CSS tab sizes cannot express explicit stops, so each
// tab is an inline block whose width is set after the paragraph is in the
// page: left to right, each tab is measured where it stands and widened to
// reach its stop, with the text up to the next tab aligned to the stop's kind.
'use strict';

(function(root) {
  const kTwipsPerPx = 15;
  const kDefaultTabInterval = 720;  // beyond the reported stops: every half inch
  const kNormalLine = 1.15;         // CSS line height of single spacing
  const kFieldText = {'page-number': '#', 'time': '[time]', 'date': '[date]'};
  const kNoSpan = {font: 0, fontName: null, height: 24, bold: false, italic: false,
    underline: false, strike: false, position: 'normal'};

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
    // The element of one paragraph; index is its number in the document.
    paragraph(p, index) {
      const el = document.createElement('div');
      el.className = 'jw-para';
      el.dataset.para = String(index);
      const f = p.format;
      el.dataset.align = f.alignment;
      el.style.textAlign = f.alignment;
      el.style.marginLeft = px(f.leftIndent);
      el.style.marginRight = px(f.rightIndent);
      el.style.textIndent = px(f.firstIndent - f.leftIndent);
      el.style.marginTop = px(Math.max(0, f.spaceBefore));
      el.style.marginBottom = px(Math.max(0, f.spaceAfter));
      el.style.lineHeight = String(kNormalLine * Math.max(0.5, Math.min(f.lineSpacing / 240, 4)));
      el.tabStops = f.tabs.slice();
      let seg = this.segment(el);
      let style = kNoSpan;
      let span = null;
      const current = () => {
        if (span && span.parentNode === seg) return span;
        span = this.styledSpan(style);
        seg.appendChild(span);
        return span;
      };
      for (const item of p.items) {
        switch (item.type) {
          case 'span':
            style = item;
            span = null;
            break;
          case 'text':
            current().append(item.text);
            break;
          case 'tab': {
            const tab = document.createElement('span');
            tab.className = 'jw-tab';
            tab.style.fontSize = `${style.height / 2}pt`;
            el.appendChild(tab);
            seg = this.segment(el);
            break;
          }
          case 'line-break':
            current().appendChild(document.createElement('br'));
            seg = this.segment(el);
            break;
          case 'page-break': {
            const brk = document.createElement('span');
            brk.className = 'jw-page-break';
            brk.title = 'page break';
            el.appendChild(brk);
            seg = this.segment(el);
            break;
          }
          case 'field': {
            const field = document.createElement('span');
            field.className = 'jw-field';
            field.dataset.field = item.field;
            field.textContent = kFieldText[item.field] || '';
            current().appendChild(field);
            break;
          }
          default:
            break;
        }
      }
      if (p.items.length === 0) {
        // An empty paragraph keeps the height of a line.
        const empty = this.styledSpan(kNoSpan);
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

    styledSpan(s) {
      const span = document.createElement('span');
      const classes = ['jw-run'];
      if (s.bold) classes.push('jw-b');
      if (s.italic) classes.push('jw-i');
      if (s.underline) classes.push('jw-u');
      if (s.strike) classes.push('jw-s');
      if (s.position !== 'normal') classes.push(s.position === 'super' ? 'jw-sup' : 'jw-sub');
      span.className = classes.join(' ');
      span.style.fontFamily = fontFamily(s.fontName || '');
      // Raised and lowered text is set smaller, as word processors print it.
      const size = Math.max(1, s.height) / 2 * (s.position === 'normal' ? 1 : 0.7);
      span.style.fontSize = `${size}pt`;
      span.dataset.font = String(s.font);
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
    const stops = (el.tabStops || []).slice().sort((x, y) => x.position - y.position);
    for (const tab of tabs) {
      tab.style.width = '0px';
      tab.classList.remove('jw-leader-dot', 'jw-leader-line');
    }
    for (const tab of tabs) {
      const at = tab.getBoundingClientRect().left - origin;
      const atTwips = at * kTwipsPerPx;
      const stop = stops.find((s) => s.position > atTwips + 0.5);
      const seg = tab.nextElementSibling;
      let target;
      let kind = 'left';
      let leader = '';
      if (stop) {
        target = stop.position / kTwipsPerPx;
        kind = stop.kind;
        leader = stop.leader;
      } else {
        target = (Math.floor(atTwips / kDefaultTabInterval) + 1) * kDefaultTabInterval /
            kTwipsPerPx;
      }
      let width = target - at;
      if (seg && kind !== 'left') {
        const w = seg.getBoundingClientRect().width;
        if (kind === 'center') width -= w / 2;
        if (kind === 'right') width -= w;
        if (kind === 'decimal') width -= widthToDecimal(seg, '.');
      }
      width = Math.max(0, width);
      tab.style.width = `${width.toFixed(2)}px`;
      tab.dataset.stop = stop ? String(stop.position) : '';
      tab.dataset.kind = kind;
      if (leader === '.') tab.classList.add('jw-leader-dot');
      if (leader === '_') tab.classList.add('jw-leader-line');
    }
  }

  root.JwLayout = {Renderer, layoutTabs, fontFamily, kTwipsPerPx};
})(typeof self !== 'undefined' ? self : globalThis);
