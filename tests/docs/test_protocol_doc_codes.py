"""docs/protocol.md names every code the programs can send, taken from where
the code defines them, and quotes every message template byte for byte."""
import glob
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_doc as doc  # noqa: E402

SRC = doc.SRC
STRING = r'"(?:[^"\\\n]|\\.)*"'
CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")


def source(rel):
    with open(os.path.join(SRC, rel), encoding="utf-8") as f:
        return f.read()


def unquote(literals):
    """The text of adjacent C++ string literals."""
    out = []
    for lit in re.findall(STRING, literals):
        out.append(re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)),
                          lit[1:-1]))
    return "".join(out)


def program_sources(*dirs):
    files = []
    for d in dirs:
        for ext in ("cpp", "h"):
            files += glob.glob(os.path.join(SRC, d, "**", "*." + ext), recursive=True)
    return sorted(files)


def string_texts(files):
    """Every string in the code of the files (comment lines left out),
    adjacent literals joined."""
    texts = []
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = "\n".join(line for line in f.read().split("\n")
                             if not line.lstrip().startswith(("//", "/*", "*")))
        for m in re.finditer(r"(?:%s\s*)+" % STRING, text):
            texts.append(unquote(m.group(0)))
    return texts


def audio_codes():
    """(kind, code, template) of every entry of the audio service's code table."""
    text = source("audio/protocol/event_codes.h")
    entries = re.findall(r"inline constexpr EventCode (\w+)\{\s*K::(Warning|Error),\s*(%s),\s*((?:%s\s*)+)\}"
                         % (STRING, STRING), text)
    return [(kind.lower(), unquote(code), unquote(template)) for _, kind, code, template in entries]


OCR_TABLE = "ocr/messages.h"


def ocr_table_block(namespace):
    """The string constants of one namespace of the OCR service's text table."""
    text = source(OCR_TABLE)
    block = re.search(r"namespace %s \{(.*?)\}\s*// namespace %s" % (namespace, namespace),
                      text, re.S).group(1)
    return [unquote(c) for c in re.findall(r"inline constexpr std::string_view \w+ = (%s);"
                                           % STRING, block)]


def ocr_codes():
    return ocr_table_block("codes")


def cloud_reasons():
    return ocr_table_block("reasons")


def ocr_templates():
    """Every message template of the OCR service's text table."""
    text = source(OCR_TABLE)
    block = re.search(r"namespace msg \{(.*?)\}\s*// namespace msg", text, re.S).group(1)
    return [unquote(c) for c in re.findall(r"inline constexpr char \w+\[\] = ((?:%s\s*)+);"
                                           % STRING, block)]


def rows_with(rows, cell):
    return [r for r in rows if cell in r]


class CodesAreDocumented(unittest.TestCase):
    def test_every_audio_code_with_its_kind_and_template(self):
        codes = audio_codes()
        self.assertGreaterEqual(len(codes), 25)
        rows = doc.table_rows(doc.section("vorn-audio-core"))
        for kind, code, template in codes:
            with self.subTest(code=code, template=template):
                candidates = [r for r in rows_with(rows, "`%s`" % code) if kind in r]
                self.assertTrue(candidates, "no %s row for `%s`" % (kind, code))
                if template != "{}":
                    self.assertTrue([r for r in candidates if "`%s`" % template in r],
                                    "template not quoted: %s" % template)

    def test_audio_codes_come_only_from_the_table(self):
        # An event built with a code written in place would escape the
        # check above.
        for path in program_sources("audio"):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            with self.subTest(file=os.path.relpath(path, SRC)):
                self.assertIsNone(re.search(r"Event::(Warning|Error)\{\s*\"", text))
                self.assertIsNone(re.search(r"(Warning|Error)\{std::string\(\"", text))

    def test_every_ocr_code(self):
        codes = ocr_codes()
        self.assertEqual(len(codes), len(set(codes)))
        self.assertGreaterEqual(len(codes), 4)
        rows = doc.table_rows(doc.section("vorn-ocr-core"))
        for code in codes:
            with self.subTest(code=code):
                self.assertTrue(rows_with(rows, "`%s`" % code), "no row for `%s`" % code)

    def test_ocr_codes_come_only_from_the_table(self):
        for path in program_sources("ocr"):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            with self.subTest(file=os.path.relpath(path, SRC)):
                self.assertIsNone(re.search(r"error_event\(\s*\"", text))

    def test_every_cloud_reason(self):
        reasons = cloud_reasons()
        self.assertEqual(len(reasons), 4)
        rows = doc.table_rows(doc.section("vorn-ocr-core"))
        for reason in reasons:
            with self.subTest(reason=reason):
                self.assertTrue(rows_with(rows, "`%s`" % reason), "no row for `%s`" % reason)


class OcrTextsComeFromTheTable(unittest.TestCase):
    def test_the_table_holds_the_templates(self):
        templates = ocr_templates()
        self.assertEqual(len(templates), len(set(templates)))
        self.assertGreaterEqual(len(templates), 40)

    def test_no_ocr_source_writes_a_chinese_text_in_place(self):
        # A message written where it is used would escape the table, and
        # with it the check of the documentation against the table.
        for path in program_sources("ocr"):
            if os.path.relpath(path, SRC) == OCR_TABLE:
                continue
            with self.subTest(file=os.path.relpath(path, SRC)):
                self.assertEqual([t for t in string_texts([path]) if CJK.search(t)], [])


class TemplatesAreCopies(unittest.TestCase):
    def test_every_quoted_chinese_text_is_a_text_of_the_programs(self):
        # A text in backquotes with Chinese in it is a template or a reason
        # copied from the code: it must be there byte for byte.
        texts = set(string_texts(program_sources("ocr", "audio", "common")))
        quoted = [s for s in doc.code_spans(doc.read_doc()) if CJK.search(s)]
        self.assertGreaterEqual(len(quoted), 40)
        for span in quoted:
            with self.subTest(text=span):
                self.assertTrue(span in texts, "not a text of the sources: " + span)


if __name__ == "__main__":
    unittest.main()
