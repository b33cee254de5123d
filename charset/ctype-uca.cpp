// The collations of utf8 and ucs2 built on the Unicode Collation Algorithm: a weight list per
// code point from the default pages (or implicit weights), the language tailorings applied by
// the init operation from their rule texts, contractions of two ASCII letters, and the
// comparison, key, hash and LIKE operations over those weights.
// The two sets share everything but the scanner that turns bytes into code points.
#include <algorithm>
#include <cstring>
#include <utility>

#include "charset/handlers.h"
#include "charset/tables/single_byte_tables.h"
#include "charset/tables/uca_tables.h"
#include "charset/utf8_decode.h"
#include "charset/wildcard_unicode.h"

namespace {

using uchar = unsigned char;

// Characters that can form contractions, and where their flags start in a contraction table.
constexpr ko_wc_t contraction_first = 0x40;
constexpr ko_wc_t contraction_last = 0x7F;
constexpr std::size_t contraction_flags = 64 * 64;
constexpr std::size_t contraction_table_size = contraction_flags + 256;
constexpr std::size_t max_rules = 128;

bool can_contract(ko_wc_t wc) {
  return wc >= contraction_first && wc <= contraction_last;
}

std::size_t contraction_index(ko_wc_t first, ko_wc_t second) {
  return (first - contraction_first) * 64 + (second - contraction_first);
}

// The two weights of a code point that has no listed weights.
void implicit_weights(ko_wc_t wc, std::uint16_t out[2]) {
  std::uint16_t base = 0xFBC0;
  if (wc >= 0x4E00 && wc <= 0x9FA5)
    base = 0xFB40;
  else if (wc >= 0x3400 && wc <= 0x4DB5)
    base = 0xFB80;
  out[0] = static_cast<std::uint16_t>((wc >> 15) + base);
  out[1] = static_cast<std::uint16_t>(wc | 0x8000);
}

// The weight list of one code point: `length` entries, ending early at a 0.
struct weight_list {
  const std::uint16_t *weights;
  unsigned length;
};

// ---- Scanners

enum class scanner_kind { ucs2, utf8, any };

class uca_scanner {
 public:
  uca_scanner(const charset_desc *cs, const uchar *s, std::size_t length)
      : cs_(cs), s_(s), e_(s + length), pages_(cs->weight_pages), lengths_(cs->sort_map) {
    if (cs->charset_ops->mb_wc == ko_ucs2_uni)
      kind_ = scanner_kind::ucs2;
    else if (cs->charset_ops->mb_wc == ko_utf8_uni)
      kind_ = scanner_kind::utf8;
    else
      kind_ = scanner_kind::any;
    ascii_fast_ = kind_ == scanner_kind::utf8 && cs->contraction_table == nullptr &&
                  pages_[0] != nullptr && lengths_[0] != 0;
    page0_ = pages_[0];
    length0_ = lengths_[0];
  }

  // The next weight, or -1 at the end of the string (or at a sequence that is no character).
  int next() {
    if (pending_ < pending_end_ && *pending_ != 0) return *pending_++;
    if (ascii_fast_) {
      // ASCII in utf8 without contractions: the list is found from the byte itself.
      while (s_ < e_ && *s_ < 0x80) {
        const std::uint16_t *list = page0_ + *s_++ * length0_;
        if (list[0] == 0) continue;  // an ignorable character
        pending_ = list + 1;
        pending_end_ = list + length0_;
        return list[0];
      }
    }
    for (;;) {
      ko_wc_t wc = 0;
      if (!read(wc)) return -1;
      if (cs_->contraction_table != nullptr && can_contract(wc) &&
          cs_->contraction_table[contraction_flags + wc] != 0) {
        const uchar *const save = s_;
        ko_wc_t second = 0;
        if (read(second) && can_contract(second)) {
          const std::uint16_t w = cs_->contraction_table[contraction_index(wc, second)];
          if (w != 0) return w;
        }
        s_ = save;
      }
      const std::uint16_t *page = pages_[(wc >> 8) & 0xFF];
      if (page == nullptr) {
        implicit_weights(wc, implicit_);
        pending_ = implicit_ + 1;
        pending_end_ = implicit_ + 2;
        return implicit_[0];
      }
      const unsigned n = lengths_[(wc >> 8) & 0xFF];
      const std::uint16_t *list = page + (wc & 0xFF) * n;
      if (n == 0 || list[0] == 0) continue;  // an ignorable character
      pending_ = list + 1;
      pending_end_ = list + n;
      return list[0];
    }
  }

