// ko_hash: the slot layout facts of linear hashing, lookups, failures, and a model-based run of
// random inserts, deletes and key updates under forced collisions, checking every chain after
// each step against a standard container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "kosys/hash.h"

namespace {

// A collation whose hash of a key "h:name" is the number h, so tests choose bucket positions.
void numbered_hash_sort(const charset_desc *, const unsigned char *key, std::size_t length,
                        hash_accumulator *nr1, hash_accumulator *) {
  // The decimal digits before the colon become the hash: "11:2" gives 1, then 1 * 10 + 1 = 11.
  // Keys that share a number collide on purpose, whatever follows the colon. The loop does not
  // check for digits, so a key has to start with its number.
  hash_accumulator value = 0;
  for (std::size_t i = 0; i < length && key[i] != ':'; ++i) value = value * 10 + (key[i] - '0');
  *nr1 = value;
}

int bytes_strnncoll(const charset_desc *, const unsigned char *a, std::size_t a_length,
                    const unsigned char *b, std::size_t b_length, bool) {
  // Only the common length is compared, because memcmp must not read past the shorter key. If that
  // part is equal, the shorter key sorts first, so "1:a" against "1:ab" gives -1 and a mere prefix
  // does not count as equal.
  const int common = std::memcmp(a, b, std::min(a_length, b_length));
  if (common != 0) return common;
  return a_length < b_length ? -1 : (a_length > b_length ? 1 : 0);
}

const collation_handler numbered_collation = [] {
  collation_handler handler{};
  handler.strnncoll = bytes_strnncoll;
  handler.hash_sort = numbered_hash_sort;
  return handler;
}();

const charset_desc numbered_charset = [] {
  charset_desc cs{};
  cs.collation_ops = &numbered_collation;
  return cs;
}();

struct record {
  std::string key;
};

// Returns a pointer into the record's own string, not a copy. Changing the key therefore changes
// what the table sees for a record it already holds, which is why an update has to be told the old
// key.
const unsigned char *record_key(const void *r, std::size_t *length, bool) {
  const auto *rec = static_cast<const record *>(r);
  *length = rec->key.size();
  return reinterpret_cast<const unsigned char *>(rec->key.data());
}

const unsigned char *bytes(const std::string &text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}

class HashFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, _ko_hash_init(&table_, 0, &numbered_charset, 4, 0, 0, record_key, nullptr, 0));
  }
  void TearDown() override { ko_hash_free(&table_); }

  // Records are held through unique_ptr so that their addresses stay fixed when the vector grows.
  // The table stores these addresses and the tests compare them.
  record *make(const std::string &key) {
    records_.push_back(std::make_unique<record>(record{key}));
    return records_.back().get();
  }
  // The index is a slot position, not an insertion number, since inserts and deletes may move
  // records between slots.
  record *slot_record(std::uint32_t i) {
    return static_cast<record *>(ko_hash_slot(&table_, i)->record);
  }

  ko_hash table_{};
  // Owns the records. The table is set up with a null release callback, and TearDown frees it
  // before this vector is destroyed.
  std::vector<std::unique_ptr<record>> records_;
};

