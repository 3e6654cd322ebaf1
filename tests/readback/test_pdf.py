"""PDF and page images read back with poppler-utils (pdftotext -layout and
-bbox, pdfinfo, pdffonts) and a small PNG decoder: positions on the page in
points, fonts embedded, pages and their numbers, the page and output limits,
and streaming over run documents that would be far too large to hold."""

import os
import pathlib
import re
import resource
import struct
import subprocess
import zlib

import pytest

# A document whose positions are known: 1-inch margins on Letter (612 x 792
# points), so the text area runs from x = 72 to x = 540.
LAYOUT = """@version 2
@font "Times New Roman"
@ruler 2 align=center
@ruler 3 tabs=right:4320
@ruler 4 tabs=decimal:4320
@ruler 5 align=right
First paragraph with a {b}boldface run{/b} and a plain run.
@use 2
Centered words here
@use 3
Name{tab}Right
@use 4
Total{tab}12.5
Sum{tab}1234.750
@use 5
Right aligned end
@use 1
Page {pagenum} first{page}Page {pagenum} second{page}Page {pagenum} third
"""

# Two lines for the pixel checks: the same letters, plain and bold, and a
# short right-aligned paragraph.
PIXELS = """@version 2
@font Arial
@ruler 2 align=right
{height 36}mmmm mmmm mmmm
{height 36}{b}mmmm mmmm mmmm{/b}
@use 2
{height 36}end
"""

WORD = re.compile(
    r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>')


def run(*command, **kw):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, **kw)


def words(pdf, page=None):
    """(text, xMin, yMin, xMax, yMax) of every word, in reading order."""
    pages = ["-f", str(page), "-l", str(page)] if page else []
    out = run("pdftotext", "-bbox", *pages, pdf, "-").stdout
    return [(m[4], float(m[0]), float(m[1]), float(m[2]), float(m[3]))
            for m in WORD.findall(out)]


def word(pdf, text):
    found = [w for w in words(pdf) if w[0] == text]
    assert found, f"{text!r} not in the PDF"
    return found[0]


def info(pdf):
    out = run("pdfinfo", pdf).stdout
    return dict(line.split(":", 1) for line in out.splitlines() if ":" in line)


def page_text(pdf, page):
    return run("pdftotext", "-layout", "-f", str(page), "-l", str(page), pdf, "-").stdout


@pytest.fixture(scope="module")
def layout_doc(make_doc):
    return make_doc(LAYOUT, "layout")


@pytest.fixture(scope="module")
def layout_pdf(layout_doc, convert, tmp_path_factory):
    return convert(layout_doc, "pdf", tmp_path_factory.mktemp("pdf") / "layout.pdf")


def test_text_comes_back_in_order(layout_pdf):
    text = run("pdftotext", "-layout", layout_pdf, "-").stdout
    expected = ["First paragraph with a boldface run and a plain run.", "Centered words here",
                "Name", "Right", "Total", "12.5", "Sum", "1234.750", "Right aligned end",
                "Page 1 first", "Page 2 second", "Page 3 third"]
    at = 0
    for piece in expected:
        found = text.find(piece, at)
        assert found >= 0, f"{piece!r} missing or out of order in:\n{text}"
        at = found + len(piece)


def test_right_tab_ends_its_text_at_the_stop(layout_pdf):
    # A right stop at 4320 twips (3 in) from the left margin (1 in).
    assert word(layout_pdf, "Right")[3] == pytest.approx(72 + 216, abs=1)
    # A left-aligned paragraph starts at the margin.
    assert word(layout_pdf, "Name")[1] == pytest.approx(72, abs=1)


def test_centered_paragraph_is_centered(layout_pdf):
    line = [w for w in words(layout_pdf) if w[0] in ("Centered", "words", "here")]
    assert len(line) == 3
    middle = (min(w[1] for w in line) + max(w[3] for w in line)) / 2
    assert middle == pytest.approx(306, abs=1)


def test_right_aligned_paragraph_ends_at_the_margin(layout_pdf):
    assert word(layout_pdf, "end")[3] == pytest.approx(540, abs=1)