 private:
  bool read(ko_wc_t &wc) {
    switch (kind_) {
      case scanner_kind::ucs2:
        // A trailing odd byte is no character.
        if (e_ - s_ < 2) return false;
        wc = (static_cast<ko_wc_t>(s_[0]) << 8) | s_[1];
        s_ += 2;
        return true;
      case scanner_kind::utf8:
        if (s_ < e_ && *s_ < 0x80) {
          wc = *s_++;
          return true;
        }
        [[fallthrough]];
      case scanner_kind::any: {
        const int n = cs_->charset_ops->mb_wc(cs_, &wc, s_, e_);
        if (n <= 0 || wc > 0xFFFF) return false;
        s_ += n;
        return true;
      }
    }
    return false;
  }

  const charset_desc *cs_;
  const uchar *s_;
  const uchar *e_;
  const std::uint16_t *const *pages_;
  const uchar *lengths_;
  scanner_kind kind_;
  bool ascii_fast_ = false;
  const std::uint16_t *page0_ = nullptr;
  unsigned length0_ = 0;
  const std::uint16_t *pending_ = nullptr;
  const std::uint16_t *pending_end_ = nullptr;
  std::uint16_t implicit_[2] = {0, 0};
};

int space_weight(const charset_desc *cs) {
  return cs->weight_pages[0][0x20 * cs->sort_map[0]];
}

// ---- Comparison, keys and hashing

// Takes weights from both scanners until they differ or both end; the last two weights.
std::pair<int, int> first_difference(uca_scanner &a, uca_scanner &b) {
  int wa = 0;
  int wb = 0;
  do {
    wa = a.next();
    wb = b.next();
  } while (wa == wb && wa != -1);
  return {wa, wb};
}

int strnncoll_uca(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                  std::size_t b_length, bool b_is_prefix) {
  uca_scanner sa(cs, a, a_length);
  uca_scanner sb(cs, b, b_length);
  const auto [wa, wb] = first_difference(sa, sb);
  return b_is_prefix && wb == -1 ? 0 : wa - wb;
}

int strnncollsp_uca(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                    std::size_t b_length) {
  uca_scanner sa(cs, a, a_length);
  uca_scanner sb(cs, b, b_length);
  const auto [wa, wb] = first_difference(sa, sb);
  if (wa != -1 && wb != -1) return wa - wb;
  if (wa == -1 && wb == -1) return 0;
  // One string has ended: the rest of the other counts against spaces.
  const int space = space_weight(cs);
  uca_scanner &rest = wa == -1 ? sb : sa;
  const int sign = wa == -1 ? -1 : 1;
  for (int w = wa == -1 ? wb : wa; w != -1; w = rest.next()) {
    if (w != space) return (w - space) * sign;
  }
  return 0;
}

std::size_t strnxfrm_uca(const charset_desc *cs, uchar *destination, std::size_t capacity,
                         const uchar *source, std::size_t source_length) {
  uchar *d = destination;
  uchar *const even_end = destination + (capacity & ~std::size_t{1});
  uca_scanner scanner(cs, source, source_length);
  for (int w = 0; d < even_end && (w = scanner.next()) != -1; d += 2) {
    d[0] = static_cast<uchar>(w >> 8);
    d[1] = static_cast<uchar>(w & 0xFF);
  }
  const int space = space_weight(cs);
  for (; d < even_end; d += 2) {
    d[0] = static_cast<uchar>(space >> 8);
    d[1] = static_cast<uchar>(space & 0xFF);
  }
  if ((capacity & 1) != 0) *d = 0x00;
  return capacity;
}

// Key bytes that one byte of text can take at most: the longest weight list of each page
// divided by the fewest bytes a character of that page is written with.
std::size_t strnxfrmlen_uca(const charset_desc *cs, std::size_t length) {
  const bool ucs2 = cs->charset_ops->mb_wc == ko_ucs2_uni;
  unsigned per_byte = ucs2 ? 2 : 2;  // implicit weights: two weights per character
  for (unsigned page = 0; page < 256; ++page) {
    if (cs->weight_pages[page] == nullptr) continue;
    const unsigned bytes = ucs2 ? 2 : (page == 0 ? 1 : (page < 8 ? 2 : 3));
    per_byte = std::max(per_byte, (2 * cs->sort_map[page] + bytes - 1) / bytes);
  }
  return length * per_byte;
}

void mix(hash_accumulator *nr1, hash_accumulator *nr2, int w) {
  ko_hash_mix(nr1, nr2, static_cast<unsigned>(w) >> 8);
  ko_hash_mix(nr1, nr2, static_cast<unsigned>(w) & 0xFF);
}

// Trailing space weights are left out, not only trailing space bytes, so that strings that
// compare equal (a space followed by an ignorable character, say) also hash alike.
void hash_sort_uca(const charset_desc *cs, const uchar *key, std::size_t length,
                   hash_accumulator *nr1, hash_accumulator *nr2) {
  length = cs->charset_ops->lengthsp(cs, reinterpret_cast<const char *>(key), length);
  uca_scanner scanner(cs, key, length);
  const int space = space_weight(cs);
  std::size_t spaces = 0;
  for (int w = scanner.next(); w != -1; w = scanner.next()) {
    if (w == space) {
      ++spaces;
      continue;
    }
    for (; spaces > 0; --spaces) mix(nr1, nr2, space);
    mix(nr1, nr2, w);
  }
}

// ---- LIKE

weight_list list_of(const charset_desc *cs, ko_wc_t wc, std::uint16_t implicit[2]) {
  const std::uint16_t *page = cs->weight_pages[(wc >> 8) & 0xFF];
  if (page == nullptr) {
    implicit_weights(wc, implicit);
    return {implicit, 2};
  }
  const unsigned n = cs->sort_map[(wc >> 8) & 0xFF];
  return {page + (wc & 0xFF) * n, n};
}

// True when the two characters have the same weight list; a character without a weight page
// matches only itself.
bool uca_charcmp_equal(const charset_desc *cs, ko_wc_t a, ko_wc_t b) {
  if (a == b) return true;
  if (cs->weight_pages[(a >> 8) & 0xFF] == nullptr || cs->weight_pages[(b >> 8) & 0xFF] == nullptr)
    return false;
  std::uint16_t ia[2];
  std::uint16_t ib[2];
  const weight_list la = list_of(cs, a, ia);
  const weight_list lb = list_of(cs, b, ib);
  for (unsigned i = 0;; ++i) {
    const std::uint16_t wa = i < la.length ? la.weights[i] : 0;
    const std::uint16_t wb = i < lb.length ? lb.weights[i] : 0;
    if (wa != wb) return false;
    if (wa == 0) return true;
  }
}

struct uca_reader {
  const charset_desc *cs;
  int read(const uchar *p, const uchar *end, ko_wc_t &wc) const {
    const int n = cs->charset_ops->mb_wc(cs, &wc, p, end);
    return n > 0 && wc <= 0xFFFF ? n : 0;
  }
  bool same(ko_wc_t a, ko_wc_t b) const { return uca_charcmp_equal(cs, a, b); }
};

int wildcmp_uca(const charset_desc *cs, const char *text, const char *text_end, const char *pattern,
                const char *pattern_end, int escape, int one_wildcard, int many_wildcard) {
  return charset_detail::unicode_wild_match(
      uca_reader{cs}, reinterpret_cast<const uchar *>(text),
      reinterpret_cast<const uchar *>(text_end), reinterpret_cast<const uchar *>(pattern),
      reinterpret_cast<const uchar *>(pattern_end), static_cast<uchar>(escape),
      static_cast<uchar>(one_wildcard), static_cast<uchar>(many_wildcard));
}

// ---- Tailoring

enum class token_kind { reset, difference, character, end, error };

struct rule_token {
  token_kind kind;
  unsigned value;  // level of a difference, code point of a character
};

class rule_lexer {
 public:
  explicit rule_lexer(const char *text) : p_(text) {}
  rule_token next() {
    while (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r') ++p_;
    const char c = *p_;
    if (c == '\0') return {token_kind::end, 0};
    if (c == '&') {
      ++p_;
      return {token_kind::reset, 0};
    }
    if (c == '<') {
      unsigned level = 0;
      while (*p_ == '<' && level < 3) {
        ++p_;
        ++level;
      }
      return {token_kind::difference, level};
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++p_;
      return {token_kind::character, static_cast<unsigned char>(c)};
    }
    if (c == '\\' && p_[1] == 'u') {
      p_ += 2;
      unsigned value = 0;
      int digits = 0;
      // At most four digits: the sets stop at U+FFFF, and a letter after "\u00E9" is a
      // character of its own.
      for (; digits < 4; ++p_, ++digits) {
        const char h = *p_;
        int v = -1;
        if (h >= '0' && h <= '9') v = h - '0';
        if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
        if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
        if (v < 0) break;
        value = value * 16 + static_cast<unsigned>(v);
      }
      if (digits == 0) return {token_kind::error, 0};
      return {token_kind::character, value};
    }
    return {token_kind::error, 0};
  }

 private:
  const char *p_;
};

struct tailoring_rule {
  ko_wc_t base;
  ko_wc_t character;
  ko_wc_t second;  // 0: no contraction
  unsigned count;  // primary differences since the reset
};

// Parses a rule text; the number of rules, or -1 on a syntax error or too many rules.
int parse_rules(const char *text, tailoring_rule *rules) {
  rule_lexer lexer(text);
  rule_token t = lexer.next();
  if (t.kind == token_kind::end) return 0;
  std::size_t n = 0;
  ko_wc_t base = 0;
  unsigned primary = 0;
  bool have_reset = false;
  while (t.kind != token_kind::end) {
    if (t.kind == token_kind::reset) {
      const rule_token c = lexer.next();
      if (c.kind != token_kind::character) return -1;
      base = c.value;
      primary = 0;
      have_reset = true;
      t = lexer.next();
      continue;
    }
    if (t.kind != token_kind::difference || !have_reset) return -1;
    // Only the primary count reaches a weight: the secondary and tertiary counts of the rule
    // language give the character the weights of the previous primary step.
    if (t.value == 1) ++primary;
    const rule_token c = lexer.next();
    if (c.kind != token_kind::character) return -1;
    t = lexer.next();
    ko_wc_t second = 0;
    if (t.kind == token_kind::character) {
      second = t.value;
      t = lexer.next();
    }
    if (t.kind == token_kind::error) return -1;
    if (n == max_rules) return -1;
    rules[n++] = tailoring_rule{base, c.value, second, primary};
  }
  return static_cast<int>(n);
}

// The default list of a code point, with implicit weights for a page that has none.
weight_list default_list(ko_wc_t wc, std::uint16_t implicit[2]) {
  const std::uint16_t *page = ko_uca_weight_pages[wc >> 8];
  if (page == nullptr) {
    implicit_weights(wc, implicit);
    return {implicit, 2};
  }
  const unsigned n = ko_uca_length[wc >> 8];
  return {page + (wc & 0xFF) * n, n};
}

unsigned default_length(unsigned page) {
  // A page without default weights holds two implicit weights per code point once tailored.
  return ko_uca_weight_pages[page] != nullptr ? ko_uca_length[page] : 2;
}

// A page of `length` weights per code point with the default weights (re-spaced) or, for a page
// without them, the implicit weights.
std::uint16_t *copy_page(unsigned page, unsigned length, cs_allocator allocate) {
  auto *out = static_cast<std::uint16_t *>(allocate(256 * static_cast<std::size_t>(length) * 2));
  if (out == nullptr) return nullptr;
  std::fill(out, out + 256 * length, std::uint16_t{0});
  for (unsigned low = 0; low < 256; ++low) {
    std::uint16_t implicit[2];
    const weight_list from = default_list(page * 256 + low, implicit);
    std::copy(from.weights, from.weights + std::min(from.length, length), out + low * length);
  }
  return out;
}

int coll_init_uca(charset_desc *cs, cs_allocator allocate) {
  cs->pad_byte = 0x20;
  cs->ctype_map = ko_ctype_ascii;
  if (cs->rules_text == nullptr) return 1;
  if (cs->case_pages == nullptr) cs->case_pages = ko_unicase_default;
  tailoring_rule rules[max_rules];
  const int count = parse_rules(cs->rules_text, rules);
  if (count < 0) return 1;
  if (count == 0) {
    cs->sort_map = ko_uca_length;
    cs->weight_pages = ko_uca_weight_pages;
    cs->contraction_table = nullptr;
    return 0;
  }
  auto *lengths = static_cast<uchar *>(allocate(256));
  auto *pages = static_cast<const std::uint16_t **>(allocate(256 * sizeof(std::uint16_t *)));
  if (lengths == nullptr || pages == nullptr) return 1;
  std::copy(ko_uca_length, ko_uca_length + 256, lengths);
  std::copy(ko_uca_weight_pages, ko_uca_weight_pages + 256, pages);
  bool touched[256] = {};
  bool contractions = false;
  for (int i = 0; i < count; ++i) {
    const tailoring_rule &r = rules[i];
    if (r.second != 0) {
      contractions = true;
      continue;
    }
    if (r.character > 0xFFFF || r.base > 0xFFFF) return 1;
    const unsigned page = r.character >> 8;
    if (!touched[page]) lengths[page] = static_cast<uchar>(default_length(page));
    touched[page] = true;
    lengths[page] = std::max(lengths[page], static_cast<uchar>(default_length(r.base >> 8)));
  }
  for (unsigned page = 0; page < 256; ++page) {
    if (!touched[page]) continue;
    if ((pages[page] = copy_page(page, lengths[page], allocate)) == nullptr) return 1;
  }
  for (int i = 0; i < count; ++i) {
    const tailoring_rule &r = rules[i];
    if (r.second != 0) continue;
    std::uint16_t implicit[2];
    const weight_list from = default_list(r.base, implicit);
    const unsigned page = r.character >> 8;
    const unsigned n = lengths[page];
    auto *to = const_cast<std::uint16_t *>(pages[page]) + (r.character & 0xFF) * n;
    std::fill(to, to + n, std::uint16_t{0});
    std::copy(from.weights, from.weights + std::min(from.length, n), to);
    to[0] = static_cast<std::uint16_t>(to[0] + r.count);
  }
  std::uint16_t *table = nullptr;
  if (contractions) {
    table = static_cast<std::uint16_t *>(allocate(contraction_table_size * 2));
    if (table == nullptr) return 1;
    std::fill(table, table + contraction_table_size, std::uint16_t{0});
    for (int i = 0; i < count; ++i) {
      const tailoring_rule &r = rules[i];
      if (r.second == 0) continue;
      if (!can_contract(r.character) || !can_contract(r.second)) return 1;
      std::uint16_t implicit[2];
      const weight_list base = default_list(r.base, implicit);
      if (base.length == 0 || base.weights[0] == 0 || (base.length > 1 && base.weights[1] != 0))
        return 1;
      table[contraction_index(r.character, r.second)] =
          static_cast<std::uint16_t>(base.weights[0] + r.count);
      table[contraction_flags + r.character] = 1;
      table[contraction_flags + r.second] = 1;
    }
  }
  cs->sort_map = lengths;
  cs->weight_pages = pages;
  cs->contraction_table = table;
  return 0;
}

}  // namespace

int ko_coll_init_uca(charset_desc *cs, cs_allocator allocate) {
  return coll_init_uca(cs, allocate);
}

bool ko_uca_charcmp(const charset_desc *cs, ko_wc_t a, ko_wc_t b) {
  return !uca_charcmp_equal(cs, a, b);
}

const collation_handler ko_collation_ucs2_uca_handler = {
    .init = ko_coll_init_uca,
    .strnncoll = strnncoll_uca,
    .strnncollsp = strnncollsp_uca,
    .strnxfrm = strnxfrm_uca,
    .strnxfrmlen = strnxfrmlen_uca,
    .like_range = ko_like_range_ucs2,
    .wildcmp = wildcmp_uca,
    .strcasecmp = nullptr,
    .instr = ko_instr_mb,
    .hash_sort = hash_sort_uca,
    .propagate = ko_propagate_complex,
};

const collation_handler ko_collation_any_uca_handler = {
    .init = ko_coll_init_uca,
    .strnncoll = strnncoll_uca,
    .strnncollsp = strnncollsp_uca,
    .strnxfrm = strnxfrm_uca,
    .strnxfrmlen = strnxfrmlen_uca,
    .like_range = ko_like_range_mb,
    .wildcmp = wildcmp_uca,
    .strcasecmp = nullptr,
    .instr = ko_instr_mb,
    .hash_sort = hash_sort_uca,
    .propagate = ko_propagate_complex,
};

namespace {

constexpr charset_desc uca_desc(std::uint32_t id, bool ucs2, const char *name, const char *rules,
                                const unicase_info *const *case_pages) {
  charset_desc d = single_byte_desc(
      id, cs_flag_compiled | cs_flag_transform_sort | cs_flag_unicode, ucs2 ? "ucs2" : "utf8", name,
      single_byte_tables{ko_ctype_ascii, ko_lower_ascii, ko_upper_ascii, nullptr}, nullptr,
      ucs2 ? &ko_charset_ucs2_handler : &ko_charset_utf8_handler,
      ucs2 ? &ko_collation_ucs2_uca_handler : &ko_collation_any_uca_handler);
  d.rules_text = rules;
  d.sort_map = ko_uca_length;
  d.weight_pages = ko_uca_weight_pages;
  d.case_pages = case_pages;
  d.transform_factor = 8;
  d.min_char_bytes = ucs2 ? 2 : 1;
  d.max_char_bytes = ucs2 ? 2 : 3;
  d.lowest_sort_char = 9;
  d.highest_sort_char = 0xFFFF;
  return d;
}

}  // namespace

constinit charset_desc ko_charset_ucs2_unicode_ci =
    uca_desc(128, true, "ucs2_unicode_ci", "", ko_unicase_default);
constinit charset_desc ko_charset_utf8_unicode_ci =
    uca_desc(192, false, "utf8_unicode_ci", "", ko_unicase_default);

namespace {

// The tailored collations in id order: the ucs2 one has id 129 + i, the utf8 one 193 + i.
struct language {
  const char *ucs2_name;
  const char *utf8_name;
  const char *rules;
};

constexpr language languages[18] = {
    {"ucs2_icelandic_ci", "utf8_icelandic_ci", ko_uca_rules_icelandic},
    {"ucs2_latvian_ci", "utf8_latvian_ci", ko_uca_rules_latvian},
    {"ucs2_romanian_ci", "utf8_romanian_ci", ko_uca_rules_romanian},
    {"ucs2_slovenian_ci", "utf8_slovenian_ci", ko_uca_rules_slovenian},
    {"ucs2_polish_ci", "utf8_polish_ci", ko_uca_rules_polish},
    {"ucs2_estonian_ci", "utf8_estonian_ci", ko_uca_rules_estonian},
    {"ucs2_spanish_ci", "utf8_spanish_ci", ko_uca_rules_spanish},
    {"ucs2_swedish_ci", "utf8_swedish_ci", ko_uca_rules_swedish},
    {"ucs2_turkish_ci", "utf8_turkish_ci", ko_uca_rules_turkish},
    {"ucs2_czech_ci", "utf8_czech_ci", ko_uca_rules_czech},
    {"ucs2_danish_ci", "utf8_danish_ci", ko_uca_rules_danish},
    {"ucs2_lithuanian_ci", "utf8_lithuanian_ci", ko_uca_rules_lithuanian},
    {"ucs2_slovak_ci", "utf8_slovak_ci", ko_uca_rules_slovak},
    {"ucs2_spanish2_ci", "utf8_spanish2_ci", ko_uca_rules_spanish2},
    {"ucs2_roman_ci", "utf8_roman_ci", ko_uca_rules_roman},
    {"ucs2_persian_ci", "utf8_persian_ci", ko_uca_rules_persian},
    {"ucs2_esperanto_ci", "utf8_esperanto_ci", ko_uca_rules_esperanto},
    {"ucs2_hungarian_ci", "utf8_hungarian_ci", ko_uca_rules_hungarian},
};

constexpr charset_desc tailored(std::uint32_t i, bool ucs2) {
  const language &l = languages[i];
  const bool turkish = i == 8;
  charset_desc d = uca_desc((ucs2 ? 129 : 193) + i, ucs2, ucs2 ? l.ucs2_name : l.utf8_name, l.rules,
                            turkish ? ko_unicase_turkish : ko_unicase_default);
  // Upper-casing i and lower-casing I change the length of their utf8 encoding.
  if (turkish && !ucs2) {
    d.upcase_growth = 2;
    d.downcase_growth = 2;
  }
  return d;
}

}  // namespace

constinit charset_desc ko_charset_ucs2_uca_tailored[18] = {
    tailored(0, true),  tailored(1, true),  tailored(2, true),  tailored(3, true),
    tailored(4, true),  tailored(5, true),  tailored(6, true),  tailored(7, true),
    tailored(8, true),  tailored(9, true),  tailored(10, true), tailored(11, true),
    tailored(12, true), tailored(13, true), tailored(14, true), tailored(15, true),
    tailored(16, true), tailored(17, true),
};
constinit charset_desc ko_charset_utf8_uca_tailored[18] = {
    tailored(0, false),  tailored(1, false),  tailored(2, false),  tailored(3, false),
    tailored(4, false),  tailored(5, false),  tailored(6, false),  tailored(7, false),
    tailored(8, false),  tailored(9, false),  tailored(10, false), tailored(11, false),
    tailored(12, false), tailored(13, false), tailored(14, false), tailored(15, false),
    tailored(16, false), tailored(17, false),
};
