"""The module's API against jwconv's outputs for the same documents."""

import io
import json
import os
import pathlib
import subprocess
import threading

import pytest

import jwfilter

from conftest import corpus_markup


def jwconv_output(jwconv, doc, fmt, tmp_path):
    out = tmp_path / ("jwconv-out." + fmt)
    subprocess.run([jwconv, "--to", fmt, doc, "-o", str(out)], check=True)
    if fmt == "png":
        # Page images: jwconv writes jwconv-out-N.png, one per page; in
        # memory the module gives the first.
        out = tmp_path / "jwconv-out-1.png"
    return out.read_bytes()


SOURCE_KINDS = {
    "str": lambda p: p,
    "pathlike": lambda p: pathlib.Path(p),
    "bytes": lambda p: open(p, "rb").read(),
    "bytearray": lambda p: bytearray(open(p, "rb").read()),
    "memoryview": lambda p: memoryview(open(p, "rb").read()),
    "file": lambda p: open(p, "rb"),
    "bytesio": lambda p: io.BytesIO(open(p, "rb").read()),
}


@pytest.mark.parametrize("kind", sorted(SOURCE_KINDS))
def test_every_source_kind_gives_jwconvs_text(kind, sample, jwconv, tmp_path):
    want = jwconv_output(jwconv, sample, "text", tmp_path).decode("utf-8")
    assert jwfilter.convert(SOURCE_KINDS[kind](sample)) == want
    assert jwfilter.detect(SOURCE_KINDS[kind](sample))["family"] is True


@pytest.mark.parametrize("row", jwfilter.formats(), ids=lambda r: r["name"])
def test_every_format_equals_jwconv(row, sample, jwconv, tmp_path):
    got = jwfilter.convert(sample, row["name"])
    want = jwconv_output(jwconv, sample, row["name"], tmp_path)
    if row["binary"]:
        assert isinstance(got, bytes)
        # Containers carry times of their own; their size and type must agree.
        assert got[:4] == want[:4] and abs(len(got) - len(want)) < 64
    else:
        assert isinstance(got, str)
        assert got == want.decode("utf-8")


def test_convert_file_takes_the_format_from_the_extension(sample, jwconv, tmp_path):
    for row in jwfilter.formats():
        dest = tmp_path / ("out." + row["extensions"][0].upper())
        jwfilter.convert_file(sample, dest)
        if not row["binary"]:
            assert dest.read_bytes() == jwconv_output(jwconv, sample, row["name"], tmp_path)
    with pytest.raises(ValueError, match="no format has this extension"):
        jwfilter.convert_file(sample, tmp_path / "out.rtf")


def test_convert_file_leaves_no_file_on_failure(sample, tmp_path):
    cut = open(sample, "rb").read()[:500]
    dest = tmp_path / "cut.txt"
    with pytest.raises(jwfilter.TruncatedError):
        jwfilter.convert_file(cut, dest)
    assert list(tmp_path.iterdir()) == []


def test_read_gives_the_json_lines_records(sample, jwconv, tmp_path):
    want = [json.loads(line) for line in jwconv_output(jwconv, sample, "json", tmp_path).splitlines()]
    assert list(jwfilter.read(sample)) == want
    assert list(jwfilter.read(open(sample, "rb"))) == want


def test_read_is_a_generator_that_can_stop_early(sample):
    records = jwfilter.read(sample)
    assert next(records)["type"] == "document"
    assert next(records)["type"] == "section"
    records.close()


def test_temporary_files_have_no_name(sample, tmp_path, monkeypatch):
    """What the module writes before handing it out (an output, the records,
    a copy of a stream that cannot seek) is in a file without a name: a
    signal, even SIGKILL, leaves nothing in TMPDIR."""
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp))
    records = jwfilter.read(sample)
    next(records)
    next(records)
    assert os.listdir(tmp) == []
    records.close()
    with open(sample, "rb") as f:
        data = f.read()
    for fmt in [f["name"] for f in jwfilter.formats()]:
        r, w = os.pipe()
        threading.Thread(target=lambda: (os.write(w, data), os.close(w))).start()
        with os.fdopen(r, "rb") as pipe:
            assert jwfilter.convert(pipe, fmt) == jwfilter.convert(io.BytesIO(data), fmt)
        assert os.listdir(tmp) == []


def test_encoding_changes_the_text(make, tmp_path):
    doc = make("café\n", tmp_path / "cafe.jw")
    assert jwfilter.convert(doc) == "café\n"
    # Byte 0xE9 of code page 437 is Θ.
    assert jwfilter.convert(doc, encoding="CP437") == "cafΘ\n"
    with pytest.raises(jwfilter.EncodingError):
        jwfilter.convert(doc, encoding="no-such-code-page")