def test_decimal_stops_align_the_decimal_points(layout_pdf):
    a, b = word(layout_pdf, "12.5"), word(layout_pdf, "1234.750")
    # The figures of the font are all one width: the two numbers differ by
    # four of them, which gives the width of a figure and of the point.
    digit = ((b[3] - b[1]) - (a[3] - a[1])) / 4
    point = (a[3] - a[1]) - 3 * digit
    assert digit > 1 and point > 0
    point_a = a[1] + 2 * digit  # the left edge of the point of "12.5"
    point_b = b[1] + 4 * digit
    assert point_a == pytest.approx(point_b, abs=1)
    # ... at the stop, 3 inches from the margin (the point centred on it).
    assert point_a + point / 2 == pytest.approx(72 + 216, abs=1.5)


def test_fonts_bold_face_and_every_font_embedded(layout_pdf):
    out = run("pdffonts", layout_pdf).stdout.splitlines()[2:]
    assert out, "no fonts"
    names = [line.split()[0] for line in out]
    assert any("Bold" in n for n in names), names
    assert any("Bold" not in n for n in names), names
    for line in out:
        fields = line.split()
        # name, type (one or two words), encoding, emb, sub, uni, object, generation
        assert fields[-5] == "yes", f"not embedded: {line}"
        assert fields[-4] == "yes", f"not subset: {line}"


def test_page_breaks_give_pages_and_page_numbers_count_up(layout_pdf):
    assert int(info(layout_pdf)["Pages"]) == 3
    for page, word_ in ((1, "first"), (2, "second"), (3, "third")):
        text = page_text(layout_pdf, page)
        assert re.search(rf"Page {page} {word_}", text), text
    # After a page break the text starts at the top margin again.
    top = words(layout_pdf, 2)[0]
    assert top[2] == pytest.approx(72, abs=2)


def test_metadata_dates_and_fields_reproducible(make_doc, jwconv, tmp_path):
    doc = make_doc("Printed on {date} at {time}, page {pagenum}.\n", "report")
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", TZ="America/New_York")
    outputs = []
    for n in (1, 2):
        pdf = tmp_path / f"report{n}.pdf"
        r = run(jwconv, doc, "-o", pdf, env=env)
        assert r.returncode == 0, r.stderr
        outputs.append(pdf.read_bytes())
    assert outputs[0] == outputs[1], "the same document twice gave different PDFs"
    pdf = tmp_path / "report1.pdf"
    meta = info(pdf)
    assert meta["Title"].strip() == doc.stem
    assert meta["Creator"].strip() == "jwconv"
    # 1700000000 is 2023-11-14 22:13:20 UTC.
    d = run("pdfinfo", "-isodates", pdf).stdout
    assert "2023-11-14T22:13:20" in d, d
    assert "Printed on 2023-11-14 at 22:13, page 1." in page_text(pdf, 1)


@pytest.mark.parametrize("size,width,height", [("letter", 612, 792), ("a4", 595.28, 841.89)])
def test_page_size(layout_doc, jwconv, tmp_path, size, width, height):
    pdf = tmp_path / "sized.pdf"
    assert run(jwconv, "--page-size", size, layout_doc, "-o", pdf).returncode == 0
    m = re.search(r"([\d.]+) x ([\d.]+) pts", info(pdf)["Page size"])
    assert float(m[1]) == pytest.approx(width, abs=0.1)
    assert float(m[2]) == pytest.approx(height, abs=0.1)
    # The text area keeps its margins: the centred line at the middle.
    line = [w for w in words(pdf) if w[0] in ("Centered", "here")]
    assert (line[0][1] + line[1][3]) / 2 == pytest.approx(width / 2, abs=1)


def test_pages_choose_a_range_with_the_real_page_numbers(layout_doc, jwconv, tmp_path):
    pdf = tmp_path / "range.pdf"
    assert run(jwconv, "--pages", "2-3", layout_doc, "-o", pdf).returncode == 0
    assert int(info(pdf)["Pages"]) == 2
    assert "Page 2 second" in page_text(pdf, 1)
    assert "Page 3 third" in page_text(pdf, 2)
    r = run(jwconv, "--pages", "7-9", layout_doc, "-o", pdf)
    assert r.returncode == 1 and "chooses no page" in r.stderr


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".part"))


