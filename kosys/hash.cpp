// Linear hashing over one slot array: lookups walk one chain, insertion splits one bucket,
// deletion merges one bucket. Chains are threaded through the slots by index; slot i is the head of
// bucket i whenever bucket i is not empty, which is what lets the array double as the bucket table.
// Key bytes are hashed and compared only through the key character set's collation operations.
#include "kosys/hash.h"

namespace {

hash_slot *slot_at(const ko_hash *table, std::uint32_t index) {
  return ko_hash_slot(table, index);
}

// key_of, when set, takes precedence over key_position and key_size and reports the length itself.
const unsigned char *record_key(const ko_hash *table, const void *record, std::size_t *length,
                                bool for_compare) {
  if (table->key_of != nullptr) return table->key_of(record, length, for_compare);
  *length = table->key_size;
  return static_cast<const unsigned char *>(record) + table->key_position;
}

// Only the low 32 bits of nr1 become the hash; nr2 is mixed along and dropped. The start values
// must be the same for stored and looked-up keys, or lookups would begin in the wrong bucket.
std::uint32_t key_hash(const ko_hash *table, const unsigned char *key, std::size_t length) {
  std::uint64_t nr1 = 1;
  std::uint64_t nr2 = 4;
  table->key_collation->hash_sort(table->key_charset, key, length, &nr1, &nr2);
  return static_cast<std::uint32_t>(nr1);
}

// Slots cache no hash, so a record's bucket is worked out from its key each time. After a key
// changes in place, lookups can miss the record until ko_hash_update relinks it.
std::uint32_t record_hash(const ko_hash *table, const void *record) {
  std::size_t length = 0;
  const unsigned char *key = record_key(table, record, &length, false);
  return key_hash(table, key, length);
}

// Home bucket of hash value h with `span` buckets addressable and `count` of them in use.
std::uint32_t home_bucket(std::uint32_t h, std::size_t span, std::size_t count) {
  // Buckets from count upward do not exist yet, so their hashes fall back to the half-size mask.
  // With span 8 and count 5, h = 4 stays in bucket 4, while h = 6 is not below 5 and lands in 6 &
  // 3 = 2. count must be at least 1: span 1 with count 0 would turn the fallback mask into all
  // ones.
  const std::size_t full = h & (span - 1);
  if (full < count) return static_cast<std::uint32_t>(full);
  return static_cast<std::uint32_t>(h & ((span >> 1) - 1));
}

std::uint32_t record_home(const ko_hash *table, const void *record, std::size_t span,
                          std::size_t count) {
  return home_bucket(record_hash(table, record), span, count);
}

// In the chain starting at slot `from`, makes the link that names `old_index` name `new_index`.
void redirect_link(const ko_hash *table, std::uint32_t from, std::uint32_t old_index,
                   std::uint32_t new_index) {
  for (std::uint32_t idx = from; idx != no_slot;) {
    hash_slot *s = slot_at(table, idx);
    if (s->next == old_index) {
      s->next = new_index;
      return;
    }
    idx = s->next;
  }
}

// Serves hashing only: hashcmp still gets the caller's 0 and then compares over the stored key's
// length.
std::size_t lookup_length(const ko_hash *table, std::size_t length) {
  return length != 0 ? length : table->key_size;
}

// Splits bucket N - span/2 into itself and the new bucket N while the table grows to N + 1
// slots; returns the slot left empty for the new record.
std::uint32_t split_bucket(ko_hash *table, std::size_t span, std::size_t count) {
  std::uint32_t empty = static_cast<std::uint32_t>(count);
  const std::size_t half = span >> 1;
  // span is 1 only while the table is empty, so there is nothing to split and slot 0 takes the
  // record.
  if (half == 0) return empty;
  // With span 8 and count 5, half is 4 and bucket 1 splits: hashes that are 1 modulo 8 stay, those
  // that are 5 go to bucket 5.
  const auto first_index = static_cast<std::uint32_t>(count - half);
  if (record_home(table, slot_at(table, first_index)->record, span, count) != first_index) {
    return empty;  // bucket to split is empty
  }
  std::uint32_t low_tail = no_slot;
  std::uint32_t high_tail = no_slot;
  bool low_seen = false;
  bool high_seen = false;
  bool first_was_high = false;
  bool first = true;
  for (std::uint32_t idx = first_index; idx != no_slot;) {
    const hash_slot current = *slot_at(table, idx);
    // All hashes in this chain agree in the bits below `half`, so this one bit tells the two
    // buckets apart.
    const bool high = (record_hash(table, current.record) & half) != 0;
    std::uint32_t position = idx;
    if (high) {
      if (!high_seen) {
        // The head of the new bucket must sit in slot N, the slot just appended.
        high_seen = true;
        first_was_high = first;
        position = empty;
        slot_at(table, position)->record = current.record;
        // The slot the record left is now the free one. Later high records stay where they are and
        // are only relinked.
        empty = idx;
      }
      if (high_tail != no_slot) slot_at(table, high_tail)->next = position;
      high_tail = position;
    } else {
      if (!low_seen) {
        low_seen = true;
        if (first_was_high) {
          // Slot F was vacated by the high head; the low chain must start there again.
          position = first_index;
          slot_at(table, position)->record = current.record;
          // The low record's former slot is free now. In a chain without low records, slot F
          // itself stays free and is returned.
          empty = idx;
        }
      }
      if (low_tail != no_slot) slot_at(table, low_tail)->next = position;
      low_tail = position;
    }
    first = false;
    idx = current.next;
  }
  // Either tail may still link into the other chain, so both are cut here.
  if (low_tail != no_slot) slot_at(table, low_tail)->next = no_slot;
  if (high_tail != no_slot) slot_at(table, high_tail)->next = no_slot;
  return empty;
}

}  // namespace

