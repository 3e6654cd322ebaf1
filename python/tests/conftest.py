"""Fixtures of the Python module's tests: the converter and the document
writer of the same build (JW_JWCONV, JW_JWMAKE), and documents made with them."""

import os
import random
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def _tool(name):
    var = "JW_" + name.upper()
    path = os.environ.get(var)
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"{var} does not name the built {name}")
    return path


@pytest.fixture(scope="session")
def jwconv():
    return _tool("jwconv")


@pytest.fixture(scope="session")
def jwmake():
    return _tool("jwmake")


def make_document(jwmake, markup, path):
    subprocess.run([jwmake, "-o", str(path)], input=markup.encode("utf-8"), check=True)
    return str(path)


@pytest.fixture(scope="session")
def sample(jwmake, tmp_path_factory):
    out = tmp_path_factory.mktemp("sample") / "sample.jw"
    subprocess.run([jwmake, os.path.join(ROOT, "samples", "sample.jwm"), "-o", str(out)], check=True)
    return str(out)


WORDS = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()


def corpus_markup(seed):
    """A small document's markup: a few paragraphs of words, some bold."""
    rnd = random.Random(seed)
    lines = ["@version %d" % rnd.choice([1, 2, 3]), "@font Courier"]
    for _ in range(rnd.randint(1, 30)):
        words = [rnd.choice(WORDS) for _ in range(rnd.randint(1, 40))]
        if rnd.random() < 0.3:
            words[0] = "{b}" + words[0] + "{/b}"
        lines.append(" ".join(words))
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="session")
def make(jwmake):
    def maker(markup, path):
        return make_document(jwmake, markup, path)

    return maker
