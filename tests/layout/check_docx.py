#!/usr/bin/python3
"""The DOCX's styles and font table as python3-docx reads them.

    check_docx.py A.docx [B.docx ...] --empty EMPTY.docx PARAGRAPHS

For each document: every paragraph refers to a paragraph style of
styles.xml, which holds its format (tab stops, indents, alignment); no
paragraph repeats those properties directly; the font table part is
related to the document and names every font of the runs with w:altName,
w:family and w:pitch. For EMPTY.docx: its document.xml is under 60 bytes a
paragraph.
"""
import argparse
import sys
import zipfile
import xml.etree.ElementTree as ET

import docx
from docx.oxml.ns import qn

FONT_TABLE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable"


def check(path):
    problems = []
    d = docx.Document(path)
    styles = {s.style_id: s for s in d.styles if s.type == docx.enum.style.WD_STYLE_TYPE.PARAGRAPH}
    used = set()
    for i, p in enumerate(d.paragraphs):
        pPr = p._p.pPr
        sid = pPr.pStyle.val if pPr is not None and pPr.pStyle is not None else None
        if sid is None or sid not in styles:
            problems.append("paragraph %d refers to no paragraph style (%r)" % (i + 1, sid))
            continue
        used.add(sid)
        for direct in ("w:tabs", "w:ind", "w:spacing", "w:jc"):
            if pPr.find(qn(direct)) is not None:
                problems.append("paragraph %d repeats %s" % (i + 1, direct))
    tabbed = [styles[s] for s in used if styles[s].paragraph_format.tab_stops]
    if not tabbed and "tabs" in path:
        problems.append("no paragraph style holds tab stops")
    rels = [r for r in d.part.rels.values() if r.reltype == FONT_TABLE]
    if not rels:
        problems.append("no font table part")
        return problems
    table = ET.fromstring(rels[0].target_part.blob)
    fonts = {}
    for f in table.findall(qn("w:font")):
        fonts[f.get(qn("w:name"))] = f
        for child in ("w:altName", "w:family", "w:pitch"):
            if f.find(qn(child)) is None:
                problems.append("font %r has no %s" % (f.get(qn("w:name")), child))
    for p in d.paragraphs:
        for r in p.runs:
            name = r.font.name
            if name and name not in fonts:
                problems.append("font %r of a run is not in the font table" % name)
    defaults = d.styles.element.find(qn("w:docDefaults"))
    print("%s: %d paragraphs, %d paragraph styles used, fonts %s" %
          (path, len(d.paragraphs), len(used),
           ", ".join("%s (%s, %s)" % (n, f.find(qn("w:altName")).get(qn("w:val")),
                                      f.find(qn("w:family")).get(qn("w:val")))
                     for n, f in fonts.items() if f.find(qn("w:altName")) is not None)))
    del defaults
    return problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("docs", nargs="+")
    p.add_argument("--empty", nargs=2)
    args = p.parse_args()
    problems = []
    for path in args.docs:
        problems += ["%s: %s" % (path, x) for x in check(path)]
    if args.empty:
        path, count = args.empty[0], int(args.empty[1])
        size = zipfile.ZipFile(path).getinfo("word/document.xml").file_size
        print("%s: document.xml %d bytes, %.1f a paragraph" % (path, size, size / count))
        if size / count >= 60:
            problems.append("%s: document.xml takes %.1f bytes a paragraph" % (path, size / count))
    for x in problems:
        print(x)
    print("check_docx: %s" % ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