int ko_hash_init_collated(ko_hash *table, std::uint32_t growth_step, const charset_desc *charset,
                          const hash_collation *collation, std::uint32_t initial_slots,
                          std::size_t key_position, std::size_t key_size, hash_key_function key_of,
                          hash_release_function release_record, std::uint32_t options) {
  table->record_count = 0;
  table->span = 1;
  table->key_position = key_position;
  table->key_size = key_size;
  table->key_of = key_of;
  table->release_record = release_record;
  table->options = options;
  table->key_charset = charset;
  table->key_collation = collation;
  return init_dynamic_array2(&table->slots, sizeof(hash_slot), nullptr, initial_slots, growth_step);
}

static void release_all(ko_hash *table) {
  if (table->release_record == nullptr) return;
  // Slots 0 to record_count - 1 hold one record each, so a plain scan reaches them all without
  // following chains.
  for (std::size_t i = 0; i < table->record_count; ++i) {
    table->release_record(slot_at(table, static_cast<std::uint32_t>(i))->record);
  }
}

// Clearing the count and the release function keeps a second call from releasing records again.
// With span 0 the table must be initialised anew before the next insertion.
void ko_hash_free(ko_hash *table) {
  release_all(table);
  table->record_count = 0;
  table->release_record = nullptr;
  delete_dynamic(&table->slots);
  table->span = 0;
}

// Keeps the release function and the array's storage, so the table can be filled again at once.
void ko_hash_reset(ko_hash *table) {
  release_all(table);
  table->record_count = 0;
  table->slots.count = 0;
  table->span = 1;
}

std::uint32_t ko_hash_rec_mask(const ko_hash *table, const hash_slot *slot, std::size_t span,
                               std::size_t count) {
  return record_home(table, slot->record, span, count);
}

// Keys of different lengths never match, even if the collation would call them equal. With length
// 0 that check is skipped, and the caller's key must have as many readable bytes as the stored
// one.
int hashcmp(const ko_hash *table, const hash_slot *slot, const unsigned char *key,
            std::size_t length) {
  std::size_t stored_length = 0;
  const unsigned char *stored = record_key(table, slot->record, &stored_length, true);
  if (length != 0 && length != stored_length) return 1;
  return table->key_collation->strnncoll(table->key_charset, stored, stored_length, key,
                                         stored_length, false) != 0;
}

// The cursor is a slot index, so an insertion, deletion or update can leave it naming another
// record.
void *ko_hash_first(const ko_hash *table, const unsigned char *key, std::size_t length,
                    hash_cursor *cursor) {
  const std::size_t count = table->record_count;
  if (count != 0) {
    const std::uint32_t bucket =
        home_bucket(key_hash(table, key, lookup_length(table, length)), table->span, count);
    bool first = true;
    for (std::uint32_t idx = bucket; idx != no_slot;) {
      const hash_slot *s = slot_at(table, idx);
      if (hashcmp(table, s, key, length) == 0) {
        *cursor = idx;
        return s->record;
      }
      if (first) {
        // One check is enough: if the head belongs to this bucket, so does the rest of its chain.
        first = false;
        // Slot b holding a record of another bucket means bucket b is empty.
        if (record_home(table, s->record, table->span, count) != bucket) break;
      }
      idx = s->next;
    }
  }
  *cursor = no_slot;
  return nullptr;
}

