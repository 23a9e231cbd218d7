"""Reading docs/protocol.md the way its examples are meant: the fenced blocks
of lines in and lines out, the sections of each program, the shape rule by
which a real answer matches a documented one, and the runner that puts each
example through the real program."""
import contextlib
import json
import os
import re
import shlex
import subprocess
import tempfile
import time

SRC = os.environ["VORN_SOURCE_DIR"]
DOC = os.path.join(SRC, "docs", "protocol.md")

# Numbers of an audio answer that must be equal; every other number only
# keeps its type. (An OCR answer must equal its line byte for byte.)
FIXED_NUMBERS = {"version", "sampleRate", "seq", "resumedFrom"}

FENCE = re.compile(r"^```(.*)$")


def read_doc():
    with open(DOC, encoding="utf-8") as f:
        return f.read()


class Block:
    """One fenced block: its language, its role word, its attributes."""

    def __init__(self, info, lines, line_no):
        words = shlex.split(info)
        self.lang = words[0] if words else ""
        self.role = words[1] if len(words) > 1 else ""
        self.attrs = {}
        self.flags = set()
        for w in words[2:]:
            if "=" in w:
                k, v = w.split("=", 1)
                self.attrs[k] = v
            else:
                self.flags.add(w)
        self.lines = lines
        self.line_no = line_no


def fenced_blocks(text):
    blocks, inside, info, body, start = [], False, "", [], 0
    for no, line in enumerate(text.split("\n"), 1):
        m = FENCE.match(line)
        if not inside and m:
            inside, info, body, start = True, m.group(1), [], no
        elif inside and line == "```":
            blocks.append(Block(info, body, start))
            inside = False
        elif inside:
            body.append(line)
    assert not inside, "unclosed fence at line %d" % start
    return blocks


def prose(text):
    """The text outside fenced blocks."""
    out, inside = [], False
    for line in text.split("\n"):
        if line.startswith("```"):
            inside = not inside
            continue
        if not inside:
            out.append(line)
    return "\n".join(out)


class Example:
    def __init__(self, program, given, expected):
        self.program = program
        self.given = given        # the block of lines in
        self.expected = expected  # the block of lines out
        self.line_no = given.line_no

    def __repr__(self):
        return "%s example at docs/protocol.md:%d" % (self.program, self.line_no)


def examples(program, text=None):
    """Every pair of a `<program>-in` block and the `<program>-out` block
    right after it."""
    blocks = fenced_blocks(text if text is not None else read_doc())
    found = []
    for k, b in enumerate(blocks):
        if b.role == program + "-in":
            nxt = blocks[k + 1] if k + 1 < len(blocks) else None
            assert nxt is not None and nxt.role == program + "-out", \
                "docs/protocol.md:%d: lines in without lines out" % b.line_no
            found.append(Example(program, b, nxt))
        elif b.role == program + "-out":
            assert k > 0 and blocks[k - 1].role == program + "-in", \
                "docs/protocol.md:%d: lines out without lines in" % b.line_no
    return found


def lines_in(program):
    """Every line in of every example of `program`, one text."""
    return "\n".join(line for e in examples(program) for line in e.given.lines)


def run_example(example, binary, default_args, cwd, line_gap=0.0, drop_env=(), timeout=600):
    """A fresh `binary` with the arguments of the lines in (`args=`) or
    `default_args`, in `cwd`, without the variables `drop_env`. With no
    `line_gap` all lines in are written at once and the input closed;
    otherwise the first line at once, each further line `line_gap` seconds
    after the previous one, and the input closed `line_gap` seconds after the
    last. Returns (exit status, standard output as text, standard error)."""
    given = example.given
    args = shlex.split(given.attrs["args"]) if "args" in given.attrs else list(default_args)
    env = {k: v for k, v in os.environ.items() if k not in drop_env}
    proc = subprocess.Popen([binary] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=cwd, env=env)
    try:
        if line_gap:
            for k, line in enumerate(given.lines):
                if k:
                    time.sleep(line_gap)
                proc.stdin.write(line.encode("utf-8") + b"\n")
                proc.stdin.flush()
            time.sleep(line_gap)
            out, err = proc.communicate(timeout=timeout)
        else:
            stdin = "".join(line + "\n" for line in given.lines).encode("utf-8")
            out, err = proc.communicate(input=stdin, timeout=timeout)
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    return proc.returncode, out.decode("utf-8"), err