# (what is done to the sample, the exception class, the kind)
DAMAGE = [
    ("cut", lambda b: b[:500], jwfilter.TruncatedError, "truncated"),
    ("text", lambda b: b"just some text\n" * 20, jwfilter.NotThisFamilyError, "not-this-family"),
    ("empty", lambda b: b"", jwfilter.NotThisFamilyError, "not-this-family"),
]


@pytest.mark.parametrize("name,damage,cls,kind", DAMAGE, ids=[d[0] for d in DAMAGE])
def test_errors_by_kind(name, damage, cls, kind, sample):
    data = damage(open(sample, "rb").read())
    with pytest.raises(cls) as info:
        jwfilter.convert(data)
    assert isinstance(info.value, jwfilter.Error)
    assert info.value.kind == kind
    assert info.value.file == "(bytes)"
    assert str(info.value).startswith("(bytes): ") and info.value.detail


def test_input_errors_name_the_file(tmp_path):
    missing = str(tmp_path / "missing.jw")
    with pytest.raises(jwfilter.InputError) as info:
        jwfilter.convert(missing)
    assert info.value.file == missing
    with pytest.raises(TypeError):
        jwfilter.convert(12345)


def test_output_limit(make, tmp_path):
    doc = make("x" * 3000 + "\n", tmp_path / "long.jw")
    with pytest.raises(jwfilter.OutputLimitError):
        jwfilter.convert(doc, max_output=1000)
    assert len(jwfilter.convert(doc, max_output=0)) == 3001


def test_a_file_object_that_fails_to_read_is_an_input_error(sample):
    class Failing(io.BytesIO):
        def read(self, *args):
            if self.tell() > 100:
                raise OSError("the disk went away")
            return super().read(*args)

    with pytest.raises(jwfilter.InputError, match="the disk went away"):
        jwfilter.convert(Failing(open(sample, "rb").read()))


def test_threads_give_the_same_results_as_one_thread(make, tmp_path):
    docs = [make(corpus_markup(i), tmp_path / f"d{i}.jw") for i in range(40)]
    want = [jwfilter.convert(d, "json") for d in docs]
    got = [None] * len(docs)

    def work(k):
        for i in range(k, len(docs), 4):
            got[i] = jwfilter.convert(docs[i], "json")

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == want


def test_read_of_a_long_document_stays_in_a_small_memory_bound(make, tmp_path):
    # 100 MB of text: a paragraph of 1,000 characters, 100,000 times.
    line = ("lorem ipsum dolor sit amet " * 40)[:999] + "\n"
    markup = "@blocks text=32000\n" + line * 100_000
    doc = make(markup, tmp_path / "long.jw")
    assert os.path.getsize(doc) > 100_000_000 // 2
    import resource

    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    count = 0
    for record in jwfilter.read(doc):
        count += record["type"] == "paragraph"
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert count == 100_000
    # ru_maxrss is in KiB: less than 64 MiB more than before.
    assert after - before < 64 * 1024


class ReadSeekOnly:
    """A file object with read and seek and nothing else."""

    def __init__(self, data, seek_answers=True):
        self._f = io.BytesIO(data)
        self._answers = seek_answers

    def read(self, n=-1):
        return self._f.read(n)

    def seek(self, pos, whence=0):
        at = self._f.seek(pos, whence)
        return at if self._answers else None


def test_read_and_seek_are_all_a_file_object_needs(sample):
    data = open(sample, "rb").read()
    want = jwfilter.convert(sample)
    assert jwfilter.convert(ReadSeekOnly(data)) == want
    # A stream that cannot seek (a pipe) is read as it comes.
    r, w = os.pipe()
    writer = threading.Thread(target=lambda: (os.write(w, data), os.close(w)))
    writer.start()
    with open(r, "rb", buffering=0) as pipe:
        assert jwfilter.convert(pipe) == want
    writer.join()


class TellGivesText(ReadSeekOnly):
    def tell(self):
        return "twelve"


class ReadGivesText(ReadSeekOnly):
    def read(self, n=-1):
        return self._f.read(n).decode("latin-1")


# (name, source or call, what is raised, words of its message)
BAD_CALLS = [
    ("text-mode file", lambda s: jwfilter.convert(open(s, encoding="latin-1")), TypeError,
     "text mode"),
    ("no read", lambda s: jwfilter.convert(object()), TypeError, "not object"),
    ("tell gives str", lambda s: jwfilter.convert(TellGivesText(b"x" * 100, False)), TypeError,
     "tell() gave str"),
    ("read gives str", lambda s: jwfilter.convert(ReadGivesText(open(s, "rb").read())),
     TypeError, "not bytes"),
    ("max_output too large", lambda s: jwfilter.convert(s, max_output=2**70), ValueError,
     "2**64"),
    ("max_output negative", lambda s: jwfilter.convert(s, max_output=-1), ValueError, "2**64"),
    ("max_output text", lambda s: jwfilter.convert(s, max_output="1M"), TypeError, "int"),
    ("to not a str", lambda s: jwfilter.convert(s, to=3), TypeError, "format name"),
    ("unknown format", lambda s: jwfilter.convert(s, to="rtf"), ValueError, "unknown format"),
    ("salvage not a bool", lambda s: jwfilter.convert(s, salvage="yes"), TypeError, "salvage"),
    ("read() text-mode", lambda s: list(jwfilter.read(open(s, encoding="latin-1"))), TypeError,
     "text mode"),
    ("convert_file dest", lambda s: jwfilter.convert_file(s, 12), TypeError, "dest"),
]


