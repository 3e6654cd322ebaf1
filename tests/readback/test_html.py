"""HTML read back: html5lib parses every page strictly (no parse error), and
the text a browser would show, paragraph by paragraph, is the text output."""

import json
import re

import html5lib
import pytest

from documents import NASTY, markup

XHTML = "{http://www.w3.org/1999/xhtml}"


def parse_strict(data):
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=True)
    return parser.parse(data)


def has_class(element, name):
    return name in element.get("class", "").split()


def paragraph_text(p):
    """The text of one <p>: text, tabs and fields as they are, <br> as a line
    end (the last one of a paragraph only makes its last line show)."""
    pieces = []

    def walk(e):
        if e.text:
            pieces.append(e.text)
        for child in e:
            if child.tag == XHTML + "br":
                pieces.append("\n")
            else:
                walk(child)
            if child.tail:
                pieces.append(child.tail)

    walk(p)
    text = "".join(pieces)
    if text.endswith("\n"):
        text = text[:-1]
    # The optional hyphen shows only where a browser breaks the line; plain
    # text drops it.
    return text.replace("\u00ad", "")


def page_text(document):
    """The page's paragraphs as the text writer writes them: one line each,
    a page break (the paragraph after it starts with the page-break mark)
    as a form feed."""
    body = document.find(XHTML + "body")
    out = []
    for p in body.iter(XHTML + "p"):
        first = next(iter(p), None)
        page = first is not None and has_class(first, "page-break") and not (p.text or "")
        text = paragraph_text(p)
        if page and out:
            out[-1] = out[-1][:-1] + "\f" + text + "\n"
        else:
            out.append(text + "\n")
    return "".join(out)


def test_sample_is_strict_html5_with_the_text(sample_doc, convert):
    data = convert(sample_doc, "html")
    document = parse_strict(data)
    assert page_text(document) == convert(sample_doc, "text").decode("utf-8")
    assert data.startswith(b"<!DOCTYPE html>\n")
    # The bold run, the tab stops and the page break are there as markup.
    assert any(has_class(s, "b") for s in document.iter(XHTML + "span"))
    assert len([s for s in document.iter(XHTML + "span") if has_class(s, "t")]) >= 4
    assert len(document.findall(f".//{XHTML}span[@class='page-break']")) == 1


def as_html_shows(text):
    """Text as the HTML writer must carry it: controls that HTML does not
    allow (all but tab, line feed and form feed; C1 controls) become U+FFFD."""
    return re.sub("[\x00-\x08\x0b\x0d-\x1f\x7f-\x9f]", "\ufffd", text)


@pytest.mark.parametrize("name", sorted(NASTY))
def test_nasty_text_reads_back(name, make_doc, convert):
    doc = make_doc(markup(name), name)
    document = parse_strict(convert(doc, "html"))
    assert page_text(document) == as_html_shows(convert(doc, "text").decode("utf-8"))


def test_title_and_attribute_values_are_escaped(make_doc, convert):
    # A font name with quotes, a backslash and markup characters lands in a
    # CSS string in the style element; the file name in the title.
    # (A C1 control too: a byte that Windows-1252 leaves undefined.)
    doc = make_doc('@version 2\n@font "A<\\"&\'>B\u0081"\nx\n', "q&a<b>")
    fonts = [json.loads(line) for line in convert(doc, "json").splitlines()]
    name = next(e["name"] for e in fonts if e["type"] == "font")
    assert set(name) & set("<&'\\")
    document = parse_strict(convert(doc, "html"))
    # The title is the document's base name, not the path it was given as.
    assert document.find(f"{XHTML}head/{XHTML}title").text == doc.name
    assert "\x81" in name
    css = "".join(f"\\{ord(c):x} " if c in "\\'\"<>&" or "\x80" <= c <= "\x9f" else c for c in name)
    style = document.find(f"{XHTML}head/{XHTML}style").text
    # The font's stack: its own name (the font table does not know it), the
    # face of its kind, the generic family.
    assert f".f0{{font-family:'{css}','Liberation Serif',serif}}" in style
    span = document.find(f".//{XHTML}p/{XHTML}span")
    assert span.get("class") == "f0 h24"
