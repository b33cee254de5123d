// The benchmark table: N rows of a mixed-type table built in memory, never stored, so that
// the serving rate can be measured without a large catalog file. Values are deterministic.
#include <cstdio>

#include "testserver/server.h"
#include "testserver/sql_exec.h"

namespace kots {

void generate_bench_table(Catalog &catalog, std::uint64_t rows) {
  std::string error;
  load_catalog_text(
      "CREATE DATABASE IF NOT EXISTS bench;\n"
      "CREATE TABLE bench.t_bench (\n"
      "  id int NOT NULL, code char(8) NOT NULL, name varchar(64), amount decimal(12,2),\n"
      "  ratio double, created datetime, flag tinyint, note varchar(255), maybe int,\n"
      "  PRIMARY KEY (id)) ENGINE=KoISAM DEFAULT CHARSET=utf8;\n",
      "<generated>", catalog, error);
  std::lock_guard lock(catalog.mu);
  TableDef &t = catalog.databases.at("bench").tables.at("t_bench");
  RowStore &store = t.writable_rows();
  store.reserve(rows);
  std::uint64_t x = 88172645463325252ull;
  static constexpr std::string_view kWords[] = {"alpha", "bravo",   "charlie", "delta",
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
    std::string name(kWords[x % 7]);
    name += " ";
    name += kWords[(x >> 8) % 7];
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
      note += kWords[(x >> (note.size() % 40)) % 7];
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
  t.next_auto_increment = rows + 1;
}

}  // namespace kots