@pytest.mark.parametrize("name,call,cls,words", BAD_CALLS, ids=[b[0] for b in BAD_CALLS])
def test_bad_objects_are_type_and_value_errors(name, call, cls, words, sample):
    with pytest.raises(cls) as info:
        call(sample)
    assert type(info.value) is cls  # not a subclass the binding made up
    assert words in str(info.value) and "At:" not in str(info.value)


def test_a_read_that_raises(sample):
    data = open(sample, "rb").read()

    class Raising(ReadSeekOnly):
        def __init__(self, exc):
            super().__init__(data)
            self.exc = exc

        def read(self, n=-1):
            if self._f.tell() > 100:
                raise self.exc
            return super().read(n)

    # KeyboardInterrupt and SystemExit stay what they are.
    for exc in (KeyboardInterrupt(), SystemExit(3)):
        with pytest.raises(type(exc)):
            jwfilter.convert(Raising(exc))
        with pytest.raises(type(exc)):
            list(jwfilter.read(Raising(exc)))
    # Any other error is the document's InputError, caused by it.
    with pytest.raises(jwfilter.InputError) as info:
        jwfilter.convert(Raising(OSError("the disk went away")))
    assert isinstance(info.value.__cause__, OSError)
    assert str(info.value) == "(file object): cannot read: OSError: the disk went away"


def test_every_kind_of_the_table_has_its_class():
    kinds = [row["kind"] for row in jwfilter._jwfilter.messages()]
    assert len(kinds) == len(set(kinds)) >= 15
    for kind in kinds:
        cls = jwfilter.error_class(kind)
        assert cls is not jwfilter.Error and issubclass(cls, jwfilter.Error)
        assert cls.kind == kind and getattr(jwfilter, cls.__name__) is cls
        assert cls.__doc__ and kind in cls.__doc__
    assert jwfilter.error_class("timeout").__name__ == "TimedOutError"
    # The stub lists them all, so that editors know them.
    stub = open(os.path.join(os.path.dirname(jwfilter.__file__), "__init__.pyi")).read()
    for kind in kinds:
        assert f"class {jwfilter.error_class(kind).__name__}(Error)" in stub


def test_help_is_short_and_documents_every_error_once():
    import pydoc

    text = pydoc.render_doc(jwfilter, renderer=pydoc.plaintext)
    assert len(text.splitlines()) < 300
    assert text.count("Methods inherited from builtins.BaseException") <= 1
    for cls in jwfilter.KINDS.values():
        assert cls.__name__ in text
    for attribute in ("file", "kind", "message", "detail"):
        assert f"``{attribute}``" in jwfilter.Error.__doc__


def test_messages_name_the_keyword_arguments(make, tmp_path):
    doc = make("x" * 3000 + "\n", tmp_path / "long.jw")
    with pytest.raises(jwfilter.OutputLimitError) as info:
        jwfilter.convert(doc, max_output=1000)
    assert "max_output=" in str(info.value) and "--" not in str(info.value)


def test_an_output_never_replaces_its_input(sample, tmp_path):
    doc = tmp_path / "a.txt"
    doc.write_bytes(open(sample, "rb").read())
    link = tmp_path / "link.txt"
    os.symlink(doc, link)
    for dest in (doc, link, tmp_path / "." / "a.txt"):
        with pytest.raises(ValueError, match="itself: the output would replace it"):
            jwfilter.convert_file(str(doc), dest)
        with pytest.raises(ValueError, match="itself"):
            with open(doc, "rb") as f:
                jwfilter.convert_file(f, dest)
    assert doc.read_bytes() == open(sample, "rb").read()


def test_salvage_converts_what_a_cut_file_holds(sample, jwconv, tmp_path):
    data = open(sample, "rb").read()
    cut = tmp_path / "cut.jw"
    for size in range(len(data) - 1, 0, -97):
        cut.write_bytes(data[:size])
        r = subprocess.run([jwconv, "--salvage", str(cut)], capture_output=True)
        if r.returncode == 0 and b"salvaged" in r.stderr:
            break
    else:
        pytest.skip("no cut of the sample salvages")
    with pytest.raises(jwfilter.TruncatedError):
        jwfilter.convert(str(cut))
    assert jwfilter.convert(str(cut), salvage=True) == r.stdout.decode("utf-8")
    records = list(jwfilter.read(str(cut), salvage=True))
    assert records[-2]["type"] == "salvaged" and records[-1]["type"] == "end"


