#!/usr/bin/python3
"""The core's font metrics (host/core/font_metrics_data.cpp), from the faces
of the font table as Debian ships them (fonts-liberation2).

For each face: the advance width of every character that a document can
bring (the printable characters of the single-byte code pages the reader
decodes) that the face has a glyph for, in font units, and the face's pair
kerning between those characters: the GPOS 'kern' feature of the Latin
script, as the shaper applies it (in a lookup, the first subtable whose
coverage the pair meets decides; the lookups add up), between characters
of one script (text of two scripts is shaped in runs of one). The faces have no
default ligatures (their GSUB has none on by default), so a word's width is
its advances plus its pairs' kerning.

  gen_font_metrics.py            prints the source
  gen_font_metrics.py -o FILE    writes it
  gen_font_metrics.py --check FILE
                                 exits 0 when FILE is what the installed fonts
                                 make, 1 when it differs, 77 when the fonts are
                                 missing or of another version than FILE's

Needs python3-fonttools and fonts-liberation2.
"""

import argparse
import codecs
import os
import re
import sys
import unicodedata

from fontTools.ttLib import TTFont

FONT_DIR = "/usr/share/fonts/truetype/liberation2"
FAMILIES = [("Liberation Serif", "LiberationSerif"), ("Liberation Sans", "LiberationSans"),
            ("Liberation Mono", "LiberationMono")]
STYLES = ["Regular", "Bold", "Italic", "BoldItalic"]  # the order of (bold, italic): 00 10 01 11

# The code pages the reader decodes (host/core/encoding.cpp), by Python's
# names for them.
CODE_PAGES = ("cp1250 cp1251 cp1252 cp1253 cp1254 cp1255 cp1256 cp1257 cp1258 cp437 cp737 "
              "cp775 cp850 cp852 cp855 cp857 cp860 cp861 cp862 cp863 cp864 cp865 cp866 cp869 "
              "cp874 latin_1 iso8859_2 iso8859_3 iso8859_4 iso8859_5 iso8859_6 iso8859_7 "
              "iso8859_8 iso8859_9 iso8859_10 iso8859_13 iso8859_14 iso8859_15 iso8859_16 "
              "koi8_r koi8_u mac_roman mac_cyrillic tis_620").split()

# Shown as nothing by the shapers of the PDF and of browsers (a soft hyphen
# is drawn only where a line breaks at it).
ZERO_WIDTH = {0x00AD}


def repertoire():
    chars = set(range(0x20, 0x7F)) | set(range(0xA0, 0x100))
    for name in CODE_PAGES:
        for b in range(0x20, 0x100):
            try:
                c = bytes([b]).decode(name)
            except UnicodeDecodeError:
                continue
            cp = ord(c)
            if cp >= 0x20 and not 0x7F <= cp < 0xA0 and not 0xD800 <= cp < 0xE000:
                chars.add(cp)
    return sorted(chars)


def script(cp):
    """The script of a letter by its name's first word (LATIN, GREEK,
    CYRILLIC, ...); None for characters of every script (digits,
    punctuation, symbols), which go with the text around them."""
    if not unicodedata.category(chr(cp)).startswith("L"):
        return None
    return unicodedata.name(chr(cp), "").split(" ")[0] or None


def version(font):
    return str(font["name"].getDebugName(5)).strip()


def value_x(record):
    if record is None:
        return 0
    return getattr(record, "XAdvance", 0) or 0


def subtables(lookup):
    for st in lookup.SubTable:
        if lookup.LookupType == 9:
            if st.ExtensionLookupType != 2:
                continue
            yield st.ExtSubTable
        elif lookup.LookupType == 2:
            yield st


def kern_lookups(font):
    """The indices of the lookups of the 'kern' feature for Latin text (its
    default language system), else the default script's."""
    gpos = font["GPOS"].table if "GPOS" in font else None
    if gpos is None:
        return None, []
    scripts = {s.ScriptTag: s.Script for s in gpos.ScriptList.ScriptRecord}
    script = scripts.get("latn") or scripts.get("DFLT")
    if script is None or script.DefaultLangSys is None:
        return gpos, []
    lookups = set()
    for fi in script.DefaultLangSys.FeatureIndex:
        rec = gpos.FeatureList.FeatureRecord[fi]
        if rec.FeatureTag == "kern":
            lookups.update(rec.Feature.LookupListIndex)
    return gpos, sorted(lookups)


def pair_value(st, g1, g2):
    """(matched, x advance adjustment) of a pair positioning subtable for
    glyphs g1, g2."""
    cov = st.Coverage.glyphs
    if g1 not in cov:
        return False, 0
    if st.Format == 1:
        pairset = st.PairSet[cov.index(g1)]
        for rec in pairset.PairValueRecord:
            if rec.SecondGlyph == g2:
                return True, value_x(rec.Value1)
        return False, 0
    c1 = st.ClassDef1.classDefs.get(g1, 0) if st.ClassDef1 else 0
    c2 = st.ClassDef2.classDefs.get(g2, 0) if st.ClassDef2 else 0
    return True, value_x(st.Class1Record[c1].Class2Record[c2].Value1)


