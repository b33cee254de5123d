#!/usr/bin/env python3
"""Generates uca_tables.cpp: the default weight pages of the UCA collations and the rule texts of
the tailored ones.

Sources (Debian package "unicode-data", version 15.0.0):
- /usr/share/unicode/allkeys.txt: the Default Unicode Collation Element Table, version 15.0.0;
- /usr/share/unicode/DerivedAge.txt of the same version.

The weight pages hold the primary weights of the characters assigned by Unicode 4.0 (by
DerivedAge.txt), for single code points of the Basic Multilingual Plane; contractions of the
table are not used. Each character's list is its non-zero primaries in order. The primaries are
re-numbered in their order in the table, so that:
- the eight primaries below the space keep their values (0x0201-0x0208) and the space weighs
  0x0209;
- A and a weigh 0x0E33: the primaries between the space and a are packed from 0x0209, and the
  slots left over before 0x0E33 stay free;
- the primaries from a on are packed from 0x0E33;
- after the first primary of every character that a rule text below uses as a base, as many
  slots stay free as the rule text adds to it, so that a tailored weight (the base weight plus
  a count) never reaches the next primary;
- implicit weights (0xFB40 and up, and the second weight after one) keep their values; they are
  the weights of the canonical equivalents of the compatibility ideographs.
A code point of a page that has weights but no entry of its own gets its implicit weights:
(code point / 32768) + 0xFBC0 (0xFB40 for U+4E00-U+9FA5, 0xFB80 for U+3400-U+4DB5) and code
point | 0x8000. Pages without any entry are null: the collation computes the same implicit
weights for them.

Usage: gen_uca.py [--out DIR]   (default: the directory of this script)
"""

import argparse
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sources  # noqa: E402

DUCET = f"{sources.UNICODE_DIR}/allkeys.txt"
AGES = f"{sources.UNICODE_DIR}/DerivedAge.txt"
EXPECTED_VERSION = "15.0.0"
SUBSET_AGE = (4, 0)
SPACE_WEIGHT = 0x0209
A_WEIGHT = 0x0E33
IMPLICIT_FIRST = 0xFB00

