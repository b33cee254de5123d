#!/usr/bin/env python3
"""Generates single_byte_tables.h/.cpp: the byte tables of the single-byte character sets.

Sources: the glibc charmaps CP1252 (latin1), ISO-8859-2 (latin2), CP1250 (cp1250) and TIS-620
(tis620) under /usr/share/i18n/charmaps, and UnicodeData.txt for letter classes, case pairs
and unaccented base letters.

Usage: gen_single_byte.py [--out DIR]   (default: the directory of this script)
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sources  # noqa: E402

UCD = sources.UnicodeData()


def ascii_ctype(b):
    c = chr(b)
    if c.isupper() and c.isascii():
        return 0x01 | (0x80 if c in "ABCDEF" else 0)
    if c.islower() and c.isascii():
        return 0x02 | (0x80 if c in "abcdef" else 0)
    if c.isdigit():
        return 0x84
    if b == 0x20:
        return 0x48
    if b in (0x09, 0x0A, 0x0B, 0x0C, 0x0D):
        return 0x28
    if b < 0x20 or b == 0x7F:
        return 0x20
    return 0x10


def unicode_class(cp):
    cat = UCD.category.get(cp)
    if cat is None:
        return 0
    if cat == "Lu":
        return 0x01
    if cat == "Ll":
        return 0x02
    if cat in ("Lt", "Lm", "Lo"):
        return 0x03  # a letter without case pair counts as both, so it is a letter
    if cat == "Nd":
        return 0x04
    if cat == "Zs":
        return 0x48 if cp in (0x20, 0xA0) else 0x08
    if cat == "Cc":
        return 0x20
    return 0x10


class Set:
    def __init__(self, name, charmap, fill_undefined_identity=False):
        self.name = name
        cmap = sources.read_charmap(charmap)
        self.defined = set(cmap)
        self.uni = [0] * 256
        for b in range(256):
            if b in cmap:
                self.uni[b] = cmap[b]
            elif fill_undefined_identity:
                self.uni[b] = b
        self.byte_of = {}
        for b in range(256):
            if (self.uni[b] or b == 0) and self.uni[b] not in self.byte_of:
                self.byte_of[self.uni[b]] = b
        self.ctype = [0] * 257
        self.upper = list(range(256))
        self.lower = list(range(256))
        for b in range(256):
            if b < 0x80:
                self.ctype[b + 1] = ascii_ctype(b)
            elif b in self.defined:
                self.ctype[b + 1] = unicode_class(self.uni[b])
            if b not in self.defined:
                continue
            up = UCD.to_upper(self.uni[b])
            lo = UCD.to_lower(self.uni[b])
            if up in self.byte_of:
                self.upper[b] = self.byte_of[up]
            if lo in self.byte_of:
                self.lower[b] = self.byte_of[lo]

    def general_weight_byte(self, b):
        """The byte of the unaccented upper-case letter of b, or b's upper case."""
        if b not in self.defined:
            return b
        w = UCD.general_weight(self.uni[b])
        return self.byte_of.get(w, self.upper[b])

    def ranked_sort_map(self, overrides):
        """A sort map from sort keys: key of byte b is (general weight byte, rank), where the
        rank comes from `overrides` (code point -> (base byte, rank)); equal keys weigh alike,
        and weights are the dense ranks of the keys."""
        keys = []
        for b in range(256):
            cp = self.uni[b] if b in self.defined else None
            if cp in overrides:
                keys.append(overrides[cp])
            else:
                keys.append((self.general_weight_byte(b), 0))
        return dense_rank(keys)

    def case_sensitive_sort_map(self):
        keys = []
        for b in range(256):
            is_lower = 1 if self.ctype[b + 1] & 0x02 and self.upper[b] != b else 0
            keys.append((self.general_weight_byte(b), is_lower, b))
        return dense_rank(keys)


def dense_rank(keys):
    order = sorted(set(keys))
    rank = {k: i for i, k in enumerate(order)}
    weights = [rank[k] for k in keys]
    assert max(weights) < 256
    return weights


