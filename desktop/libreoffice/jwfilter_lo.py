# The office's type detection and import filter for documents of
# "JustWrite 1.0", "JustWrite 2.0" and "Q&A Write 3.0".
#
# - org.jwfilter.TypeDetection (com.sun.star.document.ExtendedTypeDetection)
#   reads the first bytes of a candidate file and asks the module jwfilter's
#   detect() about them: the header decides, not the file's name.
# - org.jwfilter.ImportFilter (com.sun.star.document.ImportFilter) converts
#   the document into one flat OpenDocument text file in a child process
#   (pythonpath/jwfilter_flat.py, the project's ODT writer) and hands that
#   file to the office's own ODF importer for text documents, which parses
#   it into the new Writer document: the document arrives as the office
#   reads our ODT.
#
# The conversion runs outside the office's process, with a time limit, so
# that no document can make the office hang or crash; a document that fails
# makes filter() return False, which the office reports as its general
# input/output error, and our message goes to standard error.
import os
import shutil
import subprocess
import sys
import tempfile

import uno
import unohelper
from com.sun.star.document import XExtendedFilterDetection, XFilter, XImporter
from com.sun.star.lang import XInitialization, XServiceInfo

TYPE_NAME = "jwfilter_JustWrite"
DETECTION_NAME = "org.jwfilter.TypeDetection"
IMPORT_NAME = "org.jwfilter.ImportFilter"
# What detection reads of a file: the header and the start of the block
# chain (the module's detect() looks at no more).
DETECT_BYTES = 1024
# How long a conversion may take before the child is killed, in seconds
# (JWFILTER_OFFICE_TIMEOUT overrides it).
DEFAULT_TIMEOUT = 60.0

_HERE = os.path.dirname(os.path.abspath(__file__))
_FLAT = os.path.join(_HERE, "pythonpath", "jwfilter_flat.py")


def log(message):
    """One line on the office's standard error."""
    try:
        sys.stderr.write(f"jwfilter: {message}\n")
        sys.stderr.flush()
    except Exception:
        pass


def _props(seq):
    return {p.Name: p.Value for p in seq or ()}


def _document_name(props):
    url = props.get("URL") or props.get("FileName") or ""
    if url.startswith("file:"):
        try:
            return uno.fileUrlToSystemPath(url)
        except Exception:
            pass
    return url or "(stream)"


def _read_all(stream, out):
    while True:
        n, data = stream.readBytes(None, 1 << 16)
        if n <= 0:
            return
        out.write(data.value)


def _python():
    """The interpreter the office runs its Python in (the same version, so the
    same folder of modules), as a program."""
    name = f"python{sys.version_info.major}.{sys.version_info.minor}"
    own = os.path.join(sys.base_exec_prefix, "bin", name)
    if os.access(own, os.X_OK):
        return own
    return shutil.which(name) or shutil.which("python3") or "/usr/bin/python3"


def _timeout():
    try:
        return float(os.environ.get("JWFILTER_OFFICE_TIMEOUT", DEFAULT_TIMEOUT))
    except ValueError:
        return DEFAULT_TIMEOUT


def flat_document(source_path, work, name):
    """Converts `source_path` into a flat ODT in `work`; returns its path, or
    raises RuntimeError with the message for the log."""
    flat = os.path.join(work, "document.fodt")
    timeout = _timeout()
    try:
        done = subprocess.run(
            [_python(), _FLAT, source_path, flat, str(timeout)],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            timeout=timeout,
            close_fds=True,
        )
    except subprocess.TimeoutExpired:
        raise RuntimeError(f"{name}: timed out after {timeout:g} s") from None
    except OSError as e:
        raise RuntimeError(f"{name}: cannot start the converter: {e}") from None
    if done.returncode != 0 or not os.path.exists(flat):
        lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
        last = lines[-1] if lines else f"the converter ended with status {done.returncode}"
        kind, _, message = last.partition("\t")
        raise RuntimeError(f"{name}: {message or kind}")
    return flat


class TypeDetection(unohelper.Base, XExtendedFilterDetection, XServiceInfo):
    def __init__(self, ctx):
        self.ctx = ctx

    # XExtendedFilterDetection
    def detect(self, descriptor):
        props = _props(descriptor)
        stream = props.get("InputStream")
        if stream is None:
            return "", descriptor
        try:
            import jwfilter

            seekable = hasattr(stream, "seek")
            if seekable:
                stream.seek(0)
            n, data = stream.readBytes(None, DETECT_BYTES)
            if seekable:
                stream.seek(0)
            header = bytes(data.value[:n]) if n > 0 else b""
            found = jwfilter.detect(header)
        except Exception as e:
            log(f"{_document_name(props)}: detection failed: {e}")
            return "", descriptor
        # "low" is the version byte and three zero bytes alone, which many
        # files of other kinds have: it is taken only with the format's own
        # extension.
        confidence = found.get("confidence")
        name = _document_name(props).lower()
        if confidence in ("medium", "high") or (confidence == "low" and name.endswith(".jw")):
            return TYPE_NAME, descriptor
        return "", descriptor

    # XServiceInfo
    def getImplementationName(self):
        return DETECTION_NAME

    def supportsService(self, name):
        return name in self.getSupportedServiceNames()

    def getSupportedServiceNames(self):
        return ("com.sun.star.document.ExtendedTypeDetection",)


