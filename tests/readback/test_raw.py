"""The raw format is librevenge's own raw generator's dump of the calls that
the librevenge sink makes: read back, its text calls give exactly the text
output, paragraph by paragraph, and a long paragraph comes in pieces."""

import re

import pytest

from documents import NASTY, markup

FIELDS = {"text:page-number": "#", "text:time": "[time]", "text:date": "[date]"}


def raw_text(dump):
    """The text that the dump's calls carry, one line per paragraph as the text
    writer writes them (a paragraph that starts a page joined to the one
    before with a form feed), and the lengths of the insertText pieces."""
    paragraphs, pieces, current = [], [], None
    for line in dump.decode("utf-8").split("\n"):
        call = line.strip()
        if call.startswith("openParagraph("):
            if "fo:break-before: page" in call and paragraphs:
                current = paragraphs.pop() + "\f"
            else:
                current = ""
        elif call == "closeParagraph()":
            paragraphs.append(current)
            current = None
        elif call.startswith("insertText(text: ") and call.endswith(")"):
            text = line[line.index("insertText(text: ") + 17 : -1]
            pieces.append(len(text))
            current += text
        elif call == "insertSpace()":
            current += " "
        elif call == "insertTab()":
            current += "\t"
        elif call == "insertLineBreak()":
            current += "\n"
        elif call.startswith("insertField("):
            current += FIELDS[re.search(r"librevenge:field-type: ([a-z:-]+)", call).group(1)]
    assert current is None, "a paragraph is still open at the end"
    return "".join(p + "\n" for p in paragraphs).replace("\u00ad", ""), pieces


@pytest.mark.parametrize("name", sorted(n for n in NASTY if n != "code-page"))
def test_nasty_text_reads_back(name, make_doc, convert):
    # (The code page's controls are left out: the raw generator prints them
    # as they are, and a line end among them would not read back.)
    doc = make_doc(markup(name), name)
    text, _ = raw_text(convert(doc, "raw"))
    assert text == convert(doc, "text").decode("utf-8")


def test_sample_calls_nest(sample_doc, convert):
    dump = convert(sample_doc, "raw").decode("utf-8")
    text, _ = raw_text(dump.encode("utf-8"))
    assert text == convert(sample_doc, "text").decode("utf-8")
    lines = dump.splitlines()
    assert lines[:2] == ["setDocumentMetaData()", "startDocument()"]
    assert lines[-1] == "endDocument()"
    # The raw generator indents by nesting: every open has its close.
    for opened, closed in [("openParagraph(", "closeParagraph()"), ("openSpan(", "closeSpan()")]:
        assert sum(l.strip().startswith(opened) for l in lines) == sum(l.strip() == closed for l in lines)
    assert any("fo:font-weight: bold" in l for l in lines)
    assert any("fo:break-before: page" in l for l in lines)


def test_a_long_paragraph_comes_in_pieces(make_doc, convert):
    doc = make_doc("@version 2\n" + "abcdefghij" * 20000 + "\n", "long")
    text, pieces = raw_text(convert(doc, "raw"))
    assert text == "abcdefghij" * 20000 + "\n"
    assert len(pieces) > 1 and max(pieces) <= 65536
