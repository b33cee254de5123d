#!/usr/bin/env python3
"""Generates czech_tables.h/.cpp: the pass tables of the two Czech collations.

Sources: the glibc charmaps ISO-8859-2 (latin2_czech_cs) and CP1250 (cp1250_czech_cs) under
/usr/share/i18n/charmaps, and UnicodeData.txt (/usr/share/unicode, package unicode-data) for
letter classes, case pairs and the base letter of each accented letter.

The order is that of the Czech alphabet
    a á b c č d ď e é ě f g h ch i í j k l m n ň o ó p q r ř s š t ť u ú ů v w x y ý z ž
in which č, ř, š, ž and ch are letters of their own while the other accents only matter once the
letters are equal. Letters of other languages that latin2 and cp1250 can hold sort with their
base letter (ä with a, ł with l), after the Czech accented forms.

latin2_czech_cs compares in four passes:
  0: letters (accents and case ignored), then digits; punctuation and controls ignored (value 0)
  1: letters with their accents
  2: letters with accents and case (lower case first)
  3: every byte (punctuation and controls get values of their own)
The special values are 0 (ignored), 1 (end of a pass, never in a table), 2 (tab and space, which
separate words) and 255 (C and c: look up the two-letter table, which holds ch, Ch, CH, c, C).

cp1250_czech_cs compares in two passes with no ignored bytes: pass 0 orders every non-letter by
its byte, then the letters from 0xA4 (a) on, then the byte 0xFF last so that a LIKE upper bound
filled with 0xFF lies above every match; pass 1 orders the members of a letter with upper case
first (A 1, a 2). Pass-1 values are all below every pass-0 value, so a string that is a prefix of
another sorts first although its stream goes on with pass-1 values.

Usage: gen_czech.py [--out DIR]   (default: the directory of this script)
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_single_byte  # noqa: E402
import sources  # noqa: E402

UCD = gen_single_byte.UCD

ALPHABET = ["a", "b", "c", "č", "d", "e", "f", "g", "h", "ch", "i", "j", "k", "l", "m", "n", "o",
            "p", "q", "r", "ř", "s", "š", "t", "u", "v", "w", "x", "y", "z", "ž"]
# Accented forms in the order of the Czech alphabet; other accents follow by code point.
CZECH_ACCENTS = ["á", "ď", "é", "ě", "í", "ň", "ó", "ť", "ú", "ů", "ý"]

# Values fixed by the two-letter tables (pass values of ch and c); the generator checks them.
LATIN2_FIXED = {"ch": (0x0C, 0x19, 0x2F), "Ch": (0x0C, 0x19, 0x30), "CH": (0x0C, 0x19, 0x31),
                "c": (0x05, 0x0A, 0x11), "C": (0x05, 0x0A, 0x12)}
CP1250_FIXED = {"ch": (0xAD, 0x03), "Ch": (0xAD, 0x02), "CH": (0xAD, 0x01), "c": (0xA6, 0x02),
                "C": (0xA6, 0x01), "A": (0xA4, 0x01), "a": (0xA4, 0x02)}


def letter_names():
    names = {}
    with open(f"{sources.UNICODE_DIR}/UnicodeData.txt", encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            names[int(fields[0], 16)] = fields[1]
    return names


NAMES = letter_names()


def base_letter(ch):
    """The Czech letter a character sorts under: č, ř, š, ž stand alone; others lose their
    accents (by decomposition, or by the letter their Unicode name is built on: ł, đ, ß)."""
    low = ch.lower()
    if low in ALPHABET:
        return low
    base = chr(UCD.base(ord(low)))
    if base.isascii():
        return base
    name = NAMES[ord(low)]
    stem = name.split(" LETTER ", 1)[1].split(" WITH ", 1)[0]
    letter = stem.split()[-1]
    assert len(letter) == 1 and letter.isascii(), name
    return letter.lower()


def accent_rank(ch):
    low = ch.lower()
    if low in ALPHABET:
        return (0, 0)
    if low in CZECH_ACCENTS:
        return (1, CZECH_ACCENTS.index(low))
    return (2, ord(low))


def is_letter(charset, b):
    """Cased letters of the alphabet (not the micro sign, which is a symbol here)."""
    if b not in charset.defined:
        return False
    cp = charset.uni[b]
    return UCD.category.get(cp, "") in ("Lu", "Ll") and " LETTER " in NAMES[cp]


def is_digit(b):
    return 0x30 <= b <= 0x39


def dense(keys):
    """Dense ranks of the distinct keys, from 0."""
    return {k: i for i, k in enumerate(sorted(set(keys)))}


def latin2_tables():
    s = gen_single_byte.Set("latin2", "ISO-8859-2")
    letters = [b for b in range(256) if is_letter(s, b)]
    # Keys of every letter form, the two-letter entries included.
    forms = {}  # text -> (group, accent, case)
    for b in letters:
        ch = chr(s.uni[b])
        forms[ch] = (ALPHABET.index(base_letter(ch)), accent_rank(ch), 0 if ch == ch.lower() else 1)
    group_ch = ALPHABET.index("ch")
    for text, case in (("ch", 0), ("Ch", 1), ("CH", 2)):
        forms[text] = (group_ch, (0, 0), case)
    p0 = {k: v + 3 for k, v in dense(f[0] for f in forms.values()).items()}
    p1 = {k: v + 3 for k, v in dense(f[:2] for f in forms.values()).items()}
    p2 = {k: v + 3 for k, v in dense(forms.values()).items()}
    values = {t: (p0[f[0]], p1[f[:2]], p2[f]) for t, f in forms.items()}
    digits_from = (max(p0.values()) + 1, max(p1.values()) + 1, max(p2.values()) + 1)
    passes = [[0] * 256 for _ in range(4)]
    ignored = []
    for b in range(256):
        ch = chr(s.uni[b]) if b in s.defined else None
        if b in (0x09, 0x20):
            vals = (2, 2, 2, 2)
        elif ch in ("c", "C"):
            vals = (255, 255, 255, 255)
        elif is_digit(b):
            d = b - 0x30
            vals = (digits_from[0] + d, digits_from[1] + d, digits_from[2] + d,
                    digits_from[2] + d)
        elif is_letter(s, b):
            v = values[ch]
            vals = (v[0], v[1], v[2], v[2])
        else:
            ignored.append(b)
            continue
        for p in range(4):
            passes[p][b] = vals[p]
    # Pass 3 tells the ignored bytes apart, after the digits. There is not room for every byte
    # of 256 below 255 once the letters and two-letter forms have theirs, so the C1 controls
    # (0x80-0x9F), which latin2 text does not carry, share one value.
    nxt = digits_from[2] + 10
    c1 = None
    for b in ignored:
        if 0x80 <= b <= 0x9F:
            if c1 is None:
                c1 = nxt
                nxt += 1
            passes[3][b] = c1
        else:
            passes[3][b] = nxt
            nxt += 1
    assert nxt <= 255, nxt
    for text, fixed in LATIN2_FIXED.items():
        assert values[text] == fixed, (text, values[text], fixed)
    two_letter = [(t, values[t] + (values[t][2],)) for t in ("ch", "Ch", "CH", "c", "C")]
    return s, passes, two_letter, len(ignored)


def cp1250_tables():
    s = gen_single_byte.Set("cp1250", "CP1250")
    forms = {}
    for b in range(256):
        if is_letter(s, b):
            ch = chr(s.uni[b])
            forms[ch] = (ALPHABET.index(base_letter(ch)), accent_rank(ch),
                         1 if ch == ch.lower() else 0)
    group_ch = ALPHABET.index("ch")
    for text, case in (("CH", 0), ("Ch", 1), ("ch", 2)):
        forms[text] = (group_ch, (0, 0), case)
    groups = dense(f[0] for f in forms.values())
    members = {}
    for f in sorted(forms.values()):
        members.setdefault(f[0], []).append(f)
    values = {}
    for t, f in forms.items():
        values[t] = (0xA4 + groups[f[0]], 1 + members[f[0]].index(f))
    letter_top = max(v[0] for v in values.values())
    max_pass1 = max(v[1] for v in values.values())
    passes = [[0] * 256 for _ in range(2)]
    non_letters = [b for b in range(256) if not is_letter(s, b) and b != 0xFF]
    first = max_pass1 + 1
    assert first + len(non_letters) <= 0xA4, (first, len(non_letters))
    for i, b in enumerate(non_letters):
        passes[0][b] = first + i
        passes[1][b] = 1
    passes[0][0xFF] = letter_top + 1
    passes[1][0xFF] = 1
    for b in range(256):
        if is_letter(s, b):
            ch = chr(s.uni[b])
            if ch in ("c", "C"):
                passes[0][b] = passes[1][b] = 255
            else:
                passes[0][b], passes[1][b] = values[ch]
    for text, fixed in CP1250_FIXED.items():
        assert values[text] == fixed, (text, values[text], fixed)
    assert 0 not in passes[0] and 0 not in passes[1]
    two_letter = [(t, values[t]) for t in ("ch", "c", "Ch", "CH", "C")]
    like_lower = list(range(256))
    like_upper = list(range(256))
    like_upper[ord("C")] = ord("I")
    like_upper[ord("c")] = ord("i")
    return s, passes, two_letter, like_lower, like_upper


def generate(out_dir):
    latin2, l2_passes, l2_two, ignored_count = latin2_tables()
    cp1250, w_passes, w_two, like_lower, like_upper = cp1250_tables()
    arrays = []

    def array2d(name, rows):
        arrays.append((name, rows))

    array2d("ko_czech_passes", l2_passes)
    array2d("ko_win1250ch_passes", w_passes)
    array2d("ko_win1250ch_like_lower", [like_lower])
    array2d("ko_win1250ch_like_upper", [like_upper])
    # Sort maps of the single-map operations (LIKE matching, search, key hashing of cp1250):
    # case- and accent-sensitive, one weight per byte, upper case before lower case.
    array2d("ko_sort_latin2_czech_cs", [latin2.case_sensitive_sort_map()])
    array2d("ko_sort_cp1250_czech_cs", [cp1250.case_sensitive_sort_map()])

    header = [
        "// Generated by gen_czech.py from the glibc charmaps ISO-8859-2 and CP1250 and the",
        "// Unicode character database. Do not edit; rerun the script.",
        "// Pass tables and two-letter tables of latin2_czech_cs and cp1250_czech_cs.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "struct czech_two_letter {",
        "  char first;",
        "  char second;  // 0 for a single letter",
        "  unsigned char value[4];",
        "};",
        "",
        f"// latin2 bytes ignored in passes 0 to 2: {ignored_count}.",
    ]
    body = [
        "// Generated by gen_czech.py; see czech_tables.h. Do not edit.",
        '#include "charset/tables/czech_tables.h"',
        "",
    ]
    for name, rows in arrays:
        if len(rows) == 1:
            header.append(f"extern const unsigned char {name}[256];")
            body.append(f"const unsigned char {name}[256] = {{")
            body.append(sources.c_bytes(rows[0]))
            body.append("};")
        else:
            header.append(f"extern const unsigned char {name}[{len(rows)}][256];")
            body.append(f"const unsigned char {name}[{len(rows)}][256] = {{")
            for row in rows:
                body.append("  {")
                body.append(sources.c_bytes(row))
                body.append("  },")
            body.append("};")
        body.append("")

    def two_letter_table(name, entries, width):
        header.append(f"extern const czech_two_letter {name}[{len(entries)}];")
        body.append(f"const czech_two_letter {name}[{len(entries)}] = {{")
        for text, vals in entries:
            second = f"'{text[1]}'" if len(text) > 1 else "0"
            padded = list(vals) + [0] * (4 - width)
            body.append(f"    {{'{text[0]}', {second}, {{" +
                        ", ".join(f"0x{v:02X}" for v in padded) + "}},")
        body.append("};")
        body.append("")

    two_letter_table("ko_czech_two_letter", l2_two, 4)
    two_letter_table("ko_win1250ch_two_letter", w_two, 2)
    sources.write_if_changed(os.path.join(out_dir, "czech_tables.h"), "\n".join(header) + "\n")
    sources.write_if_changed(os.path.join(out_dir, "czech_tables.cpp"), "\n".join(body))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)))
    generate(parser.parse_args().out)


if __name__ == "__main__":
    main()