@pytest.mark.parametrize("share", [0.3, 0.5, 0.9], ids=["cut-30%", "cut-50%", "cut-90%"])
def test_salvaged_records_are_jwconvs(sample, jwconv, tmp_path, share):
    # A cut document read record by record is salvaged as jwconv --salvage
    # salvages it (text past the lost codes, gaps marked), not merely read
    # up to the cut.
    data = open(sample, "rb").read()
    cut = tmp_path / "cut.jw"
    cut.write_bytes(data[: int(len(data) * share)])
    r = subprocess.run([jwconv, "--salvage", "-t", "json", str(cut)], capture_output=True)
    assert r.returncode == 0, r.stderr
    want = [json.loads(line) for line in r.stdout.decode("utf-8").splitlines()]
    assert list(jwfilter.read(str(cut), salvage=True)) == want
    text = subprocess.run([jwconv, "--salvage", str(cut)], capture_output=True).stdout
    assert "".join(p.text + "\n" for p in jwfilter.iter_paragraphs(str(cut), salvage=True)) == \
        text.decode("utf-8")


def test_iter_paragraphs_gives_jwconvs_text(sample, jwconv, tmp_path):
    want = jwconv_output(jwconv, sample, "text", tmp_path).decode("utf-8")
    paragraphs = list(jwfilter.iter_paragraphs(sample))
    assert paragraphs and all(isinstance(p, jwfilter.Paragraph) for p in paragraphs)
    assert "".join(p.text + "\n" for p in paragraphs) == want
    assert all(p.format["alignment"] in ("left", "center", "right", "justify")
               for p in paragraphs)


def test_a_paragraph_longer_than_the_limit_ends_with_the_limits_error(make, tmp_path):
    # One paragraph of 40 MB: read() and iter_paragraphs stream it within a
    # small memory bound, and end it with the limit's error.
    doc = make("@blocks text=32000\n" + "lorem ipsum " * 3_500_000 + "\n", tmp_path / "one.jw")
    import resource

    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    chars = 0
    for record in jwfilter.read(doc):
        chars += len(record.get("text", ""))
    assert chars == 12 * 3_500_000
    with pytest.raises(jwfilter.OutputLimitError):
        for record in jwfilter.read(doc, max_output=10_000_000):
            pass
    with pytest.raises(jwfilter.OutputLimitError):
        for paragraph in jwfilter.iter_paragraphs(doc, max_output=10_000_000):
            pass
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert after - before < 48 * 1024, (before, after)  # KiB


CONVERT_AND_REPORT = """
import sys, time, jwfilter
doc, how = sys.argv[1], sys.argv[2]
print("ready", flush=True)
start = time.monotonic()
try:
    if how == "read":
        for record in jwfilter.read(doc):
            pass
    else:
        jwfilter.convert(doc, how)
    print("done", time.monotonic() - start)
except KeyboardInterrupt:
    print("KeyboardInterrupt", time.monotonic() - start)
"""


@pytest.mark.parametrize("how", ["pdf", "read"])
def test_ctrl_c_ends_a_conversion_at_once(how, make, tmp_path):
    """SIGINT during a long conversion: KeyboardInterrupt while it runs, not
    once it has returned."""
    import signal
    import sys
    import time

    markup = "@blocks text=32000\n" + ("lorem ipsum dolor sit amet " * 20 + "\n") * 20000
    doc = make(markup, tmp_path / "long.jw")

    def run(interrupt_after):
        proc = subprocess.Popen([sys.executable, "-c", CONVERT_AND_REPORT, doc, how],
                                stdout=subprocess.PIPE, text=True)
        assert proc.stdout.readline() == "ready\n"
        if interrupt_after is not None:
            time.sleep(interrupt_after)
            proc.send_signal(signal.SIGINT)
        out = proc.communicate(timeout=300)[0].split()
        return out[0], float(out[1])

    full = run(None)
    assert full[0] == "done"
    word, took = run(full[1] / 5)
    assert word == "KeyboardInterrupt"
    # Long before the conversion would have ended (the signal is looked for
    # every 20 ms).
    assert took < full[1] / 5 + full[1] / 4, (took, full)


def test_an_unknown_code_page_names_the_keyword(sample):
    with pytest.raises(jwfilter.EncodingError) as info:
        jwfilter.convert(sample, encoding="no-such-code-page")
    assert "encoding=" in str(info.value) and " --" not in str(info.value).replace(
        "jwconv --list-encodings", ""), str(info.value)