# The tailoring rule texts of the compiled UCA collations, in the order of their ids (the
# unicode collation itself has the empty text).
RULES = [
    ('icelandic', r"& A < \u00E1 <<< \u00C1 & D < \u00F0 <<< \u00D0 & E < \u00E9 <<< \u00C9 & I < \u00ED <<< \u00CD & O < \u00F3 <<< \u00D3 & U < \u00FA <<< \u00DA & Y < \u00FD <<< \u00DD & Z < \u00FE <<< \u00DE < \u00E6 <<< \u00C6 << \u00E4 <<< \u00C4 < \u00F6 <<< \u00D6 << \u00F8 <<< \u00D8 < \u00E5 <<< \u00C5 "),
    ('latvian', r"& C < \u010D <<< \u010C & G < \u0123 <<< \u0122 & I < \u0079 <<< \u0059 & K < \u0137 <<< \u0136 & L < \u013C <<< \u013B & N < \u0146 <<< \u0145 & R < \u0157 <<< \u0156 & S < \u0161 <<< \u0160 & Z < \u017E <<< \u017D "),
    ('romanian', r"& A < \u0103 <<< \u0102 < \u00E2 <<< \u00C2 & I < \u00EE <<< \u00CE & S < \u0219 <<< \u0218 << \u015F <<< \u015E & T < \u021B <<< \u021A << \u0163 <<< \u0162 "),
    ('slovenian', r"& C < \u010D <<< \u010C & S < \u0161 <<< \u0160 & Z < \u017E <<< \u017D "),
    ('polish', r"& A < \u0105 <<< \u0104 & C < \u0107 <<< \u0106 & E < \u0119 <<< \u0118 & L < \u0142 <<< \u0141 & N < \u0144 <<< \u0143 & O < \u00F3 <<< \u00D3 & S < \u015B <<< \u015A & Z < \u017A <<< \u0179 < \u017C <<< \u017B"),
    ('estonian', r"& S < \u0161 <<< \u0160  < \u007A <<< \u005A  < \u017E <<< \u017D & W < \u00F5 <<< \u00D5 < \u00E4 <<< \u00C4 < \u00F6 <<< \u00D6 < \u00FC <<< \u00DC "),
    ('spanish', r"& N < \u00F1 <<< \u00D1 "),
    ('swedish', r"& Y <<\u00FC <<< \u00DC & Z < \u00E5 <<< \u00C5 < \u00E4 <<< \u00C4 << \u00E6 <<< \u00C6 < \u00F6 <<< \u00D6 << \u00F8 <<< \u00D8 "),
    ('turkish', r"& C < \u00E7 <<< \u00C7 & G < \u011F <<< \u011E & H < \u0131 <<< \u0049 & O < \u00F6 <<< \u00D6 & S < \u015F <<< \u015E & U < \u00FC <<< \u00DC "),
    ('czech', r"& C < \u010D <<< \u010C & H <      ch <<<      Ch <<< CH& R < \u0159 <<< \u0158& S < \u0161 <<< \u0160& Z < \u017E <<< \u017D"),
    ('danish', r"& Y << \u00FC <<< \u00DC << \u0171 <<< \u0170& Z  < \u00E6 <<< \u00C6 << \u00E4 <<< \u00C4 < \u00F8 <<< \u00D8 << \u00F6 <<< \u00D6 << \u0151 <<< \u0150 < \u00E5 <<< \u00C5 << aa <<<  Aa <<< AA"),
    ('lithuanian', r"& C << ch <<< Ch <<< CH< \u010D <<< \u010C& E << \u0119 <<< \u0118 << \u0117 <<< \u0116& I << y <<< Y& S  < \u0161 <<< \u0160& Z  < \u017E <<< \u017D"),
    ('slovak', r"& A < \u00E4 <<< \u00C4& C < \u010D <<< \u010C& H < ch <<< Ch <<< CH& O < \u00F4 <<< \u00D4& S < \u0161 <<< \u0160& Z < \u017E <<< \u017D"),
    ('spanish2', r"&C <  ch <<< Ch <<< CH&L <  ll <<< Ll <<< LL&N < \u00F1 <<< \u00D1"),
    ('roman', r"& I << j <<< J & V << u <<< U "),
    ('persian', r"& \u066D < \u064E < \uFE76 < \uFE77 < \u0650 < \uFE7A < \uFE7B < \u064F < \uFE78 < \uFE79 < \u064B < \uFE70 < \uFE71 < \u064D < \uFE74 < \u064C < \uFE72& \uFE7F < \u0653 < \u0654 < \u0655 < \u0670& \u0669 < \u0622 < \u0627 < \u0671 < \u0621 < \u0623 < \u0625 < \u0624 < \u0626& \u0642 < \u06A9 < \u0643& \u0648 < \u0647 < \u0629 < \u06C0 < \u06CC < \u0649 < \u064A& \uFE80 < \uFE81 < \uFE82 < \uFE8D < \uFE8E < \uFB50 < \uFB51 < \uFE80 < \uFE83 < \uFE84 < \uFE87 < \uFE88 < \uFE85 < \uFE86 < \u0689 < \u068A& \uFEAE < \uFDFC& \uFED8 < \uFB8E < \uFB8F < \uFB90 < \uFB91 < \uFED9 < \uFEDA < \uFEDB < \uFEDC& \uFEEE < \uFEE9 < \uFEEA < \uFEEB < \uFEEC < \uFE93 < \uFE94 < \uFBA4 < \uFBA5 < \uFBFC < \uFBFD < \uFBFE < \uFBFF < \uFEEF < \uFEF0 < \uFEF1 < \uFEF2 < \uFEF3 < \uFEF4 < \uFEF5 < \uFEF6 < \uFEF7 < \uFEF8 < \uFEF9 < \uFEFA < \uFEFB < \uFEFC"),
    ('esperanto', r"& C < \u0109 <<< \u0108& G < \u011D <<< \u011C& H < \u0125 <<< \u0124& J < \u0135 <<< \u0134& S < \u015d <<< \u015c& U < \u016d <<< \u016c"),
    ('hungarian', r"&O < \u00F6 <<< \u00D6 << \u0151 <<< \u0150&U < \u00FC <<< \u00DC << \u0171 <<< \u0170"),
]


