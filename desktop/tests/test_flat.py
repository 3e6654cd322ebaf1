"""The flat document that the office's import filter reads: our ODT's parts
joined into one, checked with a real XML reader.

    PYTHONPATH=<build>/python:desktop/libreoffice/pythonpath JW_JWMAKE=<build>/tools/jwmake/jwmake \
        python3 -m pytest desktop/tests
"""

import io
import os
import subprocess
import sys
import xml.dom.minidom
import zipfile

import pytest

import jwfilter_flat

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
NS = f'xmlns:office="{OFFICE}" xmlns:style="{STYLE}" xmlns:text="{TEXT}"'


def jwmake(markup, out):
    tool = os.environ.get("JW_JWMAKE", "jwmake")
    subprocess.run([tool, markup, "-o", str(out)], check=True)


def package(path, parts):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.text")
        for name, text in parts.items():
            z.writestr(name, text)


def joined(path):
    out = io.StringIO()
    jwfilter_flat.join_package(path, out)
    return xml.dom.minidom.parseString(out.getvalue().encode("utf-8"))


def children(node):
    return [c for c in node.childNodes if c.nodeType == c.ELEMENT_NODE]


@pytest.fixture(scope="module")
def letter(tmp_path_factory):
    import jwfilter

    folder = tmp_path_factory.mktemp("letter")
    doc = folder / "letter.jw"
    jwmake(os.path.join(HERE, "letter.jwm"), doc)
    odt = folder / "letter.odt"
    jwfilter.convert_file(doc, odt)
    return doc, odt


def test_our_odt_joins_into_one_document_in_odf_order(letter):
    _, odt = letter
    dom = joined(odt)
    root = dom.documentElement
    assert root.tagName == "office:document"
    assert root.getAttribute("office:mimetype") == "application/vnd.oasis.opendocument.text"
    names = [c.tagName for c in children(root)]
    order = [n for n in jwfilter_flat._ORDER if n in names]
    assert names == order and names[-1] == "office:body", names
    for part in ("office:styles", "office:automatic-styles", "office:master-styles", "office:body"):
        assert part in names
    # Every paragraph and every style of the package is there once.
    with zipfile.ZipFile(odt) as z:
        content = xml.dom.minidom.parseString(z.read("content.xml"))
        styles = xml.dom.minidom.parseString(z.read("styles.xml"))
    for tag in ("text:p", "text:span", "text:tab", "text:line-break"):
        assert len(dom.getElementsByTagName(tag)) == len(content.getElementsByTagName(tag)), tag
    flat_styles = [s.getAttribute("style:name") for s in dom.getElementsByTagName("style:style")]
    package_styles = [
        s.getAttribute("style:name")
        for d in (content, styles)
        for s in d.getElementsByTagName("style:style")
    ]
    assert sorted(flat_styles) == sorted(package_styles)
    fonts = [f.getAttribute("style:name") for f in dom.getElementsByTagName("style:font-face")]
    assert len(fonts) == len(set(fonts)) and fonts
    layouts = dom.getElementsByTagName("style:page-layout")
    assert [p.getAttribute("style:name") for p in layouts] == ["Letter"]


def test_font_declared_in_both_parts_is_declared_once(tmp_path):
    face = '<style:font-face style:name="Arial" svg:font-family="Arial"/>'
    ns = NS + ' xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"'
    package(
        tmp_path / "p.odt",
        {
            "styles.xml": f"<office:document-styles {ns}><office:font-face-decls>{face}"
            "</office:font-face-decls><office:styles/></office:document-styles>",
            "content.xml": f"<office:document-content {ns}><office:font-face-decls>{face}"
            '<style:font-face style:name="Courier" svg:font-family="Courier"/>'
            "</office:font-face-decls><office:body><office:text><text:p>x</text:p>"
            "</office:text></office:body></office:document-content>",
        },
    )
    dom = joined(tmp_path / "p.odt")
    fonts = [f.getAttribute("style:name") for f in dom.getElementsByTagName("style:font-face")]
    assert fonts == ["Arial", "Courier"]
    assert dom.getElementsByTagName("text:p")[0].firstChild.data == "x"


@pytest.mark.parametrize(
    "styles, content, message",
    [
        # The same automatic style in both parts: which one a paragraph
        # means would be lost.
        (
            f"<office:document-styles {NS}><office:automatic-styles>"
            '<style:style style:name="P1" style:family="paragraph"/>'
            "</office:automatic-styles></office:document-styles>",
            f"<office:document-content {NS}><office:automatic-styles>"
            '<style:style style:name="P1" style:family="paragraph"/>'
            "</office:automatic-styles><office:body/></office:document-content>",
            "both have the style P1",
        ),
        # One prefix, two namespaces.
        (
            '<office:document-styles xmlns:office="urn:x-other"/>',
            f"<office:document-content {NS}><office:body/></office:document-content>",
            "two namespaces",
        ),
        (
            f"<office:document-styles {NS}/>",
            f"<office:document-content {NS}><office:automatic-styles/></office:document-content>",
            "no body",
        ),
    ],
)
def test_packages_that_cannot_be_joined(tmp_path, styles, content, message):
    package(tmp_path / "p.odt", {"styles.xml": styles, "content.xml": content})
    with pytest.raises(jwfilter_flat.FlatError, match=message):
        joined(tmp_path / "p.odt")


def test_same_name_in_another_family_is_no_conflict(tmp_path):
    package(
        tmp_path / "p.odt",
        {
            "styles.xml": f"<office:document-styles {NS}><office:automatic-styles>"
            '<style:page-layout style:name="P1"/></office:automatic-styles>'
            "</office:document-styles>",
            "content.xml": f"<office:document-content {NS}><office:automatic-styles>"
            '<style:style style:name="P1" style:family="paragraph"/></office:automatic-styles>'
            '<office:body><office:text><text:p text:style-name="P1">&lt;a&amp;b&gt;</text:p>'
            "</office:text></office:body></office:document-content>",
        },
    )
    dom = joined(tmp_path / "p.odt")
    autos = dom.getElementsByTagName("office:automatic-styles")
    assert len(autos) == 1 and len(children(autos[0])) == 2
    assert dom.getElementsByTagName("text:p")[0].firstChild.data == "<a&b>"


def all_text(node):
    if node.nodeType == node.TEXT_NODE:
        return node.data
    return "".join(all_text(c) for c in node.childNodes)


def run_child(*args):
    script = jwfilter_flat.__file__
    return subprocess.run([sys.executable, script, *map(str, args)], capture_output=True, text=True)


def test_child_converts_a_document(letter, tmp_path):
    doc, _ = letter
    out = tmp_path / "letter.fodt"
    done = run_child(doc, out, 30)
    assert done.returncode == 0, done.stderr
    dom = xml.dom.minidom.parse(str(out))
    assert all_text(dom.getElementsByTagName("text:p")[0]).startswith("Harbour Street 12")
    assert os.listdir(tmp_path) == ["letter.fodt"]


@pytest.mark.parametrize("cut, kind", [(1000, "truncated"), (4, "not-this-family")])
def test_child_reports_a_damaged_document_in_one_line(letter, tmp_path, cut, kind):
    doc, _ = letter
    damaged = tmp_path / "damaged.jw"
    damaged.write_bytes(doc.read_bytes()[:cut])
    out = tmp_path / "out" / "damaged.fodt"
    out.parent.mkdir()
    done = run_child(damaged, out, 30)
    assert done.returncode == 1
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith(kind + "\t"), lines
    assert str(damaged) not in lines[0]  # the office names the document
    assert os.listdir(out.parent) == []