// Checks the structural invariants of the table and returns the records it holds.
std::multiset<const void *> check_structure(const ko_hash &table) {
  const std::size_t n = table.record_count;
  std::multiset<const void *> held;
  EXPECT_EQ(n, table.slots.count);
  if (n == 0) {
    EXPECT_EQ(1u, table.span);
    return held;
  }
  EXPECT_EQ(0u, table.span & (table.span - 1)) << "span is a power of two";
  // Together with the next check this pins the span to the smallest power of two above n. For n =
  // 4 only 8 passes, as 8 / 2 <= 4 < 8.
  EXPECT_LE(table.span / 2, n);
  EXPECT_LT(n, table.span);
  std::vector<int> seen(n, 0);
  for (std::uint32_t b = 0; b < n; ++b) {
    const hash_slot *head = ko_hash_slot(&table, b);
    // The head of a non-empty bucket b sits in slot b. If the record there maps to another bucket,
    // the slot is merely lent to that bucket's chain and b has no chain to walk.
    if (ko_hash_rec_mask(&table, head, table.span, n) != b) continue;  // bucket b is empty
    std::size_t steps = 0;
    for (std::uint32_t i = b; i != no_slot; i = ko_hash_slot(&table, i)->next) {
      EXPECT_LT(i, n);
      // EXPECT_LT does not stop the function, so this return keeps a bad index away from seen. A
      // sound chain visits at most n slots, so step n + 1 proves a loop.
      if (i >= n || ++steps > n) {
        ADD_FAILURE() << "chain " << b << " leaves the table or loops";
        return held;
      }
      EXPECT_EQ(b, ko_hash_rec_mask(&table, ko_hash_slot(&table, i), table.span, n))
          << "slot " << i << " is on chain " << b;
      ++seen[i];
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    // A count of 0 is a slot no chain reaches, and 2 or more means that chains share a tail.
    EXPECT_EQ(1, seen[i]) << "slot " << i << " belongs to exactly one chain";
    held.insert(ko_hash_slot(&table, i)->record);
  }
  return held;
}

std::vector<const void *> all_matches(const ko_hash &table, const std::string &key) {
  std::vector<const void *> found;
  hash_cursor cursor = no_slot;
  for (void *r = ko_hash_first(&table, bytes(key), key.size(), &cursor); r != nullptr;
       r = ko_hash_next(&table, bytes(key), key.size(), &cursor)) {
    found.push_back(r);
    // Ends the walk if a damaged chain loops. The result then has one entry more than the table
    // has records, so a comparison with the expected matches fails.
    if (found.size() > table.record_count) break;
  }
  return found;
}

TEST_F(HashFixture, SpanGrowsWithTheRecordCount) {
  const std::size_t expected_span[] = {2, 4, 4, 8, 8, 8, 8, 16};
  for (std::size_t i = 0; i < std::size(expected_span); ++i) {
    ASSERT_EQ(0, ko_hash_insert(&table_, make(std::to_string(i) + ":k")));
    EXPECT_EQ(expected_span[i], table_.span) << "after insertion " << i + 1;
  }
  EXPECT_EQ(slot_record(0)->key, "0:k");
}

TEST_F(HashFixture, SplitMovesRecordsIntoTheirOwnBuckets) {
  // Keys hashing to 4, 6 and 5: one chain newest first, then split into three buckets.
  record *a = make("4:a");
  record *b = make("6:b");
  record *c = make("5:c");
  ASSERT_EQ(0, ko_hash_insert(&table_, a));
  ASSERT_EQ(0, ko_hash_insert(&table_, b));
  // With two records the span is 4, but 6 & 3 = 2 is not yet a bucket, so 6 falls back to 6 & 1 =
  // 0 and joins 4. The newcomer takes the head slot and pushes a to slot 1.
  EXPECT_EQ(b, slot_record(0));
  EXPECT_EQ(a, slot_record(1));
  EXPECT_EQ(1u, ko_hash_slot(&table_, 0)->next);
  ASSERT_EQ(0, ko_hash_insert(&table_, c));
  // The third record opens bucket 2, so 6 moves there, 4 returns to slot 0 and 5 & 3 = 1 takes
  // slot 1.
  EXPECT_EQ(a, slot_record(0));
  EXPECT_EQ(c, slot_record(1));
  EXPECT_EQ(b, slot_record(2));
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(no_slot, ko_hash_slot(&table_, i)->next);
  EXPECT_EQ(4u, table_.span);
  check_structure(table_);
}

TEST_F(HashFixture, DeletingBelowHalfTheSpanHalvesIt) {
  std::vector<record *> stored;
  for (int i = 0; i < 4; ++i) {
    stored.push_back(make(std::to_string(i) + ":k"));
    ASSERT_EQ(0, ko_hash_insert(&table_, stored.back()));
  }
  EXPECT_EQ(8u, table_.span);
  // Three records are fewer than half of span 8, so it drops to 4. Bucket 3 disappears with the
  // fourth slot, and key 3 must now be found in bucket 3 & 1 = 1.
  ASSERT_EQ(0, ko_hash_delete(&table_, stored[1]));
  EXPECT_EQ(4u, table_.span);
  EXPECT_EQ(3u, table_.record_count);
  check_structure(table_);
}

TEST_F(HashFixture, EqualKeysComeBackNewestFirstUnlessUnique) {
  record *first = make("3:same");
  record *second = make("3:same");
  ASSERT_EQ(0, ko_hash_insert(&table_, first));
  ASSERT_EQ(0, ko_hash_insert(&table_, second));
  EXPECT_EQ((std::vector<const void *>{second, first}), all_matches(table_, "3:same"));

  // This second table shares the fixture's records. Its release callback is null too, so freeing
  // it leaves them alone.
  ko_hash unique{};
  ASSERT_EQ(
      0, _ko_hash_init(&unique, 0, &numbered_charset, 4, 0, 0, record_key, nullptr, hash_unique));
  EXPECT_EQ(0, ko_hash_insert(&unique, first));
  EXPECT_EQ(1, ko_hash_insert(&unique, second)) << "duplicate key refused";
  EXPECT_EQ(1u, unique.record_count);
  ko_hash_free(&unique);
}

TEST_F(HashFixture, FailuresChangeNothing) {
  record *stored = make("2:x");
  record *twin = make("2:x");  // equal key, other address
  EXPECT_EQ(1, ko_hash_delete(&table_, stored)) << "empty table";
  ASSERT_EQ(0, ko_hash_insert(&table_, stored));
  EXPECT_EQ(1, ko_hash_delete(&table_, twin)) << "records are identified by address";
  for (const char *key : {"0:a", "1:b", "3:c"}) ASSERT_EQ(0, ko_hash_insert(&table_, make(key)));
  // The old key names bucket 1, where the record never was.
  const std::string old_key = "1:gone";
  EXPECT_EQ(1, ko_hash_update(&table_, twin, bytes(old_key), old_key.size()));
  EXPECT_EQ(4u, table_.record_count);
  // The twin has an equal key, so comparing the pointer shows that the original record is still
  // the one stored.
  EXPECT_EQ(stored, ko_hash_search(&table_, bytes(stored->key), stored->key.size()));
}

TEST_F(HashFixture, LookupThroughABorrowedHomeSlotFindsNothing) {
  // With three records in buckets 0..2, a key of bucket 1 whose home slot holds another
  // bucket's member must not walk into that chain.
  ASSERT_EQ(0, ko_hash_insert(&table_, make("0:a")));
  ASSERT_EQ(0, ko_hash_insert(&table_, make("2:b")));
  ASSERT_EQ(0, ko_hash_insert(&table_, make("4:c")));
  check_structure(table_);
  // Keys 0 and 4 both map to bucket 0 and key 2 to bucket 2, so slot 1 holds the second member of
  // bucket 0's chain. Hash 1 leads straight to that slot.
  const std::string absent = "1:zzz";
  EXPECT_EQ(nullptr, ko_hash_search(&table_, bytes(absent), absent.size()));
}

TEST_F(HashFixture, ResetEmptiesAndAllowsReuseAndReleasesRecords) {
  // Being static, the counter is usable in the callback without a capture, which lets the lambda
  // convert to a plain function pointer. It is zeroed below because it outlives a single run of
  // the test.
  static int released = 0;
  released = 0;
  ko_hash owned{};
  ASSERT_EQ(0,
            _ko_hash_init(
                &owned, 0, &numbered_charset, 4, 0, 0, record_key, [](void *) { ++released; }, 0));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, ko_hash_insert(&owned, make(std::to_string(i) + ":r")));
  ko_hash_reset(&owned);
  EXPECT_EQ(5, released);
  EXPECT_EQ(0u, owned.record_count);
  EXPECT_EQ(1u, owned.span);
  record *again = make("7:again");
  ASSERT_EQ(0, ko_hash_insert(&owned, again));
  EXPECT_EQ(again, ko_hash_search(&owned, bytes(again->key), again->key.size()));
  ASSERT_EQ(0, ko_hash_delete(&owned, again));
  EXPECT_EQ(6, released) << "delete releases the record";
  ko_hash_free(&owned);
  // A freed table has span 0, while a reset one keeps span 1 and can take records again.
  EXPECT_EQ(0u, owned.span);
}

