"""The ODT writer's output read back by LibreOffice, and the run documents
in ODT: the output limit, bounded memory, nothing left behind."""

import re
import zipfile

import zipped_outputs as z
from test_docx import check_run_documents


def test_libreoffice_reads_the_same_text():
    expected = z.comparable_lines((z.sample() / "sample.txt").read_text(encoding="utf-8"))
    assert z.comparable_lines(z.libreoffice("txt")["odt"]) == expected


def test_libreoffice_reads_the_bold_run_and_the_page_break():
    html = z.libreoffice("html")["odt"]
    assert re.search(r"<b>\s*bold\s*</b>", html)
    # The paragraph after the break starts the new page.
    assert re.search(r'<p [^>]*page-break-before: always[^>]*>(\s|<[^>]*>)*Here\s+it\s+is', html)


def test_the_package_starts_with_its_type_and_lists_its_parts():
    path = z.sample() / "sample.odt"
    with zipfile.ZipFile(path) as package:
        first = package.infolist()[0]
        assert first.filename == "mimetype"
        assert first.compress_type == zipfile.ZIP_STORED
        assert first.extra == b""
        assert package.read("mimetype") == b"application/vnd.oasis.opendocument.text"
        manifest = package.read("META-INF/manifest.xml").decode()
        for name in package.namelist():
            if name not in ("mimetype", "META-INF/manifest.xml"):
                assert f'manifest:full-path="{name}"' in manifest
    # Readers sniff the type at a fixed offset.
    assert path.read_bytes()[30:38 + 39] == b"mimetypeapplication/vnd.oasis.opendocument.text"


def test_run_documents_end_at_the_limit_in_bounded_memory(tmp_path):
    check_run_documents(tmp_path, "odt")
