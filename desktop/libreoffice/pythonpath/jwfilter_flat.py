"""A document converted into one flat OpenDocument text file (.fodt).

The office's import filter runs this file as a child process:

    python3 jwfilter_flat.py DOCUMENT OUTPUT.fodt [TIMEOUT_SECONDS]

It converts DOCUMENT with the module ``jwfilter`` into an OpenDocument
package (the project's own ODT writer) and joins the package's parts into a
single XML document, which the office's own ODF importer then reads. The join
streams: the body of content.xml goes from the package to OUTPUT as it is
parsed, so memory does not grow with the document's length.

Exit status 0 on success; 1 when the document cannot be converted, with one
line on standard error: ``KIND<TAB>MESSAGE``.
"""

import os
import sys
import tempfile
import xml.sax
import xml.sax.handler
import zipfile
from xml.sax.saxutils import escape, quoteattr

# The parts of a flat document, in the order ODF gives them.
_ORDER = (
    "office:meta",
    "office:settings",
    "office:scripts",
    "office:font-face-decls",
    "office:styles",
    "office:automatic-styles",
    "office:master-styles",
    "office:body",
)
_MIMETYPE = "application/vnd.oasis.opendocument.text"
_CHUNK = 1 << 16


class FlatError(Exception):
    """The package cannot be joined into one document."""


def _start_tag(name, attrs):
    parts = [name] + [f"{k}={quoteattr(v)}" for k, v in attrs.items()]
    return "<" + " ".join(parts) + ">"


class _Part(xml.sax.handler.ContentHandler):
    """Reads one part (meta.xml, styles.xml, content.xml) of a package.

    The root's attributes are kept; each child of the root is either kept as
    text (``keep``) or written through ``sink`` as it is read (``stream``).
    ``on_child`` is called with the name of each child of the root before it
    is written or kept.
    """

    def __init__(self, keep=(), stream=(), sink=None, on_child=None, on_end_child=None):
        super().__init__()
        self.root_attrs = {}
        self.root = None
        self.kept = {}  # child name -> list of text pieces of its content
        self._keep = set(keep)
        self._stream = set(stream)
        self._sink = sink
        self._on_child = on_child
        self._on_end_child = on_end_child
        self._depth = 0
        self._child = None
        self._out = None  # where the current child's content goes
        self._open = False  # a start tag is written without its '>' yet
        # (element, style:family, style:name) of each element directly inside
        # a child of the root, by child
        self.keys = {}

    def _emit(self, text):
        if self._out is not None:
            self._out(text)

    def _close_start(self):
        if self._open:
            self._emit(">")
            self._open = False

    def startElement(self, name, attrs):
        self._depth += 1
        if self._depth == 1:
            self.root = name
            self.root_attrs = dict(attrs.items())
            return
        if self._depth == 2:
            self._child = name
            if self._on_child:
                self._on_child(name)
            if name in self._keep:
                pieces = self.kept.setdefault(name, [])
                self._out = pieces.append
            elif name in self._stream:
                self._out = self._sink
            else:
                self._out = None
            return
        if self._depth == 3:
            key = (name, attrs.get("style:family", ""), attrs.get("style:name", ""))
            self.keys.setdefault(self._child, set()).add(key)
        self._close_start()
        self._emit(_start_tag(name, attrs)[:-1])
        self._open = True

    def endElement(self, name):
        if self._depth == 2:
            self._close_start()
            if self._on_end_child:
                self._on_end_child(name)
            self._child = None
            self._out = None
        elif self._depth > 2:
            if self._open:
                self._emit("/>")
                self._open = False
            else:
                self._emit(f"</{name}>")
        self._depth -= 1

    def characters(self, content):
        if self._depth > 2:
            self._close_start()
            self._emit(escape(content))

    def ignorableWhitespace(self, content):
        self.characters(content)


