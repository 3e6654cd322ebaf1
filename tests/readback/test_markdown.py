"""Markdown read back by CommonMark parsers: cmark (CommonMark itself) and
cmark-gfm with its strikethrough extension must read exactly the text of each
paragraph, with bold, italic and strike where the document has them.

What Markdown cannot carry is left out of the expected text: empty
paragraphs and line breaks at the end of a paragraph. A page break is a
thematic break between two paragraphs."""

import json
import shutil
import subprocess
from html.parser import HTMLParser

import pytest

from documents import NASTY, markup

FIELDS = {"page-number": "#", "time": "[time]", "date": "[date]"}


def expected_blocks(json_lines):
    """The paragraphs of the document model, as ("p", text) and ("hr", "")."""
    blocks = []
    text = []

    def end():
        t = "".join(text).rstrip("\n")
        if t:
            blocks.append(("p", t))
        text.clear()

    for line in json_lines.splitlines():
        e = json.loads(line)
        kind = e["type"]
        if kind == "text":
            text.append(e["text"].replace("\u00ad", ""))
        elif kind == "tab":
            text.append("\t")
        elif kind == "line-break":
            text.append("\n")
        elif kind == "field":
            text.append(FIELDS[e["field"]])
        elif kind == "page-break":
            end()
            blocks.append(("hr", ""))
        elif kind == "end-paragraph":
            end()
    return blocks


class Blocks(HTMLParser):
    """cmark's HTML as blocks: the text of each <p> (<br /> a line end, the
    line end that follows it in the source dropped) and each <hr />, and the
    emphasis seen as (tag, text) pairs."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.blocks, self.emphasis, self.other = [], [], []
        self.text, self.open, self.in_p, self.after_br = [], [], False, False

    def handle_starttag(self, tag, attrs):
        if tag == "p":
            self.in_p, self.text = True, []
        elif tag == "br":
            self.text.append("\n")
            self.after_br = True
            return
        elif tag == "hr":
            self.blocks.append(("hr", ""))
        elif tag in ("strong", "em", "del"):
            self.open.append((tag, len("".join(self.text))))
        else:
            self.other.append(tag)
        self.after_br = False

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if tag == "p":
            self.blocks.append(("p", "".join(self.text)))
            self.in_p = False
        elif tag in ("strong", "em", "del"):
            name, start = self.open.pop()
            self.emphasis.append((name, "".join(self.text)[start:]))
        self.after_br = False

    def handle_data(self, data):
        if not self.in_p:
            assert not data.strip(), f"text outside a paragraph: {data!r}"
            return
        if self.after_br and data.startswith("\n"):
            data = data[1:]
        self.after_br = False
        self.text.append(data)


def read_back(markdown, command):
    html = subprocess.run(command, input=markdown, capture_output=True, check=True).stdout
    parser = Blocks()
    parser.feed(html.decode("utf-8"))
    parser.close()
    return parser


CMARK = ["cmark"]
GFM = ["cmark-gfm", "-e", "strikethrough"]


def readers(has_strike):
    """cmark-gfm always; cmark too when no text is struck (it shows ~~ as it is)."""
    found = [c for c in ([GFM] if has_strike else [CMARK, GFM]) if shutil.which(c[0])]
    if not found:
        pytest.skip("no CommonMark reader installed")
    return found


@pytest.mark.parametrize("name", sorted(NASTY))
def test_nasty_text_reads_back(name, make_doc, convert):
    doc = make_doc(markup(name), name)
    markdown = convert(doc, "markdown")
    model = convert(doc, "json").decode("utf-8")
    want = expected_blocks(model)
    for command in readers('"strike":true' in model):
        got = read_back(markdown, command)
        assert got.blocks == want, command[0]
        assert got.other == [], command[0]


def test_sample_reads_back_with_its_emphasis(sample_doc, convert):
    markdown = convert(sample_doc, "md")
    got = read_back(markdown, GFM)
    assert got.blocks == expected_blocks(convert(sample_doc, "json").decode("utf-8"))
    assert ("strong", "bold") in got.emphasis
    assert ("em", "italic") in got.emphasis
    assert ("del", "struck") in got.emphasis
    assert ("hr", "") in got.blocks


@pytest.mark.parametrize(
    "line, runs",
    [
        ("{b}bold{/b} {i}italic{/i} {s}struck{/s}", [("strong", "bold"), ("em", "italic"), ("del", "struck")]),
        ("in{b}side{/b}word", [("strong", "side")]),
        # Spaces and punctuation at a run's edges stay outside the delimiters.
        ("{b} space {/b}x{b}, punct.{/b}x", [("strong", "space"), ("strong", "punct")]),
        ("{b}bold {i}both{/i}{/b}", [("em", "both"), ("strong", "bold both")]),
        # Strike stays innermost: a space between is left out of it.
        ("{s}s {b}sb{/b}{/s}", [("del", "s"), ("del", "sb"), ("strong", "sb")]),
        # Plain text between two runs of the same emphasis stays plain.
        ("{b}one{/b}, {b}two{/b}", [("strong", "one"), ("strong", "two")]),
        ("{b}{i}x{/i}{/b}, {b}y{/b}", [("em", "x"), ("strong", "x"), ("strong", "y")]),
    ],
)
def test_emphasis_is_where_the_runs_are(line, runs, make_doc, convert):
    doc = make_doc("@version 2\n" + line + "\n", "emphasis")
    got = read_back(convert(doc, "markdown"), GFM)
    assert sorted(got.emphasis) == sorted(runs)


def random_paragraphs(seed, count):
    """Paragraphs of random pieces: letters, markup characters, spaces, tabs,
    breaks and fields, with bold, italic and strike switched at random."""
    import random

    rnd = random.Random(seed)
    pieces = ["a", "Zz", "9", "1.", "2)", " ", "  ", "\t", "*", "**", "_", "~", "`", "#", "-", "+",
              "=", ">", "<", "&", "!", "[", "]", "(", ")", "|", ".", ",", "\\\\", "\\{", "é", "—",
              "“", "{nbsp}", "{br}", "{pagenum}", "{date}", "{tab}"]
    lines = []
    for _ in range(count):
        on = set()
        line = []
        for _ in range(rnd.randint(1, 14)):
            if rnd.random() < 0.35:
                mark = rnd.choice(["b", "i", "s"])
                line.append("{/" + mark + "}" if mark in on else "{" + mark + "}")
                on ^= {mark}
            text = rnd.choice(pieces)
            # A leading "#" or "@" would make jwmake read a comment or a directive.
            if not line and text == "#":
                text = "{byte 35}"
            line.append(text)
        lines.append("".join(line))
    return lines


@pytest.mark.parametrize("seed", range(4))
def test_random_paragraphs_read_back(seed, make_doc, convert):
    doc = make_doc("@version 2\n" + "\n".join(random_paragraphs(seed, 300)) + "\n", f"random{seed}")
    markdown = convert(doc, "markdown")
    want = expected_blocks(convert(doc, "json").decode("utf-8"))
    got = read_back(markdown, GFM)
    assert got.blocks == want