def both_cases(pairs):
    """Expands {code point: key} to the lower- and upper-case forms of each code point."""
    result = {}
    for cp, key in pairs.items():
        result[cp] = key
        result[UCD.to_lower(cp)] = key
        result[UCD.to_upper(cp)] = key
    return result


def latin1_set():
    s = Set("latin1", "CP1252", fill_undefined_identity=True)
    # Classes of bytes from 0x80: upper- and lower-case letters of the code page, the micro
    # sign as punctuation, the five undefined bytes 0, the no-break space blank, others punct.
    for b in range(0x80, 256):
        cat = UCD.category.get(s.uni[b])
        if b not in s.defined:
            s.ctype[b + 1] = 0
        elif b == 0xA0:
            s.ctype[b + 1] = 0x48
        elif cat == "Lu":
            s.ctype[b + 1] = 0x01
        elif cat == "Ll" and b != 0xB5:
            s.ctype[b + 1] = 0x02
        else:
            s.ctype[b + 1] = 0x10
    # Case pairs of ISO 8859-1 only.
    s.upper = list(range(256))
    s.lower = list(range(256))
    for b in range(256):
        c = chr(b)
        if c.isascii() and c.isalpha():
            s.upper[b] = ord(c.upper())
            s.lower[b] = ord(c.lower())
    for b in range(0xC0, 0xDF):
        if b != 0xD7:
            s.lower[b] = b + 0x20
            s.upper[b + 0x20] = b
    return s


def latin1_swedish(s):
    m = list(s.upper)

    def put(bytes_, w):
        for b in bytes_:
            m[b] = w
    A, C, D, E, I, N, O, U, Y = (ord(x) for x in "ACDEINOUY")
    put(list(range(0xC0, 0xC4)) + list(range(0xE0, 0xE4)), A)
    put([0xC5, 0xE5], 0x5B)
    put([0xC4, 0xC6, 0xE4, 0xE6], 0x5C)
    put([0xC7, 0xE7], C)
    put(list(range(0xC8, 0xCC)) + list(range(0xE8, 0xEC)), E)
    put(list(range(0xCC, 0xD0)) + list(range(0xEC, 0xF0)), I)
    put([0xD0, 0xF0], D)
    put([0xD1, 0xF1], N)
    put(list(range(0xD2, 0xD6)) + list(range(0xF2, 0xF6)), O)
    put([0xD6, 0xF6], 0x5D)
    put(list(range(0xD9, 0xDC)) + list(range(0xF9, 0xFC)), U)
    put([0xDC, 0xDD, 0xFC, 0xFD], Y)
    return m


def latin1_german2(s):
    first = list(s.upper)

    def put(bytes_, w):
        for b in bytes_:
            first[b] = w
    A, C, D, E, I, N, O, U, Y, S = (ord(x) for x in "ACDEINOUYS")
    put(list(range(0xC0, 0xC6)) + list(range(0xE0, 0xE6)), A)
    put([0xC7, 0xE7], C)
    put(list(range(0xC8, 0xCC)) + list(range(0xE8, 0xEC)), E)
    put(list(range(0xCC, 0xD0)) + list(range(0xEC, 0xF0)), I)
    put([0xD0, 0xF0], D)
    put([0xD1, 0xF1], N)
    put(list(range(0xD2, 0xD7)) + list(range(0xF2, 0xF7)), O)
    put(list(range(0xD9, 0xDD)) + list(range(0xF9, 0xFD)), U)
    put([0xDD, 0xFD, 0xFF], Y)
    put([0xDF], S)
    put([0xC6, 0xE6], 0x5C)
    second = [0] * 256
    for b in (0xC4, 0xE4, 0xD6, 0xF6, 0xDC, 0xFC):
        second[b] = E
    second[0xDF] = S
    sort = list(first)
    for b, w in ((0xC4, 0xC4), (0xE4, 0xC4), (0xD6, 0xD6), (0xF6, 0xD6), (0xDC, 0xDC),
                 (0xFC, 0xDC), (0xDF, 0xDF)):
        sort[b] = w
    return first, second, sort