void *ko_hash_next(const ko_hash *table, const unsigned char *key, std::size_t length,
                   hash_cursor *cursor) {
  if (*cursor == no_slot) return nullptr;
  // Resumes behind the last match, so the key must be the one given to ko_hash_first.
  for (std::uint32_t idx = slot_at(table, *cursor)->next; idx != no_slot;) {
    const hash_slot *s = slot_at(table, idx);
    if (hashcmp(table, s, key, length) == 0) {
      *cursor = idx;
      return s->record;
    }
    idx = s->next;
  }
  *cursor = no_slot;
  return nullptr;
}

void *ko_hash_search(const ko_hash *table, const unsigned char *key, std::size_t length) {
  hash_cursor cursor = no_slot;
  return ko_hash_first(table, key, length, &cursor);
}

int ko_hash_insert(ko_hash *table, void *record) {
  if ((table->options & hash_unique) != 0) {
    std::size_t length = 0;
    const unsigned char *key = record_key(table, record, &length, true);
    if (ko_hash_search(table, key, length) != nullptr) return 1;
  }
  // The split may write to slot N, so the slot has to exist first. A failure here leaves all
  // chains as they were.
  if (alloc_dynamic(&table->slots) == nullptr) return 1;

  const std::size_t span = table->span;
  const std::size_t count = table->record_count;
  const std::uint32_t empty = split_bucket(table, span, count);

  // Place the new record in its home bucket under the grown count.
  const std::uint32_t bucket = home_bucket(record_hash(table, record), span, count + 1);
  hash_slot *home = slot_at(table, bucket);
  if (bucket == empty) {
    home->record = record;
    home->next = no_slot;
  } else {
    hash_slot *moved = slot_at(table, empty);
    *moved = *home;
    // The occupant is already copied to the free slot. Its own bucket tells whether it was the
    // head of this chain or a link of another chain, which must then be pointed at the new place.
    const std::uint32_t owner = record_home(table, moved->record, span, count + 1);
    if (owner == bucket) {
      home->record = record;
      home->next = empty;  // the new record heads its chain, in front of equal keys
    } else {
      home->record = record;
      home->next = no_slot;
      redirect_link(table, owner, bucket, empty);
    }
  }
  table->record_count = count + 1;
  // Doubling changes no home bucket: with 4 records, h = 6 is in bucket 2 under span 4, and under
  // span 8 it is not below 4 and falls back to 6 & 3 = 2. Afterwards span / 2 <= record_count <
  // span holds again.
  if (table->record_count == table->span) table->span <<= 1;
  return 0;
}

// Finds the record by address, so another record with an equal key is left alone. The key must
// still be the one it was stored under, or the search follows the wrong chain and can return 1.
int ko_hash_delete(ko_hash *table, void *record) {
  if (table->record_count == 0) return 1;
  const std::size_t entry_span = table->span;
  const std::size_t entry_count = table->record_count;

  std::uint32_t found = home_bucket(record_hash(table, record), entry_span, entry_count);
  std::uint32_t previous = no_slot;
  while (slot_at(table, found)->record != record) {
    previous = found;
    found = slot_at(table, found)->next;
    if (found == no_slot) return 1;
  }

  const std::size_t count = entry_count - 1;
  table->record_count = count;
  // Mirrors the doubling on insertion: going from 4 records to 3 takes span from 8 back to 4.
  if (count < (table->span >> 1)) table->span >>= 1;
  const std::size_t span = table->span;
  const auto last_index = static_cast<std::uint32_t>(count);
  hash_slot *last = slot_at(table, last_index);
  hash_slot *pos = slot_at(table, found);

  // Unlink the record; `empty` is the slot that no longer holds anything.
  std::uint32_t empty = found;
  // A later link is simply bypassed. A head is overwritten by its successor instead, because the
  // chain must go on starting in its bucket slot; the hole is then the successor's slot.
  if (previous != no_slot) {
    slot_at(table, previous)->next = pos->next;
  } else if (pos->next != no_slot) {
    empty = pos->next;
    *pos = *slot_at(table, empty);
  }

  if (empty != last_index) {
    // Move the last slot's record into the hole, keeping every chain's head in its bucket slot.
    hash_slot *hole = slot_at(table, empty);
    const std::uint32_t last_home = record_home(table, last->record, span, count);
    // The hole is the bucket slot of the last record, which becomes the head there and takes its
    // link along.
    if (last_home == empty) {
      *hole = *last;
    } else {
      hash_slot *at_home = slot_at(table, last_home);
      const std::uint32_t home_owner = record_home(table, at_home->record, span, count);
      if (last_home != home_owner) {
        // Slot last_home is borrowed by chain home_owner: give it back to its bucket.
        *hole = *at_home;
        *at_home = *last;
        redirect_link(table, home_owner, last_home, empty);
      } else {
        // x and y are the buckets before the deletion. Going from 6 to 5 records with span 8, a
        // last record with h = 9 had x = 1 like the head of bucket 1, so one link is redirected.
        // With h = 5 it had x = 5, the bucket now merged into bucket 1, and a whole chain must be
        // joined.
        const std::uint32_t x = record_home(table, last->record, entry_span, count + 1);
        const std::uint32_t y = record_home(table, at_home->record, entry_span, count + 1);
        if (x == y && x != count) {
          *hole = *last;
          redirect_link(table, last_home, last_index, empty);
        } else {
          // The last slot headed the merged-away bucket: splice its chain behind slot last_home.
          const std::uint32_t stop = (x == y) ? last_home : no_slot;
          *hole = *last;
          // Stops at the end of the moved chain, or at the link naming last_home if that slot was
          // part of it. Attaching what follows at_home there prevents a cycle once at_home points
          // to the hole.
          for (std::uint32_t idx = empty;;) {
            hash_slot *s = slot_at(table, idx);
            if (s->next == stop) {
              s->next = at_home->next;
              break;
            }
            idx = s->next;
          }
          at_home->next = empty;
        }
      }
    }
  }

  pop_dynamic(&table->slots);
  // Runs last, when no slot refers to the record any more.
  if (table->release_record != nullptr) table->release_record(record);
  return 0;
}