def kerning(font, glyph_of):
    gpos, lookups = kern_lookups(font)
    pairs = {}
    if not lookups:
        return pairs
    glyphs = set(glyph_of.values())
    for li in lookups:
        lookup = gpos.LookupList.Lookup[li]
        for st in subtables(lookup):
            cov = st.Coverage.glyphs
            if st.Format == 1:
                cov_index = {g: i for i, g in enumerate(cov)}
                for g1 in glyphs:
                    if g1 not in cov_index:
                        continue
                    for rec in st.PairSet[cov_index[g1]].PairValueRecord:
                        if rec.SecondGlyph in glyphs:
                            key = (g1, rec.SecondGlyph)
                            pairs.setdefault((li, key), value_x(rec.Value1))
            else:
                covered = set(cov)
                for g1 in glyphs:
                    if g1 not in covered:
                        continue
                    c1 = st.ClassDef1.classDefs.get(g1, 0) if st.ClassDef1 else 0
                    row = st.Class1Record[c1].Class2Record
                    for g2 in glyphs:
                        c2 = st.ClassDef2.classDefs.get(g2, 0) if st.ClassDef2 else 0
                        pairs.setdefault((li, (g1, g2)), value_x(row[c2].Value1))
    total = {}
    for (li, key), v in pairs.items():
        total[key] = total.get(key, 0) + v
    return total


def face_data(path, chars):
    font = TTFont(path, lazy=True)
    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    glyph_of = {cp: cmap[cp] for cp in chars if cp in cmap}
    widths = []
    for cp in chars:
        if cp in ZERO_WIDTH or cp not in glyph_of:
            widths.append(0 if cp in ZERO_WIDTH else -1)
        else:
            widths.append(hmtx[glyph_of[cp]][0])
    index = {cp: i for i, cp in enumerate(chars)}
    by_glyph = {}
    for cp, g in glyph_of.items():
        if cp not in ZERO_WIDTH:
            by_glyph.setdefault(g, []).append(index[cp])
    kerns = []
    for (g1, g2), v in kerning(font, glyph_of).items():
        if v == 0:
            continue
        for i1 in by_glyph.get(g1, []):
            for i2 in by_glyph.get(g2, []):
                # Letters of two scripts are shaped apart: no pair between them.
                s1, s2 = script(chars[i1]), script(chars[i2])
                if s1 and s2 and s1 != s2:
                    continue
                kerns.append((i1, i2, v))
    kerns.sort()
    return {"upem": font["head"].unitsPerEm, "version": version(font), "widths": widths,
            "kerns": kerns, "mono": font["post"].isFixedPitch != 0}


def wrap(items, indent="    ", width=100):
    lines, line = [], indent
    for item in items:
        piece = item + ","
        if len(line) + len(piece) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += piece + " "
    if line.strip():
        lines.append(line.rstrip())
    return "\n".join(lines)


def generate():
    chars = repertoire()
    faces = []
    for family, stem in FAMILIES:
        for style in STYLES:
            faces.append((family, style, face_data(os.path.join(FONT_DIR, f"{stem}-{style}.ttf"), chars)))
    versions = sorted({d["version"] for _, _, d in faces})
    out = []
    out.append("// Generated by scripts/gen_font_metrics.py from fonts-liberation2's faces")
    out.append(f"// ({', '.join(versions)}); do not edit. The advance widths and pair kerning")
    out.append("// of the font table's faces, in font units (font_metrics.h).")
    out.append(f"// fonts: {', '.join(versions)}")
    out.append('#include "core/font_metrics.h"')
    out.append("")
    out.append("// clang-format off")
    out.append("namespace jwhost::font_metrics {")
    out.append("")
    out.append(f"extern const size_t kCharCount = {len(chars)};")
    out.append("extern const uint32_t kChars[] = {")
    out.append(wrap([f"0x{c:04X}" for c in chars]))
    out.append("};")
    for n, (family, style, d) in enumerate(faces):
        out.append("")
        out.append(f"// {family} {style}: widths (-1: no glyph), then kerning pairs")
        out.append(f"const int16_t kWidths{n}[] = {{")
        out.append(wrap([str(w) for w in d["widths"]]))
        out.append("};")
        if d["kerns"]:
            out.append(f"const Kern kKerns{n}[] = {{")
            out.append(wrap([f"{{{a}, {b}, {v}}}" for a, b, v in d["kerns"]]))
            out.append("};")
    out.append("")
    out.append("extern const Face kFaces[kFaceCount] = {")
    for n, (family, style, d) in enumerate(faces):
        kerns = f"kKerns{n}, sizeof kKerns{n} / sizeof kKerns{n}[0]" if d["kerns"] else "nullptr, 0"
        out.append(f"    {{\"{family}\", {d['upem']}, {'true' if d['mono'] else 'false'}, kWidths{n}, {kerns}}},  // {style}")
    out.append("};")
    out.append("")
    out.append("}  // namespace jwhost::font_metrics")
    out.append("// clang-format on")
    text = "\n".join(out) + "\n"
    return text, versions, len(chars)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("-o", "--output")
    ap.add_argument("--check")
    args = ap.parse_args()
    if args.check:
        try:
            committed = open(args.check, encoding="utf-8").read()
        except OSError as e:
            print(f"gen_font_metrics: {e}")
            return 1
        m = re.search(r"^// fonts: (.*)$", committed, re.M)
        missing = [s for f, s in FAMILIES for st in STYLES
                   if not os.path.exists(os.path.join(FONT_DIR, f"{s}-{st}.ttf"))]
        if missing:
            print(f"gen_font_metrics: skipped: the faces are not installed in {FONT_DIR}")
            return 77
        text, versions, _ = generate()
        installed = ", ".join(versions)
        if not m or m.group(1) != installed:
            print(f"gen_font_metrics: skipped: the table was made from fonts {m.group(1) if m else '?'}, "
                  f"the installed ones are {installed}")
            return 77
        if text != committed:
            print(f"gen_font_metrics: {args.check} is not what the installed fonts make; "
                  f"scripts/gen_font_metrics.py -o {args.check} remakes it")
            return 1
        print(f"gen_font_metrics: {args.check} is what fonts {installed} make")
        return 0
    text, _, _ = generate()
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
