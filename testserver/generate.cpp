// The benchmark table: N rows of a mixed-type table built in memory, never stored, so that
// the serving rate can be measured without a large catalog file. Values are deterministic.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "testserver/server.h"
#include "testserver/sql_exec.h"

namespace kots {

namespace {

// Creates bench.<table> from this file's own DDL with room for `rows` rows; null with the
// loader's reason when the DDL does not load. The caller holds the catalog lock.
table_def *create_generated(server_catalog &catalog, std::string_view ddl, const std::string &table,
                            std::uint64_t rows, std::string &error) {
  if (!load_catalog_text(ddl, "<generated>", catalog, error)) return nullptr;
  table_def &t = catalog.databases.at("bench").tables.at(table);
  t.writable_rows().reserve(rows);
  return &t;
}

}  // namespace

bool generate_bench_table(server_catalog &catalog, std::uint64_t rows, std::string &error) {
  std::lock_guard lock(catalog.mu);
  table_def *t = create_generated(
      catalog,
      "CREATE DATABASE IF NOT EXISTS bench;\n"
      "CREATE TABLE bench.t_bench (\n"
      "  id int NOT NULL, code char(8) NOT NULL, name varchar(64), amount decimal(12,2),\n"
      "  ratio double, created datetime, flag tinyint, note varchar(255), maybe int,\n"
      "  PRIMARY KEY (id)) ENGINE=KoISAM DEFAULT CHARSET=utf8;\n",
      "t_bench", rows, error);
  if (t == nullptr) return false;
  row_store &store = t->writable_rows();
  std::uint64_t x = 88172645463325252ull;
  static constexpr std::string_view word_list[] = {"alpha", "bravo",   "charlie", "delta",
                                                   "echo",  "foxtrot", "golf"};
  char buf[64];
  for (std::uint64_t i = 0; i < rows; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::vector<std::optional<std::string>> v;
    v.push_back(std::to_string(i + 1));
    std::snprintf(buf, sizeof buf, "C%07llu", static_cast<unsigned long long>(x % 10000000));
    v.push_back(buf);
    std::string name(word_list[x % 7]);
    name += " ";
    name += word_list[(x >> 8) % 7];
    v.push_back(name);
    std::snprintf(buf, sizeof buf, "%llu.%02llu",
                  static_cast<unsigned long long>((x >> 16) % 1000000),
                  static_cast<unsigned long long>(x % 100));
    v.push_back(buf);
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(x % 1000003) / 1000.0);
    v.push_back(buf);
    std::snprintf(buf, sizeof buf, "2026-%02llu-%02llu %02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(x % 12 + 1),
                  static_cast<unsigned long long>(x % 28 + 1),
                  static_cast<unsigned long long>(x % 24), static_cast<unsigned long long>(x % 60),
                  static_cast<unsigned long long>((x >> 5) % 60));
    v.push_back(buf);
    v.push_back(std::to_string(x % 2));
    std::string note;
    std::size_t len = 60 + x % 120;
    while (note.size() < len) {
      note += word_list[(x >> (note.size() % 40)) % 7];
      note += ' ';
    }
    note.resize(len);
    v.push_back(std::move(note));
    if (x % 5 == 0)
      v.push_back(std::nullopt);
    else
      v.push_back(std::to_string(x % 100000));
    store.push_back(encode_row(v));
  }
  t->next_auto_increment = rows + 1;
  return true;
}

namespace {

// xorshift64: deterministic, so every run serves the same table.
struct bench_random {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
  // Gives 0 to n-1; n must not be zero.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// 8 to 800 characters of words; one character in a hundred is a quote, a backslash, a newline or
// a tab (bytes the dump must escape or keep), one in fifty is a two- or three-byte utf8 letter.
std::string mixed_text(bench_random &r) {
  static constexpr std::string_view special_chars[] = {"'", "\\", "\n", "\t", "\""};
  static constexpr std::string_view wide_chars[] = {"\xC3\xA9", "\xC3\xBC", "\xE2\x82\xAC",
                                                    "\xD0\x96"};
  const std::size_t characters = 8 + r.below(793);
  std::string text;
  text.reserve(characters * 2);
  for (std::size_t i = 0; i < characters; ++i) {
    const std::uint64_t roll = r.below(100);
    if (roll == 0)
      text += special_chars[r.below(std::size(special_chars))];
    else if (roll <= 2)
      text += wide_chars[r.below(std::size(wide_chars))];
    else if (roll <= 16)
      text += ' ';
    else
      text += static_cast<char>('a' + r.below(26));
  }
  return text;
}

}  // namespace

bool generate_mixed_table(server_catalog &catalog, std::uint64_t rows, std::string &error) {
  std::lock_guard lock(catalog.mu);
  table_def *t =
      create_generated(catalog,
                       "CREATE DATABASE IF NOT EXISTS bench;\n"
                       "CREATE TABLE bench.t_mixed (\n"
                       "  id int NOT NULL, counter bigint, price decimal(14,4), score double,\n"
                       "  title varchar(1000), body text, payload blob, changed datetime,\n"
                       "  PRIMARY KEY (id)) ENGINE=KoISAM DEFAULT CHARSET=utf8;\n",
                       "t_mixed", rows, error);
  if (t == nullptr) return false;
  row_store &store = t->writable_rows();
  bench_random r;
  char buf[64];
  for (std::uint64_t i = 0; i < rows; ++i) {
    std::vector<std::optional<std::string>> v;
    v.push_back(std::to_string(i + 1));
    v.push_back(std::to_string(static_cast<std::int64_t>(r.next() >> 1) - (1ll << 62)));
    std::snprintf(buf, sizeof buf, "%llu.%04llu",
                  static_cast<unsigned long long>(r.below(1000000000)),
                  static_cast<unsigned long long>(r.below(10000)));
    v.push_back(buf);
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(r.next() % 100000000) / 7.0);
    v.push_back(buf);
    v.push_back(mixed_text(r));
    v.push_back(mixed_text(r));
    std::string payload(r.below(201), '\0');
    for (char &byte : payload) byte = static_cast<char>(r.next() >> 56);
    v.push_back(std::move(payload));
    const std::uint64_t d = r.next();
    std::snprintf(
        buf, sizeof buf, "20%02llu-%02llu-%02llu %02llu:%02llu:%02llu",
        static_cast<unsigned long long>(d % 30), static_cast<unsigned long long>(d % 12 + 1),
        static_cast<unsigned long long>(d % 28 + 1), static_cast<unsigned long long>((d >> 8) % 24),
        static_cast<unsigned long long>((d >> 16) % 60),
        static_cast<unsigned long long>((d >> 24) % 60));
    v.push_back(buf);
    store.push_back(encode_row(v));
  }
  t->next_auto_increment = rows + 1;
  return true;
}

}  // namespace kots