@pytest.mark.parametrize("fmt", ["pdf", "png"])
def test_page_limit_ends_the_document_and_leaves_no_file(layout_doc, jwconv, tmp_path, fmt):
    out = tmp_path / f"limited.{fmt}"
    r = run(jwconv, "--max-pages", "2", layout_doc, "-o", out)
    assert r.returncode == 1
    assert "runs to more than 2 pages" in r.stderr and "--max-pages" in r.stderr, r.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == [], "a file was left"
    # Three pages are allowed by a limit of three.
    assert run(jwconv, "--max-pages", "3", layout_doc, "-o", out).returncode == 0


@pytest.mark.parametrize("fmt", ["pdf", "png"])
def test_output_limit_leaves_no_file(make_doc, jwconv, tmp_path, fmt):
    doc = make_doc("@blocks text=4096\n" + "word " * 20000 + "\n", "wordy")
    r = run(jwconv, "--max-output", "1000", "--to", fmt, doc, "-o", tmp_path / f"out.{fmt}")
    assert r.returncode == 1 and "output limit" in r.stderr, r.stderr
    assert list(tmp_path.iterdir()) == []


# --- page images ---------------------------------------------------------------


def read_png(data):
    """(width, height, rows of (r, g, b) bytes) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line[i] for i in range(stride) if i % channels < 3))
        previous = line
    return width, height, rows


def ink(rows, y0, y1, x0=0, x1=None):
    """How dark the region is: the sum of 255 - grey over its pixels."""
    total = 0
    for row in rows[y0:y1]:
        grey = row[x0 * 3:(x1 * 3 if x1 else None)]
        total += sum(255 - v for v in grey)
    return total


def bands(rows):
    """(first, last + 1) of each run of rows with ink."""
    result, start = [], None
    for y, row in enumerate(rows):
        dark = min(row) < 128
        if dark and start is None:
            start = y
        elif not dark and start is not None:
            result.append((start, y))
            start = None
    return result


def test_png_pages_are_files_beside_the_output(layout_doc, jwconv, tmp_path):
    r = run(jwconv, layout_doc, "-o", tmp_path / "pages.png")
    assert r.returncode == 0, r.stderr
    names = sorted(p.name for p in tmp_path.iterdir())
    assert names == ["pages-1.png", "pages-2.png", "pages-3.png"], names
    w, h, _ = read_png((tmp_path / "pages-1.png").read_bytes())
    assert (w, h) == (816, 1056)  # Letter at 96 dpi
    # --dpi and --pages, into a folder with -O.
    r = run(jwconv, "--to", "png", "--dpi", "48", "--pages", "2-", layout_doc, "-O",
            tmp_path / "folder")
    assert r.returncode == 0, r.stderr
    stem = layout_doc.stem
    assert sorted(p.name for p in (tmp_path / "folder").iterdir()) == [
        f"{stem}-2.png", f"{stem}-3.png"]
    w, h, _ = read_png((tmp_path / "folder" / f"{stem}-2.png").read_bytes())
    assert (w, h) == (408, 528)


def test_png_to_standard_output_is_the_first_chosen_page(layout_doc, jwconv):
    one = subprocess.run([str(jwconv), "--to", "png", "--pages", "3", str(layout_doc)],
                         capture_output=True, check=True).stdout
    assert one.startswith(b"\x89PNG") and one.count(b"IEND") == 1
    first = subprocess.run([str(jwconv), "--to", "png", str(layout_doc)], capture_output=True,
                           check=True).stdout
    assert first != one


def test_png_pixels_bold_darker_and_right_alignment(make_doc, jwconv, tmp_path):
    doc = make_doc(PIXELS, "pixels")
    r = run(jwconv, doc, "-o", tmp_path / "px.png")
    assert r.returncode == 0, r.stderr
    w, h, rows = read_png((tmp_path / "px-1.png").read_bytes())
    lines = bands(rows)
    assert len(lines) == 3, lines
    plain, bold, right = lines
    assert ink(rows, *bold) > 1.2 * ink(rows, *plain)
    # The right-aligned word: no ink left of where the PDF says it starts
    # (the same layout drawn at 96 dpi), and its ink ends at the margin.
    pdf = tmp_path / "px.pdf"
    assert run(jwconv, doc, "-o", pdf).returncode == 0
    start = word(pdf, "end")[1] * 96 / 72
    assert ink(rows, right[0], right[1], 0, int(start) - 1) == 0
    assert ink(rows, right[0], right[1], int(start), w) > 0
    assert ink(rows, right[0], right[1], w - 96 + 2, w) == 0


# --- streaming --------------------------------------------------------------------


def peak_kib(command):
    """Runs command, returns (result, its peak resident memory in KiB)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *map(str, command)],
                            capture_output=True, text=True)
    lines = result.stderr.strip().splitlines()
    return result, int(lines[-1])


