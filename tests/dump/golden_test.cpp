// Whole dumps of the demo catalog for the option sets users reach for most, compared byte for
// byte with reviewed files under golden/. Set KO_UPDATE_GOLDEN=1 to rewrite them after a
// deliberate change of the format, then review the difference by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"
#include "tests/support/build_platform.h"
#include "tests/support/param_name.h"

namespace {

using ko_dump_test::dump;

struct golden_case {
  const char *name;               // file golden/<name>.sql
  std::vector<std::string> args;  // besides --skip-dump-date and the databases
  const char *why;
  // What to dump; the two demo databases when empty.
  std::vector<std::string> targets = {};
};

void PrintTo(const golden_case &c, std::ostream *os) {
  *os << c.name;
}

const std::vector<golden_case> &golden_cases() {
  static const std::vector<golden_case> cases = {
      {"defaults", {}, "the format every restore depends on"},
      {"compact", {"--compact"}, "no header, footer or comments, every statement kept"},
      {"single_row_complete",
       {"--skip-extended-insert", "--complete-insert"},
       "one INSERT per row with the column list"},
      {"hex_blob", {"--hex-blob"}, "binary columns as 0x literals, text columns unchanged"},
      {"ansi", {"--compatible=ansi"}, "double-quote identifiers, ANSI in the SQL mode"},
      {"no_create_info", {"--no-create-info"}, "rows without CREATE TABLE"},
      {"no_data", {"--no-data"}, "structure only"},
      {"where_order",
       {"--where=id > 1", "--order-by-primary"},
       "WHERE and ORDER BY comments",
       {"shop", "customers"}},
      {"ignore_mixed_case",
       {"--ignore-table=SHOP.Orders", "--ignore-table=odd-names.BLOBS"},
       "the ignore set ignores letter case"},
      {"ignore_replace", {"--insert-ignore", "--replace"}, "REPLACE with the IGNORE option"},
      {"skip_quote_names", {"--skip-quote-names"}, "plain names bare, others quoted"},
  };
  return cases;
}

class GoldenDump : public ::testing::TestWithParam<golden_case> {};

TEST_P(GoldenDump, MatchesReviewedFile) {
  const golden_case &c = GetParam();
  ko_test::test_server server(ko_dump_test::catalog_from_file(KO_DEMO_CATALOG));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = c.args;
  args.push_back("--skip-dump-date");
  if (c.targets.empty())
    args.insert(args.end(), {"--databases", "shop", "odd-names"});
  else
    args.insert(args.end(), c.targets.begin(), c.targets.end());
  const ko_dump_test::dump_run run = dump(server, args);
  ASSERT_EQ(run.status, 0) << run.err;
  // The header names the build's system and machine; the files hold a placeholder.
  const std::string out = ko_test::without_build_platform(run.out);
  const std::string golden = std::string(KO_DUMP_SOURCE_DIR) + "/golden/" + c.name + ".sql";
  if (std::getenv("KO_UPDATE_GOLDEN") != nullptr) ko_dump_test::write_file(golden, out);
  EXPECT_EQ(out, ko_dump_test::read_file(golden)) << c.why;
}

INSTANTIATE_TEST_SUITE_P(DemoCatalog, GoldenDump, ::testing::ValuesIn(golden_cases()),
                         ko_test::printed_name());

}  // namespace