# A document that the office loads from a package starts from the defaults
# of OpenDocument; one that an import filter fills starts from those of a new
# document, which differ in these properties. The filter sets them to the
# package's values first, so that the document is laid out as our ODT is
# (what the document itself says overrides them).
PACKAGE_DEFAULTS = {
    "com.sun.star.text.Defaults": {
        "CharAutoKerning": False,
        "CharHeightAsian": 12.0,
        "CharColor": 0,
        "CharTransparence": 0,
        "CollapsingBorders": False,
        "ParaHyphenationMaxLeadingChars": 0,
        "ParaHyphenationMaxTrailingChars": 0,
        "ParaHyphenationMinWordLength": 0,
    },
    "com.sun.star.document.Settings": {
        "FootnoteInColumnToPageEnd": False,
        "MathBaselineAlignment": False,
    },
}


class ImportFilter(unohelper.Base, XFilter, XImporter, XInitialization, XServiceInfo):
    def __init__(self, ctx):
        self.ctx = ctx
        self.document = None

    # XInitialization: the filter's configuration, which it does not need.
    def initialize(self, arguments):
        pass

    # XImporter
    def setTargetDocument(self, document):
        self.document = document

    # XFilter
    def filter(self, descriptor):
        props = _props(descriptor)
        name = _document_name(props)
        if self.document is None:
            log(f"{name}: no target document")
            return False
        try:
            with tempfile.TemporaryDirectory(prefix="jwfilter-office-") as work:
                path = self._source_path(props, work)
                flat = flat_document(path, work, name)
                self._set_package_defaults()
                self._import(flat, props)
            return True
        except Exception as e:
            log(str(e) if isinstance(e, RuntimeError) else f"{name}: {type(e).__name__}: {e}")
            return False

    def cancel(self):
        pass

    def _set_package_defaults(self):
        for service, values in PACKAGE_DEFAULTS.items():
            target = self.document.createInstance(service)
            for key, value in values.items():
                try:
                    target.setPropertyValue(key, value)
                except Exception as e:  # a property this office does not have
                    log(f"{service}.{key}: {e}")

    def _source_path(self, props, work):
        """A path the child can read: the document's own file, or a copy of
        the office's stream of it."""
        url = props.get("URL") or ""
        if url.startswith("file:"):
            path = uno.fileUrlToSystemPath(url)
            if os.path.isfile(path):
                return path
        stream = props.get("InputStream")
        if stream is None:
            raise RuntimeError(f"{_document_name(props)}: no input stream")
        path = os.path.join(work, "document.jw")
        if hasattr(stream, "seek"):
            stream.seek(0)
        with open(path, "wb") as out:
            _read_all(stream, out)
        return path

    def _import(self, flat, props):
        """The flat document into the target through the office's ODF
        importer for text documents, which parses it itself (XFastParser)."""
        smgr = self.ctx.ServiceManager
        importer = smgr.createInstanceWithContext("com.sun.star.comp.Writer.XMLOasisImporter", self.ctx)
        importer.setTargetDocument(self.document)
        access = smgr.createInstanceWithContext("com.sun.star.ucb.SimpleFileAccess", self.ctx)
        url = uno.systemPathToFileUrl(flat)
        stream = access.openFileRead(url)
        try:
            source = uno.createUnoStruct("com.sun.star.xml.sax.InputSource")
            source.aInputStream = stream
            source.sSystemId = props.get("URL") or url
            importer.parseStream(source)
        finally:
            stream.closeInput()

    # XServiceInfo
    def getImplementationName(self):
        return IMPORT_NAME

    def supportsService(self, name):
        return name in self.getSupportedServiceNames()

    def getSupportedServiceNames(self):
        return ("com.sun.star.document.ImportFilter",)


g_ImplementationHelper = unohelper.ImplementationHelper()
g_ImplementationHelper.addImplementation(
    TypeDetection, DETECTION_NAME, ("com.sun.star.document.ExtendedTypeDetection",)
)
g_ImplementationHelper.addImplementation(
    ImportFilter, IMPORT_NAME, ("com.sun.star.document.ImportFilter",)
)