def _parse(stream, handler):
    parser = xml.sax.make_parser()
    parser.setFeature(xml.sax.handler.feature_namespaces, False)
    parser.setFeature(xml.sax.handler.feature_external_ges, False)
    parser.setFeature(xml.sax.handler.feature_external_pes, False)
    parser.setContentHandler(handler)
    while True:
        chunk = stream.read(_CHUNK)
        if not chunk:
            break
        parser.feed(chunk)
    parser.close()


def _namespaces(attrs):
    return {k: v for k, v in attrs.items() if k == "xmlns" or k.startswith("xmlns:")}


def join_package(package, out):
    """Writes the OpenDocument text package at path ``package`` as one flat
    document into the text stream ``out``."""
    with zipfile.ZipFile(package) as z:
        names = set(z.namelist())
        if "content.xml" not in names:
            raise FlatError("the package has no content.xml")
        mimetype = z.read("mimetype").decode("ascii").strip() if "mimetype" in names else _MIMETYPE
        if mimetype != _MIMETYPE:
            raise FlatError(f"the package is {mimetype}, not a text document")

        # The small parts, kept whole.
        parts = {}
        for part, keep in (
            ("meta.xml", ("office:meta",)),
            ("settings.xml", ("office:settings",)),
            (
                "styles.xml",
                (
                    "office:font-face-decls",
                    "office:styles",
                    "office:automatic-styles",
                    "office:master-styles",
                ),
            ),
        ):
            if part in names:
                handler = _Part(keep=keep)
                with z.open(part) as f:
                    _parse(f, handler)
                parts[part] = handler

        # Every part must give a prefix the same namespace.
        namespaces = {}
        for handler in parts.values():
            for k, v in _namespaces(handler.root_attrs).items():
                if namespaces.setdefault(k, v) != v:
                    raise FlatError(f"the parts give {k} two namespaces")
        # content.xml's root is read in its own pass first (its attributes
        # come before anything of the body is written).
        content_root = _Part()
        with z.open("content.xml") as f:
            _RootOnly.parse(f, content_root)
        for k, v in _namespaces(content_root.root_attrs).items():
            if namespaces.setdefault(k, v) != v:
                raise FlatError(f"the parts give {k} two namespaces")
        version = content_root.root_attrs.get("office:version", "1.2")

        styles = parts.get("styles.xml")
        styles_kept = styles.kept if styles else {}
        auto_from_styles = styles_kept.get("office:automatic-styles", [])
        auto_keys = styles.keys.get("office:automatic-styles", set()) if styles else set()
        fonts_from_styles = styles_kept.get("office:font-face-decls", [])

        root = dict(namespaces)
        root["office:version"] = version
        root["office:mimetype"] = _MIMETYPE
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        out.write(_start_tag("office:document", root))

        written = []  # the parts written so far, in _ORDER

        def write_kept(name, pieces):
            out.write(f"<{name}>")
            for piece in pieces:
                out.write(piece)
            out.write(f"</{name}>")
            written.append(name)

        def fill_before(name):
            """Writes every part that comes before `name` and is still due."""
            for part in _ORDER[: _ORDER.index(name)]:
                if part in written:
                    continue
                if part == "office:meta" and "meta.xml" in parts:
                    write_kept(part, parts["meta.xml"].kept.get(part, []))
                elif part == "office:settings" and "settings.xml" in parts:
                    write_kept(part, parts["settings.xml"].kept.get(part, []))
                elif part == "office:font-face-decls" and fonts_from_styles:
                    write_kept(part, fonts_from_styles)
                elif part == "office:styles" and "office:styles" in styles_kept:
                    write_kept(part, styles_kept["office:styles"])
                elif part == "office:automatic-styles" and auto_from_styles:
                    write_kept(part, auto_from_styles)
                elif part == "office:master-styles" and "office:master-styles" in styles_kept:
                    write_kept(part, styles_kept["office:master-styles"])

        state = {"in": None}
        seen_fonts = set()

        def on_child(name):
            if name not in _ORDER:
                raise FlatError(f"content.xml has an unknown part {name}")
            fill_before(name)
            state["in"] = name
            out.write(f"<{name}>")
            if name == "office:font-face-decls":
                for piece in fonts_from_styles:
                    out.write(piece)
            elif name == "office:automatic-styles":
                for piece in auto_from_styles:
                    out.write(piece)

        def on_end_child(name):
            out.write(f"</{name}>")
            written.append(name)
            state["in"] = None

        class Content(_Part):
            def startElement(self, name, attrs):
                if self._depth == 2 and state["in"] == "office:automatic-styles":
                    key = (name, attrs.get("style:family", ""), attrs.get("style:name", ""))
                    if key in auto_keys:
                        raise FlatError(f"styles.xml and content.xml both have the style {key[2]}")
                if self._depth == 2 and state["in"] == "office:font-face-decls":
                    font = attrs.get("style:name", "")
                    if font in seen_fonts:
                        self._skip = self._depth + 1
                if getattr(self, "_skip", 0):
                    self._depth += 1
                    return
                super().startElement(name, attrs)

            def endElement(self, name):
                if getattr(self, "_skip", 0):
                    if self._depth == self._skip:
                        self._skip = 0
                    self._depth -= 1
                    return
                super().endElement(name)

            def characters(self, content):
                if getattr(self, "_skip", 0):
                    return
                super().characters(content)

        if styles:
            seen_fonts.update(k[2] for k in styles.keys.get("office:font-face-decls", ()))
        content = Content(stream=_ORDER, sink=out.write, on_child=on_child, on_end_child=on_end_child)
        with z.open("content.xml") as f:
            _parse(f, content)
        if "office:body" not in written:
            raise FlatError("content.xml has no body")
        out.write("</office:document>\n")


