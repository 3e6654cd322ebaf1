"""The DOCX writer's output read back by LibreOffice and python-docx, and
the run documents in DOCX: the output limit, bounded memory, nothing left
behind."""

import os
import re
import resource
import subprocess

import docx
from docx.enum.style import WD_STYLE_TYPE
from docx.enum.text import WD_TAB_ALIGNMENT, WD_TAB_LEADER
from docx.shared import Twips

import zipped_outputs as z


def test_libreoffice_reads_the_same_text():
    expected = z.comparable_lines((z.sample() / "sample.txt").read_text(encoding="utf-8"))
    assert z.comparable_lines(z.libreoffice("txt")["docx"]) == expected


def test_libreoffice_reads_the_bold_run_and_the_page_break():
    html = z.libreoffice("html")["docx"]
    assert re.search(r"<b>\s*bold\s*</b>", html)
    assert re.search(r'<p [^>]*page-break-before: always[^>]*>(\s|<[^>]*>)*Here\s+it\s+is', html)


def test_python_docx_reads_paragraphs_runs_bold_and_tab_stops():
    document = docx.Document(str(z.sample() / "sample.docx"))
    paragraphs = document.paragraphs
    texts = [p.text for p in paragraphs]
    assert texts[0] == "The JustWrite Sample"
    assert texts[-1] == "The paragraph before this one is empty; this is the last paragraph."
    assert "" in texts  # the empty paragraph
    # Twelve paragraphs: the page break is a break inside its paragraph.
    assert len(paragraphs) == 12
    broken = next(p for p in paragraphs if p.text.startswith("The next paragraph"))
    assert 'w:type="page"' in broken._p.xml

    shows = next(p for p in paragraphs if p.text.startswith("This paragraph shows"))
    runs = {r.text: r for r in shows.runs}
    assert runs["bold"].bold is True
    assert runs["italic"].italic is True
    assert runs["underlined"].underline is True
    assert runs["struck"].font.strike is True
    assert runs["bold italic"].bold and runs["bold italic"].italic
    assert runs["This paragraph shows "].bold is None
    two = [r for r in shows.runs if r.text == "2"]  # E = mc², H₂O
    assert (two[0].font.superscript, two[1].font.subscript) == (True, True)

    tabs = next(p for p in paragraphs if p.text.startswith("Tabs:"))
    assert tabs.text == "Tabs:\tleft\tcenter\tright\t12.50"
    # The paragraph's format is its paragraph style's, which it names.
    assert tabs.style.type == WD_STYLE_TYPE.PARAGRAPH and tabs.style.name.startswith("Format ")
    assert not tabs.paragraph_format.tab_stops
    stops = [(s.alignment, s.leader, s.position) for s in tabs.style.paragraph_format.tab_stops]
    assert stops == [
        (WD_TAB_ALIGNMENT.LEFT, WD_TAB_LEADER.SPACES, Twips(1440)),
        (WD_TAB_ALIGNMENT.CENTER, WD_TAB_LEADER.DOTS, Twips(3600)),
        (WD_TAB_ALIGNMENT.RIGHT, WD_TAB_LEADER.LINES, Twips(6480)),
        (WD_TAB_ALIGNMENT.DECIMAL, WD_TAB_LEADER.SPACES, Twips(8000)),
        (WD_TAB_ALIGNMENT.LEFT, WD_TAB_LEADER.SPACES, Twips(8640)),
    ]

    justified = next(p for p in paragraphs if p.text.startswith("This paragraph is justified"))
    f = justified.style.paragraph_format
    assert (f.left_indent, f.right_indent, f.first_line_indent) == (Twips(720), Twips(720),
                                                                    Twips(-360))
    section = document.sections[0]
    assert (section.page_width, section.page_height) == (Twips(12240), Twips(15840))
    assert section.left_margin == section.top_margin == Twips(1440)


# Run documents of about 500 bytes: 5,000,000 and 200,000,000 paragraph ends,
# and one paragraph of 400,000,000 letters. Each must end with the output
# limit's error and leave neither the output nor a spooling file; the memory
# cap is far above the writers' few MiB and far below what holding the
# document would take.
RUNS = [(5_000_000, 13), (200_000_000, 13), (400_000_000, ord("a"))]
MEMORY_CAP_KIB = 256 * 1024


def check_run_documents(tmp_path, fmt):
    spool = tmp_path / "tmp"
    spool.mkdir()
    env = dict(os.environ, TMPDIR=str(spool))
    for count, byte in RUNS:
        doc = tmp_path / f"run-{count}-{byte}.jw"
        subprocess.run([z.run_document_tool(), str(count), str(byte), str(doc)], check=True)
        assert doc.stat().st_size < 1000
        out = tmp_path / f"out.{fmt}"
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        done = subprocess.run([z.jwconv(), "--max-output", "16M", str(doc), "-o", str(out)],
                              env=env, capture_output=True, text=True)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        assert done.returncode != 0
        assert "output limit" in done.stderr
        assert not out.exists()
        assert list(spool.iterdir()) == []
        # ru_maxrss of the children is the largest of them so far.
        assert max(peak, before) < MEMORY_CAP_KIB


def test_run_documents_end_at_the_limit_in_bounded_memory(tmp_path):
    check_run_documents(tmp_path, "docx")
