#!/usr/bin/python3
"""Compares the word boxes of two PDFs of the same document (pdftotext -bbox).

    compare.py OURS.pdf THEIRS.pdf [--pages] [--tolerance PT] [--label NAME]

Words are matched in reading order (difflib over their texts, after leaders
and lone punctuation are left out: a leader is drawn as dots by one and as
characters by another). For every matched word it checks that it is on the
same line as in OURS (the lines of each PDF are numbered from the first page
on; with --pages the page must be the same too) and that its left edge is
within the tolerance (default 2 pt). Prints one line per difference and a
summary line with the largest horizontal difference; exit status 1 when a
word is on another line or page, or further off than the tolerance, or when
fewer than 95% of the words could be matched.
"""
import argparse
import difflib
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/1999/xhtml}"
LEADER = re.compile(r"^[._\u2026\s]*$")


class Word:
    __slots__ = ("text", "page", "x0", "x1", "y0", "y1", "line", "order")

    def __init__(self, text, page, x0, y0, x1, y1):
        self.text, self.page = text, page
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1
        self.line = -1


def words_of(pdf):
    xml = subprocess.run(["pdftotext", "-bbox", pdf, "-"], check=True, capture_output=True).stdout
    root = ET.fromstring(xml)
    out = []
    for page_number, page in enumerate(root.iter(NS + "page"), start=1):
        page_words = []
        for w in page.iter(NS + "word"):
            text = (w.text or "").strip()
            x0, x1 = float(w.get("xMin")), float(w.get("xMax"))
            y0, y1 = float(w.get("yMin")), float(w.get("yMax"))
            # Words that a leader drawn as characters glues together
            # ("Right....12.50____Total"): the first keeps the box's left
            # edge, the last its right edge, those between neither.
            parts = [p for p in re.split(r"[._\u2026]{2,}", text) if p and not LEADER.match(p)]
            for k, part in enumerate(parts):
                word = Word(part, page_number, x0, y0, x1, y1)
                word.order = len(page_words)
                if len(parts) > 1:
                    word.x0 = x0 if k == 0 else None
                    word.x1 = x1 if k == len(parts) - 1 else None
                page_words.append(word)
        out.append(page_words)
    # Lines: words whose vertical middles are within a third of their height
    # are on one line; lines numbered through the document.
    line = -1
    result = []
    for page_words in out:
        rows = []
        for w in sorted(page_words, key=lambda w: (w.y0 + w.y1) / 2):
            mid = (w.y0 + w.y1) / 2
            if rows and abs(rows[-1][0] - mid) <= max(2.0, (w.y1 - w.y0) / 3):
                rows[-1][1].append(w)
            else:
                rows.append([mid, [w]])
        for _, row in rows:
            line += 1
            for w in sorted(row, key=lambda w: w.order):
                w.line = line
                result.append(w)
    return result


def trimmed(text):
    """What a word is matched by: glued leaders and edges of punctuation off."""
    return text.strip(".,;:_")


def compare(ours, theirs, pages, tolerance):
    a = [trimmed(w.text) for w in ours]
    b = [trimmed(w.text) for w in theirs]
    matcher = difflib.SequenceMatcher(a=a, b=b, autojunk=False)
    pairs = []
    for block in matcher.get_matching_blocks():
        for k in range(block.size):
            pairs.append((ours[block.a + k], theirs[block.b + k]))
    problems = []
    # Lines are compared by how they map: every line of ours onto one line
    # of theirs, in order, and no two of ours onto the same one.
    mapping = {}
    used = {}
    worst = 0.0
    for o, t in pairs:
        if t.x0 is not None:
            dx = t.x0 - o.x0
        elif t.x1 is not None:
            dx = t.x1 - o.x1  # the last of glued words: by its right edge
        else:
            dx = 0.0  # a word between leaders: its line only
        worst = max(worst, abs(dx))
        if abs(dx) > tolerance:
            problems.append("word %r (line %d, page %d): %+.2f pt" % (o.text, o.line + 1, o.page, dx))
        if pages and o.page != t.page:
            problems.append("word %r: page %d against %d" % (o.text, t.page, o.page))
        if o.line in mapping and mapping[o.line] != t.line:
            problems.append("word %r: on another line than the words before it on line %d"
                            % (o.text, o.line + 1))
        elif o.line not in mapping:
            if t.line in used:
                problems.append("word %r: line %d runs on into the line of line %d"
                                % (o.text, o.line + 1, used[t.line] + 1))
            mapping[o.line] = t.line
            used[t.line] = o.line
    matched = len(pairs)
    share = matched / max(1, len(ours))
    if share < 0.95 or matched < len(theirs) * 0.95:
        problems.append("only %d of %d words (theirs: %d) matched" % (matched, len(ours),
                                                                      len(theirs)))
    return problems, worst, matched


def main():
    p = argparse.ArgumentParser()
    p.add_argument("ours")
    p.add_argument("theirs")
    p.add_argument("--pages", action="store_true")
    p.add_argument("--tolerance", type=float, default=2.0)
    p.add_argument("--label", default="")
    args = p.parse_args()
    ours = words_of(args.ours)
    theirs = words_of(args.theirs)
    problems, worst, matched = compare(ours, theirs, args.pages, args.tolerance)
    label = args.label or args.theirs
    for line in problems[:40]:
        print("%s: %s" % (label, line))
    if len(problems) > 40:
        print("%s: ... %d more" % (label, len(problems) - 40))
    print("%s: %d words, largest horizontal difference %.2f pt, %s"
          % (label, matched, worst, "FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