// Expects the record to carry its new key already; old_key only locates the chain it still sits
// in. The record count stays the same, so nothing is split or merged.
int ko_hash_update(ko_hash *table, void *record, const unsigned char *old_key,
                   std::size_t old_key_length) {
  const std::size_t span = table->span;
  const std::size_t count = table->record_count;
  if ((table->options & hash_unique) != 0) {
    std::size_t length = 0;
    const unsigned char *key = record_key(table, record, &length, true);
    hash_cursor cursor = no_slot;
    for (void *found = ko_hash_first(table, key, length, &cursor); found != nullptr;
         found = ko_hash_next(table, key, length, &cursor)) {
      // The record itself can turn up here with its new key, so only a different address counts as
      // a duplicate.
      if (found != record) return 1;
    }
  }
  if (count == 0) return 1;
  const std::uint32_t old_bucket =
      home_bucket(key_hash(table, old_key, lookup_length(table, old_key_length)), span, count);
  const std::uint32_t new_bucket = record_home(table, record, span, count);
  if (old_bucket == new_bucket) return 0;

  std::uint32_t found = old_bucket;
  std::uint32_t previous = no_slot;
  while (slot_at(table, found)->record != record) {
    previous = found;
    found = slot_at(table, found)->next;
    if (found == no_slot) return 1;
  }
  // Copied because the successor may overwrite this slot below.
  const hash_slot kept = *slot_at(table, found);
  std::uint32_t empty = found;
  if (previous != no_slot) {
    slot_at(table, previous)->next = kept.next;
  } else if (kept.next != no_slot) {
    empty = kept.next;
    *slot_at(table, found) = *slot_at(table, empty);
  }

  hash_slot *hole = slot_at(table, empty);
  if (empty == new_bucket) {
    // If a successor left this slot, the record is written into it; otherwise the record already
    // sits here and only its link is cut.
    if (empty != found) *hole = kept;
    hole->next = no_slot;
    return 0;
  }
  hash_slot *home = slot_at(table, new_bucket);
  const std::uint32_t owner = record_home(table, home->record, span, count);
  if (owner != new_bucket) {
    *hole = *home;
    redirect_link(table, owner, new_bucket, empty);
    home->record = record;
    home->next = no_slot;
  } else {
    // Linked second, so the head keeps its bucket slot.
    hole->record = record;
    hole->next = home->next;
    home->next = empty;
  }
  return 0;
}

void *ko_hash_element(const ko_hash *table, std::size_t index) {
  if (index < table->record_count) return slot_at(table, static_cast<std::uint32_t>(index))->record;
  return nullptr;
}

// Nothing is rehashed or relinked, and the release function is not called for the old record.
void ko_hash_replace(ko_hash *table, const hash_cursor *cursor, void *new_record) {
  if (*cursor != no_slot) slot_at(table, *cursor)->record = new_record;
}
