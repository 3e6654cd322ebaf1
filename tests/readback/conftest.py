"""Fixtures of the read-back tests: the converter and the document maker built
by scripts/ci/80-outputs.sh (JW_JWCONV, JW_JWMAKE), the sample document and a
scratch folder. Each format's tests live in test_FORMAT.py next to this file."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _tool(variable, default):
    path = pathlib.Path(os.environ.get(variable, ROOT / "build" / "outputs" / default))
    if not path.is_file():
        pytest.skip(f"{variable}: {path} is not built")
    return path


@pytest.fixture(scope="session")
def jwconv():
    """Path of the converter."""
    return _tool("JW_JWCONV", "tools/jwconv/jwconv")


@pytest.fixture(scope="session")
def jwmake():
    """Path of the document maker."""
    return _tool("JW_JWMAKE", "tools/jwmake/jwmake")


@pytest.fixture
def workdir(tmp_path):
    """A fresh folder for one test's files."""
    return tmp_path


@pytest.fixture(scope="session")
def make_doc(jwmake, tmp_path_factory):
    """make_doc(markup, name="doc") writes markup as a .jwm file, builds it with
    jwmake and returns the document's path."""
    folder = tmp_path_factory.mktemp("docs")
    count = [0]

    def make(markup, name="doc"):
        count[0] += 1
        source = folder / f"{name}-{count[0]}.jwm"
        source.write_text(markup, encoding="utf-8")
        doc = source.with_suffix(".jw")
        subprocess.run([str(jwmake), str(source), "-o", str(doc)], check=True)
        return doc

    return make


@pytest.fixture(scope="session")
def sample_doc(jwmake, tmp_path_factory):
    """The document made from samples/sample.jwm."""
    source = pathlib.Path(os.environ.get("JW_SAMPLE", ROOT / "samples" / "sample.jwm"))
    doc = tmp_path_factory.mktemp("sample") / "sample.jw"
    subprocess.run([str(jwmake), str(source), "-o", str(doc)], check=True)
    return doc


@pytest.fixture(scope="session")
def convert(jwconv):
    """convert(doc, fmt, out=None, *args) runs jwconv --to fmt; returns the output
    (bytes) when out is None, else the path written. Fails on a non-zero exit."""

    def run(doc, fmt, out=None, *args):
        command = [str(jwconv), "--to", fmt, *args, str(doc)]
        if out is None:
            return subprocess.run(command, check=True, capture_output=True).stdout
        subprocess.run(command + ["-o", str(out)], check=True, capture_output=True)
        return out

    return run
