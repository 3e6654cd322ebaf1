"""What the ODT and DOCX read-back tests share: the tools, the sample
converted once per session, and LibreOffice run once per target format over
every package that needs it (it takes seconds to start)."""

import functools
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def tool(variables, relative):
    """A tool named by the first of `variables` that is set, else from the
    Release build of scripts/ci/80-outputs.sh (build/outputs) or
    build/release; the test is skipped when it is not built."""
    for variable in variables:
        if os.environ.get(variable):
            candidates = [pathlib.Path(os.environ[variable])]
            break
    else:
        candidates = [ROOT / "build" / d / relative for d in ("outputs", "release")]
    for path in candidates:
        if os.access(path, os.X_OK):
            return str(path)
    pytest.skip(f"{relative} is not built ({variables[0]} names it)")


def jwconv():
    return tool(("JW_JWCONV", "JWCONV"), "tools/jwconv/jwconv")


def jwmake():
    return tool(("JW_JWMAKE", "JWMAKE"), "tools/jwmake/jwmake")


def run_document_tool():
    # The CMake target jwhost_run_document (host/tests).
    return tool(("JW_RUNDOC", "JWRUNDOC"), "host/tests/jwhost_run_document")


@functools.lru_cache(maxsize=None)
def workdir():
    return pathlib.Path(tempfile.mkdtemp(prefix="jw-readback-zip-"))


@functools.lru_cache(maxsize=None)
def sample():
    """samples/sample.jwm made into a document, and converted to text, ODT
    and DOCX."""
    out = workdir()
    doc = out / "sample.jw"
    subprocess.run([jwmake(), str(ROOT / "samples" / "sample.jwm"), "-o", str(doc)], check=True)
    for ext in ("txt", "odt", "docx"):
        subprocess.run([jwconv(), str(doc), "-o", str(out / f"sample.{ext}")], check=True)
    return out


@functools.lru_cache(maxsize=None)
def libreoffice(target):
    """The sample's ODT and DOCX converted by LibreOffice to `target` ("txt",
    "html"), in one soffice run with a profile of its own: a dict from the
    package's extension to the converted file's text."""
    soffice = shutil.which("soffice")
    if soffice is None:
        raise RuntimeError("soffice is missing (libreoffice-writer-nogui)")
    src = sample()
    out = workdir() / f"lo-{target}"
    out.mkdir(exist_ok=True)
    # Two names, so that the two conversions do not overwrite each other.
    inputs = []
    for ext in ("odt", "docx"):
        copy = out / f"from-{ext}.{ext}"
        shutil.copy(src / f"sample.{ext}", copy)
        inputs.append(str(copy))
    profile = workdir() / "lo-profile"
    filt = "txt:Text (encoded):UTF8" if target == "txt" else target
    subprocess.run(
        [soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
         "--convert-to", filt, "--outdir", str(out), *inputs],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    result = {}
    for ext in ("odt", "docx"):
        converted = out / f"from-{ext}.{target}"
        assert converted.exists(), f"LibreOffice did not read the {ext.upper()} package"
        result[ext] = converted.read_text(encoding="utf-8")
    return result


def comparable_lines(text):
    """Text as both LibreOffice and jwconv --to text give it, less what they
    give differently: the field line (LibreOffice fills the fields in), the
    optional hyphen (jwconv drops it), the page break (a form feed in jwconv's
    text, a new line in LibreOffice's) and a byte-order mark."""
    text = text.lstrip("\ufeff").replace("\u00ad", "").replace("\f", "\n")
    return [line for line in text.splitlines() if not line.startswith("Page ")]
