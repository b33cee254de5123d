// ko_hash: a linear-hashing table from keys (byte strings compared under a character set's
// collation) to caller-owned records.
//
// This library knows a character set only as an opaque descriptor: the two collation operations
// the table calls on it are handed in with it (hash_collation), so the runtime library does not
// depend on the character-set library above it. charset/charset.h offers _ko_hash_init, which
// takes them from the descriptor's own collation table.
//
// The table lives in one growable array of slots: slot i is at once the head of bucket i and a
// link cell of some chain, so the table needs no allocation besides that array. Every insertion
// adds one slot and splits at most one bucket; every deletion removes one slot and merges at most
// one bucket; there is never a whole-table rehash. The table owns its records only through the
// release function it is given; it never copies them.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "kosys/containers.h"

struct charset_desc;  // opaque here: only handed back to the operations of hash_collation

// The collation operations a table hashes and compares keys with, called with the table's
// key_charset. hash_sort mixes a key into two running values (they start at 1 and 4);
// strnncoll returns 0 for equal keys.
struct hash_collation {
  void (*hash_sort)(const charset_desc *cs, const unsigned char *key, std::size_t length,
                    std::uint64_t *nr1, std::uint64_t *nr2);
  int (*strnncoll)(const charset_desc *cs, const unsigned char *a, std::size_t a_length,
                   const unsigned char *b, std::size_t b_length, bool b_is_prefix);
};

inline constexpr std::uint32_t no_slot = 0xFFFFFFFFu;
inline constexpr std::uint32_t hash_unique = 1;  // refuse a record whose key equals a stored key

// Finds a record's key; `for_compare` is true when the key is taken for a comparison or a
// duplicate check and false when it is taken for hashing.
using hash_key_function = const unsigned char *(*)(const void *record, std::size_t *length,
                                                   bool for_compare);
using hash_release_function = void (*)(void *record);

struct hash_slot {
  std::uint32_t next;  // next slot of the same chain, or no_slot
  void *record;
};

struct ko_hash {
  std::size_t key_position;  // without key_of: offset of the key inside a record
  std::size_t key_size;      // without key_of: key length; also the length of a 0-length lookup
  std::size_t span;          // power of two governing bucket numbers; 1 when empty, 0 when freed
  std::size_t record_count;
  std::uint32_t options;                 // hash_unique
  dynamic_array slots;                   // of hash_slot; count == record_count
  hash_key_function key_of;              // or null: key_size bytes at record + key_position
  hash_release_function release_record;  // or null
  const charset_desc *key_charset;       // handed to the operations of key_collation
  const hash_collation *key_collation;   // hash_sort and strnncoll of key_charset's collation
};

using hash_cursor = std::uint32_t;

// Initialises a table whose keys are hashed and compared by `collation` with `charset`; the
// usual entry is _ko_hash_init (charset/charset.h), which passes the descriptor's own operations.
[[nodiscard]] int ko_hash_init_collated(ko_hash *table, std::uint32_t growth_step,
                                        const charset_desc *charset,
                                        const hash_collation *collation,
                                        std::uint32_t initial_slots, std::size_t key_position,
                                        std::size_t key_size, hash_key_function key_of,
                                        hash_release_function release_record,
                                        std::uint32_t options);
void ko_hash_free(ko_hash *table);
void ko_hash_reset(ko_hash *table);

[[nodiscard]] int ko_hash_insert(ko_hash *table, void *record);
[[nodiscard]] int ko_hash_delete(ko_hash *table, void *record);
[[nodiscard]] int ko_hash_update(ko_hash *table, void *record, const unsigned char *old_key,
                                 std::size_t old_key_length);

// Lookups: a length of 0 means key_size. Equal keys come back newest first.
[[nodiscard]] void *ko_hash_search(const ko_hash *table, const unsigned char *key,
                                   std::size_t length);
[[nodiscard]] void *ko_hash_first(const ko_hash *table, const unsigned char *key,
                                  std::size_t length, hash_cursor *cursor);
[[nodiscard]] void *ko_hash_next(const ko_hash *table, const unsigned char *key, std::size_t length,
                                 hash_cursor *cursor);

// The record in slot `index` (slot order, which depends on the insertion history), or null.
[[nodiscard]] void *ko_hash_element(const ko_hash *table, std::size_t index);
// Stores another record with the same key in the slot the cursor names.
void ko_hash_replace(ko_hash *table, const hash_cursor *cursor, void *new_record);

// Home bucket of the record in `slot` under the given span and count.
[[nodiscard]] std::uint32_t ko_hash_rec_mask(const ko_hash *table, const hash_slot *slot,
                                             std::size_t span, std::size_t count);
// 0 when the slot's record matches the key (length 0: compared over the stored key's length).
[[nodiscard]] int hashcmp(const ko_hash *table, const hash_slot *slot, const unsigned char *key,
                          std::size_t length);

// The slot array, for checks of the chain structure.
[[nodiscard]] inline hash_slot *ko_hash_slot(const ko_hash *table, std::uint32_t index) {
  assert(index < table->slots.capacity);  // no_slot and indexes past the array never get here
  return reinterpret_cast<hash_slot *>(table->slots.storage) + index;
}
