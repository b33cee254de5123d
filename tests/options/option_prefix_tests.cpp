// Abbreviated long options against korvodump's table: options added to the table must leave
// every abbreviation that named exactly one option naming that same option, or a command line
// or option file that worked yesterday fails as ambiguous today. The table before the additions
// is the current one without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/options.h"
#include "client/settings.h"
#include "kosys/getopt.h"

namespace {

// The long options added since the table had its first 82 entries.
constexpr std::array<std::string_view, 4> added_options = {"connect-timeout", "read-timeout",
                                                           "send-timeout", "output-compression"};

struct lookup {
  int count;
  const char *name;  // the option found when count is 1
};

lookup find(const option_desc *records, const std::string &text) {
  const option_desc *found = records;
  const char *first = nullptr;
  const int count = findopt(text.c_str(), static_cast<std::uint32_t>(text.size()), &found, &first);
  return {count, count == 1 ? found->long_name : nullptr};
}

TEST(OptionPrefixes, AbbreviationsThatWereUniqueStillNameTheSameOption) {
  dump_settings settings;
  const option_table table(settings);
  std::vector<option_desc> before;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const option_desc &o = table.records()[i];
    if (std::find(added_options.begin(), added_options.end(), o.long_name) == added_options.end())
      before.push_back(o);
  }
  ASSERT_EQ(before.size() + added_options.size(), table.size()) << "an added option is missing";
  before.push_back(table.records()[table.size()]);  // the end record

  // The special prefixes (skip-, loose-, ...) are tried only when the whole text names nothing,
  // so a text behind one must still name nothing for the prefix to work as before.
  std::vector<std::string> prefixes = {""};
  for (std::size_t p = 0; special_opt_prefix[p] != nullptr; ++p)
    prefixes.push_back(std::string(special_opt_prefix[p]) + "-");
  unsigned checked = 0;
  for (std::size_t i = 0; i + 1 < before.size(); ++i) {
    const std::string name = before[i].long_name;
    for (std::size_t length = 1; length <= name.size(); ++length) {
      for (const std::string &prefix : prefixes) {
        const std::string text = prefix + name.substr(0, length);
        const lookup old_lookup = find(before.data(), text);
        const lookup new_lookup = find(table.records(), text);
        if (old_lookup.count == 1) {
          ++checked;
          EXPECT_EQ(new_lookup.count, 1) << "--" << text << " named " << old_lookup.name;
          if (new_lookup.count == 1) {
            EXPECT_STREQ(new_lookup.name, old_lookup.name) << "--" << text;
          }
        } else if (old_lookup.count == 0 && !prefix.empty()) {
          EXPECT_EQ(new_lookup.count, 0) << "--" << text << " now names " << new_lookup.name;
        }
      }
    }
  }
  EXPECT_GT(checked, 82u) << "the walk checked next to nothing";
}

}  // namespace