class _RootOnly(xml.sax.handler.ContentHandler):
    """Reads a part's root element and stops."""

    class _Done(Exception):
        pass

    def __init__(self, target):
        super().__init__()
        self.target = target

    def startElement(self, name, attrs):
        self.target.root = name
        self.target.root_attrs = dict(attrs.items())
        raise self._Done()

    @classmethod
    def parse(cls, stream, target):
        try:
            _parse(stream, cls(target))
        except cls._Done:
            pass


def convert(document, output):
    """Converts ``document`` into the flat document ``output`` (written under
    a temporary name beside it and renamed when complete)."""
    import jwfilter

    folder = os.path.dirname(os.path.abspath(output))
    with tempfile.TemporaryDirectory(dir=folder, prefix=".jwfilter-") as work:
        package = os.path.join(work, "document.odt")
        jwfilter.convert_file(document, package, to="odt")
        flat = os.path.join(work, "document.fodt")
        with open(flat, "w", encoding="utf-8", newline="\n") as out:
            join_package(package, out)
        os.replace(flat, output)


def _limit_resources(seconds):
    import resource

    # A document converts in well under a second; the office waits no longer
    # than `seconds` and this process stops itself at the same point.
    if seconds > 0:
        cpu = int(seconds) + 1
        resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu + 1))
    limit = 2 << 30
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if hard == resource.RLIM_INFINITY or hard > limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def main(argv):
    if len(argv) not in (3, 4):
        print("usage\tjwfilter_flat.py DOCUMENT OUTPUT.fodt [SECONDS]", file=sys.stderr)
        return 2
    _limit_resources(float(argv[3]) if len(argv) == 4 else 0)
    try:
        convert(argv[1], argv[2])
    except MemoryError:
        print("resource\tout of memory", file=sys.stderr)
        return 1
    except Exception as e:  # every failure is reported in one line
        kind = getattr(e, "kind", None) or type(e).__name__
        message = " ".join(str(e).split())
        # The office names the document itself.
        named = getattr(e, "file", "")
        if named and message.startswith(named + ": "):
            message = message[len(named) + 2 :]
        print(f"{kind}\t{message}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