def run_every_example(test, program, binary, check, default_args=(), fresh_dir=False,
                      **run_options):
    """Runs each example of `program` through `run_example`, in a subtest of
    `test`, in the repository's root or, with `fresh_dir`, in a new empty
    directory. Checks what every program owes (nothing on standard error,
    the exit status of the lines out's `status=`, 0 if none), then calls
    `check(example, out, cwd)`. Returns the number of examples run."""
    found = examples(program)
    for example in found:
        place = tempfile.TemporaryDirectory() if fresh_dir else contextlib.nullcontext(SRC)
        with test.subTest(example=repr(example)), place as cwd:
            status, out, err = run_example(example, binary, default_args, cwd, **run_options)
            test.assertEqual(err, b"")
            test.assertEqual(status, int(example.expected.attrs.get("status", "0")))
            check(example, out, cwd)
    return len(found)


def code_block(role, text=None):
    blocks = [b for b in fenced_blocks(text if text is not None else read_doc()) if b.role == role]
    assert len(blocks) == 1, "expected one %s block, found %d" % (role, len(blocks))
    return "\n".join(blocks[0].lines) + "\n"


def section(title, text=None):
    """The text of the level-2 section with this title, up to the next one."""
    text = text if text is not None else read_doc()
    m = re.search(r"^## %s\n(.*?)(?=^## |\Z)" % re.escape(title), text, re.M | re.S)
    assert m, "no section %r" % title
    return m.group(1)


def table_rows(text):
    """The cells of every Markdown table row (header and separator rows too)."""
    rows = []
    for line in prose(text).split("\n"):
        if line.startswith("|") and line.rstrip().endswith("|"):
            rows.append([c.strip() for c in line.strip()[1:-1].split("|")])
    return rows


def code_spans(text):
    """The contents of the inline code spans of the prose."""
    spans = []
    for m in re.finditer(r"(`+)(.+?)(?<!`)\1(?!`)", prose(text), re.S):
        body = m.group(2)
        if body.startswith(" ") and body.endswith(" ") and body.strip():
            body = body[1:-1]
        spans.append(body)
    return spans


def kind(value):
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, int):
        return "integer"
    if isinstance(value, float):
        return "float"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "list"
    if isinstance(value, dict):
        return "object"
    return "null"


def shape_errors(expected, actual, where="", key=None):
    """Where `actual` differs from the documented `expected` by the rule of
    the document: same keys in the same order, same types; strings and
    booleans equal, and the numbers of FIXED_NUMBERS."""
    if kind(expected) != kind(actual):
        return ["%s: %s, documented %s" % (where or "line", kind(actual), kind(expected))]
    if isinstance(expected, dict):
        if list(expected) != list(actual):
            return ["%s: keys %s, documented %s" % (where or "line", list(actual), list(expected))]
        errors = []
        for k in expected:
            errors += shape_errors(expected[k], actual[k], "%s.%s" % (where, k) if where else k, k)
        return errors
    if isinstance(expected, list):
        if len(expected) != len(actual):
            return ["%s: %d elements, documented %d" % (where, len(actual), len(expected))]
        errors = []
        for i, (e, a) in enumerate(zip(expected, actual)):
            errors += shape_errors(e, a, "%s[%d]" % (where, i), key)
        return errors
    if isinstance(expected, (str, bool)) or expected is None:
        return [] if expected == actual else ["%s: %r, documented %r" % (where, actual, expected)]
    if key in FIXED_NUMBERS and expected != actual:
        return ["%s: %r, documented %r" % (where, actual, expected)]
    return []


def parse_lines(lines, where):
    out = []
    for k, text in enumerate(lines):
        try:
            out.append(json.loads(text))
        except ValueError as e:
            raise AssertionError("%s, line %d is not JSON: %s\n%s" % (where, k + 1, e, text))
    return out
