"""Readers for the public data the character-set tables are generated from.

- glibc charmaps: /usr/share/i18n/charmaps/<NAME>.gz (Debian package "locales")
- Unicode character database: /usr/share/unicode/UnicodeData.txt and EastAsianWidth.txt
  (Debian package "unicode-data")

Only the parsing lives here; what the tables contain is decided by the generator scripts.
"""

import gzip
import re

CHARMAP_DIR = "/usr/share/i18n/charmaps"
UNICODE_DIR = "/usr/share/unicode"


def read_charmap(name):
    """Returns {byte: code point} for the single-byte entries of a glibc charmap."""
    result = {}
    line_re = re.compile(r"^<U([0-9A-Fa-f]{4,8})>\s+/x([0-9A-Fa-f]{2})\s")
    with gzip.open(f"{CHARMAP_DIR}/{name}.gz", "rt", encoding="ascii", errors="replace") as f:
        in_map = False
        for line in f:
            if line.startswith("CHARMAP"):
                in_map = True
                continue
            if line.startswith("END CHARMAP"):
                break
            if not in_map:
                continue
            m = line_re.match(line)
            if m:
                byte = int(m.group(2), 16)
                result.setdefault(byte, int(m.group(1), 16))
    return result


class UnicodeData:
    """General category, simple case mappings and canonical decompositions of the BMP."""

    def __init__(self):
        self.category = {}
        self.upper = {}
        self.lower = {}
        self.decomposition = {}
        with open(f"{UNICODE_DIR}/UnicodeData.txt", encoding="utf-8") as f:
            range_start = None
            for line in f:
                fields = line.rstrip("\n").split(";")
                cp = int(fields[0], 16)
                name = fields[1]
                if name.endswith(", First>"):
                    range_start = cp
                    continue
                if name.endswith(", Last>") and range_start is not None:
                    for c in range(range_start, min(cp, 0xFFFF) + 1):
                        self.category[c] = fields[2]
                    range_start = None
                    continue
                if cp > 0xFFFF:
                    continue
                self.category[cp] = fields[2]
                if fields[5] and not fields[5].startswith("<"):
                    self.decomposition[cp] = [int(x, 16) for x in fields[5].split()]
                if fields[12]:
                    self.upper[cp] = int(fields[12], 16)
                if fields[13]:
                    self.lower[cp] = int(fields[13], 16)

    def to_upper(self, cp):
        u = self.upper.get(cp, cp)
        return u if u <= 0xFFFF else cp

    def to_lower(self, cp):
        lo = self.lower.get(cp, cp)
        return lo if lo <= 0xFFFF else cp

    def base(self, cp):
        """The character with its accents removed: first element of the canonical decomposition."""
        while cp in self.decomposition:
            cp = self.decomposition[cp][0]
        return cp

    def general_weight(self, cp, sharp_s_weight=0x53):
        """Weight of the general collations: upper case of the unaccented character."""
        if cp == 0x00DF:
            return sharp_s_weight
        return self.to_upper(self.base(cp))


def read_wide(path=f"{UNICODE_DIR}/EastAsianWidth.txt"):
    """Set of BMP code points whose East Asian width is W (wide) or F (full-width)."""
    wide = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            codes, prop = [x.strip() for x in line.split(";")]
            if prop not in ("W", "F"):
                continue
            if ".." in codes:
                first, last = [int(x, 16) for x in codes.split("..")]
            else:
                first = last = int(codes, 16)
            for c in range(first, min(last, 0xFFFF) + 1):
                wide.add(c)
    return wide


def c_bytes(values, per_line=16, width=2):
    """Formats integers as the body of a C++ array initialiser."""
    lines = []
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        lines.append("    " + ", ".join(f"0x{v:0{width}X}" for v in chunk) + ",")
    return "\n".join(lines)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