def b_of(s, ch):
    return s.byte_of[ord(ch)]


def latin_overrides(s, letters):
    """letters: list of (letter, base letter, rank) -> {code point: (base byte, rank)}."""
    pairs = {}
    for letter, base, rank in letters:
        pairs[ord(letter)] = (s.general_weight_byte(b_of(s, base)), rank)
    return both_cases(pairs)


CROATIAN = [("Č", "C", 1), ("Ć", "C", 2), ("Đ", "D", 1), ("Š", "S", 1), ("Ž", "Z", 1)]
POLISH = [("Ą", "A", 1), ("Ć", "C", 1), ("Ę", "E", 1), ("Ł", "L", 1), ("Ń", "N", 1),
          ("Ó", "O", 1), ("Ś", "S", 1), ("Ź", "Z", 1), ("Ż", "Z", 2)]
HUNGARIAN = [("Ö", "O", 1), ("Ő", "O", 1), ("Ü", "U", 1), ("Ű", "U", 1)]
DANISH = [("Æ", "Z", 1), ("Ä", "Z", 1), ("Ø", "Z", 2), ("Ö", "Z", 2), ("Å", "Z", 3),
          ("Ü", "Y", 0)]
SPANISH = [("Ñ", "N", 1)]


def check_sort_map(name, s, m, case_insensitive):
    assert m[0x20] == 0x20, f"{name}: space must weigh 0x20"
    if case_insensitive:
        for b in range(256):
            assert m[b] == m[s.upper[b]] == m[s.lower[b]], f"{name}: case differs at {b:#x}"
    else:
        A, a, B = ord("A"), ord("a"), ord("B")
        assert m[A] < m[a] < m[B], f"{name}: not case-sensitive"


