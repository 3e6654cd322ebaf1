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