def read_ages():
    ages = {}
    with open(AGES, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            codes, version = [x.strip() for x in line.split(";")]
            first, _, last = codes.partition("..")
            first = int(first, 16)
            last = int(last or codes, 16)
            major, minor = (int(x) for x in version.split("."))
            for cp in range(first, min(last, 0xFFFF) + 1):
                ages[cp] = (major, minor)
    return ages


def read_primaries(ages):
    """{code point: [primary, ...]} for the subset; implicit pairs are marked by their values."""
    keys = {}
    ce_re = re.compile(r"\[[.*]([0-9A-F]{4})\.[0-9A-F]{4}\.[0-9A-F]{4}\]")
    with open(DUCET, encoding="utf-8") as f:
        for line in f:
            if line.startswith("@version"):
                version = line.split()[1]
                if version != EXPECTED_VERSION:
                    sys.exit(f"{DUCET} is version {version}, expected {EXPECTED_VERSION}")
            line = line.split("#", 1)[0].strip()
            if not line or line.startswith("@"):
                continue
            codes, elements = line.split(";", 1)
            codes = codes.split()
            if len(codes) != 1:
                continue  # a contraction
            cp = int(codes[0], 16)
            if cp > 0xFFFF or ages.get(cp, (99, 0)) > SUBSET_AGE:
                continue
            keys[cp] = [int(p, 16) for p in ce_re.findall(elements) if int(p, 16) != 0]
    return keys


def tokens(text):
    """The tokens of a rule text: ('&',), ('<', level) or ('c', code point)."""
    i = 0
    out = []
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c == "&":
            out.append(("&",))
            i += 1
        elif c == "<":
            n = 1
            while n < 3 and text[i + n:i + n + 1] == "<":
                n += 1
            out.append(("<", n))
            i += n
        elif c == "\\" and text[i + 1] == "u":
            m = re.match(r"[0-9A-Fa-f]+", text[i + 2:])
            out.append(("c", int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif c.isascii() and c.isalpha():
            out.append(("c", ord(c)))
            i += 1
        else:
            sys.exit(f"unexpected {c!r} in a rule text")
    return out


def rule_rooms(rule_texts):
    """{base code point: the largest count a rule text adds to its weight}."""
    rooms = {}
    for text in rule_texts:
        base = None
        count = 0
        toks = tokens(text)
        for i, tok in enumerate(toks):
            if tok[0] == "&":
                base = toks[i + 1][1]
                count = 0
            elif tok[0] == "<" and tok[1] == 1:
                count += 1
                rooms[base] = max(rooms.get(base, 0), count)
    return rooms


def implicit(cp):
    if 0x4E00 <= cp <= 0x9FA5:
        base = 0xFB40
    elif 0x3400 <= cp <= 0x4DB5:
        base = 0xFB80
    else:
        base = 0xFBC0
    return [(cp >> 15) + base, cp | 0x8000]


def regular_primaries(weights):
    """The primaries of a list that are re-numbered: all but implicit pairs."""
    out = []
    i = 0
    while i < len(weights):
        if weights[i] >= IMPLICIT_FIRST:
            i += 2
            continue
        out.append(weights[i])
        i += 1
    return out


def renumber(keys, rooms):
    primaries = sorted({p for w in keys.values() for p in regular_primaries(w)})
    room_of = {}
    for cp, room in rooms.items():
        if not keys[cp]:
            continue  # an ignorable base: its tailored characters weigh the count alone
        first = keys[cp][0]
        room_of[first] = max(room_of.get(first, 0), room)
    space = keys[0x20][0]
    a = keys[0x61][0]
    assert keys[0x41][0] == a
    below = [p for p in primaries if p < space]
    new = {p: SPACE_WEIGHT - len(below) + i for i, p in enumerate(below)}
    assert new.get(below[0], SPACE_WEIGHT) > 0
    cur = SPACE_WEIGHT
    for p in primaries:
        if p < space:
            continue
        if p == a:
            assert cur <= A_WEIGHT, f"the primaries before a need {cur - SPACE_WEIGHT} slots"
            cur = A_WEIGHT
        new[p] = cur
        cur += 1 + room_of.get(p, 0)
    assert cur < IMPLICIT_FIRST, "the primaries reach the implicit weights"
    def mapped(weights):
        out = []
        i = 0
        while i < len(weights):
            if weights[i] >= IMPLICIT_FIRST:
                out.extend(weights[i:i + 2])
                i += 2
            else:
                out.append(new[weights[i]])
                i += 1
        return out

    return {cp: mapped(w) for cp, w in keys.items()}


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def generate(out_dir):
    keys = read_primaries(read_ages())
    weights = renumber(keys, rule_rooms([text for _, text in RULES]))
    assert weights[0x20] == [SPACE_WEIGHT] and weights[0x41] == [A_WEIGHT]
    lengths = [0] * 256
    for cp, w in weights.items():
        lengths[cp >> 8] = max(lengths[cp >> 8], len(w), 1)
    for page in range(256):
        if lengths[page] and any(page * 256 + i not in weights for i in range(256)):
            lengths[page] = max(lengths[page], 2)  # room for the implicit weights
    out = [
        "// Generated by gen_uca.py from allkeys.txt and DerivedAge.txt (/usr/share/unicode,",
        f"// version {EXPECTED_VERSION}). Do not edit; rerun the script.",
        "// Default weight pages of the UCA collations and the rule texts of the tailored ones.",
        '#include "charset/tables/uca_tables.h"',
        "",
        "namespace {",
        "",
    ]
    for page in range(256):
        n = lengths[page]
        if n == 0:
            continue
        values = []
        for low in range(256):
            cp = page * 256 + low
            w = weights.get(cp, implicit(cp))
            values.extend(w + [0] * (n - len(w)))
        out.append(f"const std::uint16_t uca_page_{page:02x}[{256 * n}] = {{")
        out.append(sources.c_bytes(values, 12, 4))
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const unsigned char ko_uca_length[256] = {")
    out.append(sources.c_bytes(lengths, 16, 2))
    out.append("};")
    out.append("")
    out.append("const std::uint16_t *const ko_uca_weight_pages[256] = {")
    entries = [f"uca_page_{p:02x}" if lengths[p] else "nullptr" for p in range(256)]
    for i in range(0, 256, 4):
        out.append("    " + ", ".join(entries[i:i + 4]) + ",")
    out.append("};")
    out.append("")
    for lang, text in RULES:
        out.append(f"const char ko_uca_rules_{lang}[] =")
        # Split long texts at resets to keep lines short.
        parts = re.split(r"(?=&)", text)
        pieces = [p for p in parts if p]
        for i, piece in enumerate(pieces):
            out.append("    " + c_string(piece) + (";" if i == len(pieces) - 1 else ""))
        out.append("")
    sources.write_if_changed(os.path.join(out_dir, "uca_tables.cpp"), "\n".join(out))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)))
    generate(parser.parse_args().out)


if __name__ == "__main__":
    main()