TEST(HashFixedKeys, ZeroLengthLookupUsesTheKeySize) {
  struct fixed {
    char key[4];
    int value;
  };
  ko_hash table{};
  // No key callback here: the key is the four bytes at the start of the struct, with no
  // terminator.
  ASSERT_EQ(0, _ko_hash_init(&table, 0, &numbered_charset, 4, 0, 4, nullptr, nullptr, 0));
  fixed one{{'1', ':', 'a', 'b'}, 1};
  fixed two{{'2', ':', 'c', 'd'}, 2};
  ASSERT_EQ(0, ko_hash_insert(&table, &one));
  ASSERT_EQ(0, ko_hash_insert(&table, &two));
  EXPECT_EQ(&two, ko_hash_search(&table, reinterpret_cast<const unsigned char *>("2:cd"), 0));
  // Same hash as the stored "2:cd" and different only in the last byte, so the lookup must compare
  // all four bytes.
  EXPECT_EQ(nullptr, ko_hash_search(&table, reinterpret_cast<const unsigned char *>("2:cx"), 0));
  ko_hash_free(&table);
}

// Random operations under heavy collisions (hash values 0..11) against a model.
TEST(HashModel, RandomOperationsKeepEveryChainSound) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    ko_hash table{};
    ASSERT_EQ(0, _ko_hash_init(&table, 3, &numbered_charset, 2, 0, 0, record_key, nullptr, 0));
    // Keeps deleted records alive until the seed ends, so the repeated delete below works on a
    // valid record whose address has not been reused.
    std::vector<std::unique_ptr<record>> pool;
    std::vector<record *> stored;
    std::vector<record *> outside;
    auto random_key = [&] {
      return std::to_string(random() % 12) + ":" + std::to_string(random() % 3);
    };
    for (int step = 0; step < 400; ++step) {
      const unsigned action = random() % 10;
      // Of ten action values, 0 to 4 insert, 5 to 7 delete and 8 to 9 change a key, so the table
      // tends to grow. An empty table forces an insert, since the other two need a stored record.
      if (action < 5 || stored.empty()) {
        pool.push_back(std::make_unique<record>(record{random_key()}));
        ASSERT_EQ(0, ko_hash_insert(&table, pool.back().get()));
        stored.push_back(pool.back().get());
      } else if (action < 8) {
        const std::size_t pick = random() % stored.size();
        ASSERT_EQ(0, ko_hash_delete(&table, stored[pick])) << "seed " << seed << " step " << step;
        outside.push_back(stored[pick]);
        stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(pick));
        ASSERT_EQ(1, ko_hash_delete(&table, outside.back())) << "already gone";
      } else {
        record *r = stored[random() % stored.size()];
        // Copied before the key is overwritten, because the table needs the old key to find the
        // chain the record is on. The new key may equal the old one, and the update must succeed
        // then as well.
        const std::string old_key = r->key;
        r->key = random_key();
        ASSERT_EQ(0, ko_hash_update(&table, r, bytes(old_key), old_key.size()))
            << "seed " << seed << " step " << step;
      }
      const std::multiset<const void *> held = check_structure(table);
      // check_structure reports without aborting, so this stops at the first bad step, before
      // later steps run on a damaged table.
      if (::testing::Test::HasFailure()) FAIL() << "seed " << seed << " step " << step;
      ASSERT_EQ(std::multiset<const void *>(stored.begin(), stored.end()), held);
      std::map<std::string, std::multiset<const void *>> by_key;
      for (record *r : stored) by_key[r->key].insert(r);
      for (const auto &[key, expected] : by_key) {
        // Compared as a multiset, so the order of equal keys does not matter here, but a missing,
        // extra or repeated record does.
        const std::vector<const void *> found = all_matches(table, key);
        ASSERT_EQ(expected, std::multiset<const void *>(found.begin(), found.end()))
            << "key " << key << " seed " << seed << " step " << step;
      }
    }
    ko_hash_free(&table);
  }
}

TEST(HashLatin1, NamesMatchWithoutLetterCase) {
  ko_hash table{};
  ASSERT_EQ(0, _ko_hash_init(
                   &table, 0, &ko_charset_latin1, 16, 0, 0,
                   [](const void *r, std::size_t *length, bool) {
                     *length = std::strlen(static_cast<const char *>(r));
                     return static_cast<const unsigned char *>(r);
                   },
                   nullptr, 0));
  char stored[] = "korvo.general_log";
  ASSERT_EQ(0, ko_hash_insert(&table, stored));
  for (const char *probe : {"korvo.general_log", "KORVO.General_Log"}) {
    EXPECT_EQ(stored, ko_hash_search(&table, reinterpret_cast<const unsigned char *>(probe),
                                     std::strlen(probe)))
        << probe;
  }
  // One character short of the stored name, so a match on the prefix alone would be caught.
  const char *other = "korvo.general_lo";
  EXPECT_EQ(nullptr, ko_hash_search(&table, reinterpret_cast<const unsigned char *>(other),
                                    std::strlen(other)));
  ko_hash_free(&table);
}

}  // namespace