def sanitized(jwconv):
    # Address sanitizer's shadow memory makes any figure meaningless.
    return b"__asan_init" in pathlib.Path(jwconv).read_bytes()


@pytest.mark.skipif(not pathlib.Path("/usr/bin/time").exists(), reason="no /usr/bin/time")
def test_run_documents_stay_within_the_memory_bound(jwconv, jwmake, tmp_path):
    # One run of 200,000 paragraph ends, and one paragraph of 3 MB.
    paragraphs = tmp_path / "paragraphs.jwm"
    paragraphs.write_text("@blocks text=4096\n" + "\n" * 200000)
    long = tmp_path / "long.jwm"
    long.write_text("@blocks text=4096\n" + "lorem ipsum dolor sit amet " * 110000 + "\n")
    for source in (paragraphs, long):
        assert run(jwmake, source, "-o", source.with_suffix(".jw")).returncode == 0
    limit = 128 * 1024
    for name, pages in (("paragraphs", 4000), ("long", 600)):
        doc = tmp_path / f"{name}.jw"
        pdf = tmp_path / f"{name}.pdf"
        # The limit given: the default one also bounds a file's pages by its
        # size (1,850 bytes of runs here).
        result, peak = peak_kib([jwconv, "--max-pages", "10000", doc, "-o", pdf])
        assert result.returncode == 0, result.stderr
        assert int(info(pdf)["Pages"]) > pages
        if not sanitized(jwconv):
            assert peak < limit, f"{name}: peak {peak} KiB"
        # Past the page limit: the error, and no file.
        result, peak = peak_kib([jwconv, "--max-pages", "100", doc, "-o", tmp_path / "x.pdf"])
        assert result.returncode == 1 and "more than 100 pages" in result.stderr
        assert not (tmp_path / "x.pdf").exists()


def test_parallel_batch_gives_the_pages_of_one_at_a_time(make_doc, jwconv, tmp_path):
    # Documents of many fonts, sizes and attributes converted side by side
    # (-j): the paged writers take turns (Cairo 1.16 is not safe with fonts
    # used from several threads at once); every output is whole and the same
    # as the document converted alone.
    runs = "".join(f"{{font {i % 3}}}{{height {16 + 2 * (i % 8)}}}{{b}}bold{{/b}} {{i}}it{{/i}} "
                   f"plain{{sup}}{i}{{/sup}}" + ("\n" if i % 20 == 19 else " ")
                   for i in range(1500))
    doc = make_doc('@font "Times New Roman"\n@font Courier\n@font Arial\n'
                   "@blocks text=4096 codes=256\n" + runs + "\n", "fonts")
    inputs = []
    for n in range(4):
        copy = tmp_path / f"copy{n}.jw"
        copy.write_bytes(doc.read_bytes())
        inputs.append(copy)
    r = run(jwconv, "--to", "pdf", "-j", "4", "-O", tmp_path / "out", *inputs, timeout=240)
    assert r.returncode == 0, r.stderr
    alone = tmp_path / "alone.pdf"
    assert run(jwconv, doc, "-o", alone).returncode == 0
    want = run("pdftotext", "-layout", alone, "-").stdout
    assert "plain1499" in want
    for n in range(4):
        got = run("pdftotext", "-layout", tmp_path / "out" / f"copy{n}.pdf", "-").stdout
        assert got == want, f"copy{n} differs"
