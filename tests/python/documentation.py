"""The project's documentation as the tests read it, with line breaks and indentation folded into
single blanks: the Python help texts, the comments of the exported header and the README."""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
HEADER = ROOT / "client_api" / "include" / "tavik" / "tavik_client.h"
README = ROOT / "README.md"


def fold(text):
    return " ".join(text.split())


def help_text(method):
    return fold(method.__doc__)


def header_lines():
    return HEADER.read_text().splitlines()


def header_comment(declaration):
    """The /// comment right above the one header line that starts with `declaration`, its
    markers removed (lines kept: the parameter table is read by its rows)."""
    lines = header_lines()
    found = [i for i, line in enumerate(lines) if line.strip().startswith(declaration)]
    assert len(found) == 1, declaration
    comment = []
    i = found[0] - 1
    while lines[i].strip().startswith("///"):
        comment.insert(0, lines[i].strip()[3:])
        i -= 1
    return comment


def header_text():
    """Every comment of the header, folded."""
    return fold(" ".join(line.strip().lstrip("/") for line in header_lines() if line.strip().startswith("//")))


def readme_section(title):
    """The README section under `## title`, folded."""
    text = README.read_text()
    start = text.index("\n## " + title + "\n")
    end = text.find("\n## ", start + 1)
    return fold(text[start:end if end != -1 else len(text)])