def generate(out_dir):
    latin1 = latin1_set()
    latin2 = Set("latin2", "ISO-8859-2")
    cp1250 = Set("cp1250", "CP1250")
    tis620 = Set("tis620", "TIS-620")

    arrays = []  # (C type, name, values, width)

    def byte_array(name, values, size=256):
        assert len(values) == size
        arrays.append(("unsigned char", name, values, 2))

    # ASCII-only tables of the sets whose bytes from 0x80 have no class or case of their own
    # (binary, the multi-byte sets).
    byte_array("ko_ctype_ascii", [0] + [ascii_ctype(b) if b < 0x80 else 0 for b in range(256)],
               257)
    byte_array("ko_lower_ascii", [ord(chr(b).lower()) if b < 0x80 else b for b in range(256)])
    byte_array("ko_upper_ascii", [ord(chr(b).upper()) if b < 0x80 else b for b in range(256)])
    byte_array("ko_identity_map", list(range(256)))
    for s in (latin1, latin2, cp1250, tis620):
        byte_array(f"ko_ctype_{s.name}", s.ctype, 257)
        byte_array(f"ko_lower_{s.name}", s.lower)
        byte_array(f"ko_upper_{s.name}", s.upper)
        arrays.append(("std::uint16_t", f"ko_unicode_{s.name}", s.uni, 4))

    sorts = {}
    sorts["latin1_swedish_ci"] = (latin1, latin1_swedish(latin1), True)
    first, second, german2_sort = latin1_german2(latin1)
    sorts["latin1_german2_ci"] = (latin1, german2_sort, True)
    sorts["latin1_german1_ci"] = (latin1, latin1.ranked_sort_map({}), True)
    sorts["latin1_danish_ci"] = (latin1, latin1.ranked_sort_map(latin_overrides(latin1, DANISH)),
                                 True)
    sorts["latin1_general_ci"] = (latin1, latin1.ranked_sort_map({}), True)
    sorts["latin1_general_cs"] = (latin1, latin1.case_sensitive_sort_map(), False)
    sorts["latin1_spanish_ci"] = (latin1,
                                  latin1.ranked_sort_map(latin_overrides(latin1, SPANISH)), True)
    sorts["latin2_general_ci"] = (latin2, latin2.ranked_sort_map({}), True)
    sorts["latin2_hungarian_ci"] = (latin2,
                                    latin2.ranked_sort_map(latin_overrides(latin2, HUNGARIAN)),
                                    True)
    sorts["latin2_croatian_ci"] = (latin2,
                                   latin2.ranked_sort_map(latin_overrides(latin2, CROATIAN)),
                                   True)
    sorts["cp1250_general_ci"] = (cp1250, cp1250.ranked_sort_map({}), True)
    sorts["cp1250_croatian_ci"] = (cp1250,
                                   cp1250.ranked_sort_map(latin_overrides(cp1250, CROATIAN)),
                                   True)
    sorts["cp1250_polish_ci"] = (cp1250, cp1250.ranked_sort_map(latin_overrides(cp1250, POLISH)),
                                 True)
    highest = {}
    for name, (s, m, ci) in sorts.items():
        check_sort_map(name, s, m, ci)
        byte_array(f"ko_sort_{name}", m)
        # The byte with the largest weight (the first of them), as the collation's init finds it.
        highest[name] = m.index(max(m))
    byte_array("ko_german2_first_weight", first)
    byte_array("ko_german2_second_weight", second)

    # Reverse pages of latin1 (code point -> byte) for the pages its code page uses.
    pages = {}
    for b in range(256):
        cp = latin1.uni[b]
        pages.setdefault(cp >> 8, [0] * 256)[cp & 0xFF] = b
    assert sorted(pages) == [0x00, 0x01, 0x02, 0x20, 0x21], sorted(pages)
    for p in sorted(pages):
        byte_array(f"ko_latin1_from_uni_{p:02x}", pages[p])
    tis_pages = {}
    for b in range(256):
        if b in tis620.defined:
            cp = tis620.uni[b]
            tis_pages.setdefault(cp >> 8, [0] * 256)[cp & 0xFF] = b
    assert sorted(tis_pages) == [0x00, 0x0E], sorted(tis_pages)
    for p in sorted(tis_pages):
        byte_array(f"ko_tis620_from_uni_{p:02x}", tis_pages[p])

    header = [
        "// Generated by gen_single_byte.py from the glibc charmaps CP1252, ISO-8859-2, CP1250,",
        "// TIS-620 and the Unicode character database. Do not edit; rerun the script.",
        "// Byte tables of the single-byte character sets: classes (257 entries, [0] is end of",
        "// input), case maps, code points, and the sort maps of their collations.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
    ]
    body = [
        "// Generated by gen_single_byte.py; see single_byte_tables.h. Do not edit.",
        '#include "charset/tables/single_byte_tables.h"',
        "",
    ]
    for ctype, name, values, width in arrays:
        header.append(f"extern const {ctype} {name}[{len(values)}];")
        body.append(f"const {ctype} {name}[{len(values)}] = {{")
        body.append(sources.c_bytes(values, 16 if width == 2 else 8, width))
        body.append("};")
        body.append("")
    header.append("")
    header.append("// Byte of the largest weight of each sort map (the first such byte).")
    for name, b in highest.items():
        header.append(f"inline constexpr std::uint16_t ko_highest_{name} = 0x{b:02X};")
    header.append("")
    header.append("// Reverse pages of latin1, indexed by the high byte of a code point (null: none).")
    header.append("extern const unsigned char *const ko_latin1_from_uni[256];")
    header.append("extern const unsigned char *const ko_tis620_from_uni[256];")
    for table, pg in (("ko_latin1_from_uni", pages), ("ko_tis620_from_uni", tis_pages)):
        entries = [(f"{table}_{p:02x}" if p in pg else "nullptr") for p in range(256)]
        body.append(f"const unsigned char *const {table}[256] = {{")
        for i in range(0, 256, 4):
            body.append("    " + ", ".join(entries[i:i + 4]) + ",")
        body.append("};")
        body.append("")
    sources.write_if_changed(os.path.join(out_dir, "single_byte_tables.h"), "\n".join(header) + "\n")
    sources.write_if_changed(os.path.join(out_dir, "single_byte_tables.cpp"), "\n".join(body))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)))
    generate(parser.parse_args().out)


if __name__ == "__main__":
    main()
