// DYNAMIC_STRING, dynamic_array, list_node and array_append_string_unique: capacity and growth
// rules, failure without change, and a model-based run against std::string / std::vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "kosys/containers.h"
#include "report_capture.h"

namespace {

// ---- DYNAMIC_STRING

struct string_init_case {
  const char *why;
  std::size_t text_length;  // (size_t)-1: no initial text
  std::size_t capacity;
  std::size_t step;
  std::size_t expected_capacity;
};

// A text needs its length plus a terminator. If that is exactly the given capacity, the capacity
// stands; otherwise the need is rounded up to the step, so 3 + 1 gives 1024 even when 4096 was
// asked for, and 200 + 1 with the default step of 128 gives 256.
TEST(DynamicString, InitialCapacityRules) {
  constexpr std::size_t no_text = static_cast<std::size_t>(-1);
  const string_init_case cases[] = {
      {"empty text rounds its 1 byte up to the step", 0, 1024, 1024, 1024},
      {"a short text rounds up to the step, not to the given capacity", 3, 4096, 1024, 1024},
      {"a text that needs exactly the capacity keeps it", 10, 11, 1024, 11},
      {"a text larger than the capacity rounds up", 300, 256, 1024, 1024},
      {"no text keeps the given capacity", no_text, 77, 16, 77},
      {"no text and capacity 0 takes the step", no_text, 0, 64, 64},
      {"step 0 means 128", 200, 0, 0, 256},
  };
  for (const auto &c : cases) {
    std::string text(c.text_length == no_text ? 0 : c.text_length, 'x');
    // Left uninitialised on purpose of the call: init_dynamic_string has to set the fields without
    // relying on earlier contents.
    DYNAMIC_STRING ds;
    ASSERT_EQ(init_dynamic_string(&ds, c.text_length == no_text ? nullptr : text.c_str(),
                                  c.capacity, c.step),
              0);
    EXPECT_EQ(ds.capacity, c.expected_capacity) << c.why;
    if (c.text_length != no_text) {
      EXPECT_EQ(ds.text_length, c.text_length) << c.why;
      EXPECT_EQ(std::string(ds.text), text) << c.why;
    }
    dynstr_free(&ds);
    EXPECT_EQ(ds.text, nullptr);
  }
}

// The terminator counts towards the need, so a text whose length is a multiple of the step goes to
// the next multiple: 1024 bytes take 2048, whether they arrive in one piece or in two.
TEST(DynamicString, AppendGrowsToStrictlyGreaterMultiple) {
  DYNAMIC_STRING ds;
  ASSERT_EQ(init_dynamic_string(&ds, "", 1024, 1024), 0);
  const std::string fill(1023, 'a');
  ASSERT_EQ(dynstr_append_mem(&ds, fill.data(), fill.size()), 0);
  EXPECT_EQ(ds.capacity, 1024u);  // 1023 bytes and the terminator fill it exactly
  ASSERT_EQ(dynstr_append(&ds, "b"), 0);
  EXPECT_EQ(ds.capacity, 2048u);
  EXPECT_EQ(ds.text_length, 1024u);
  EXPECT_EQ(ds.text[1024], '\0');
  dynstr_free(&ds);

  ASSERT_EQ(init_dynamic_string(&ds, "", 1024, 1024), 0);
  const std::string exact(1024, 'c');
  ASSERT_EQ(dynstr_append_mem(&ds, exact.data(), exact.size()), 0);
  EXPECT_EQ(ds.capacity, 2048u);
  dynstr_free(&ds);
}

TEST(DynamicString, SetReallocTrunc) {
  DYNAMIC_STRING ds;
  ASSERT_EQ(init_dynamic_string(&ds, "abcd", 0, 8), 0);
  EXPECT_EQ(ds.capacity, 8u);
  // The argument is the number of bytes cut from the end, not the length to keep; with four bytes
  // and 2 the results look the same, but the model test below tells them apart.
  ASSERT_EQ(dynstr_trunc(&ds, 2), 0);
  EXPECT_STREQ(ds.text, "ab");
  EXPECT_EQ(ds.text_length, 2u);

  // Ten bytes and the terminator need 11, which rounds up to 16 with a step of 8. Setting null
  // afterwards empties the text.
  ASSERT_EQ(dynstr_set(&ds, "0123456789"), 0);
  EXPECT_EQ(ds.capacity, 16u);
  EXPECT_STREQ(ds.text, "0123456789");
  ASSERT_EQ(dynstr_set(&ds, nullptr), 0);
  EXPECT_EQ(ds.text_length, 0u);

  // The reserve does not count the terminator.
  ASSERT_EQ(dynstr_realloc(&ds, 16), 0);
  EXPECT_EQ(ds.capacity, 16u);
  // The text is empty, so 16 bytes of reserve fit the capacity of 16 as it is, while 17 moves it
  // to the next multiple of 8.
  ASSERT_EQ(dynstr_realloc(&ds, 17), 0);
  EXPECT_EQ(ds.capacity, 24u);
  ASSERT_EQ(dynstr_realloc(&ds, 0), 0);
  dynstr_free(&ds);
}

TEST(DynamicString, OsQuoted) {
  DYNAMIC_STRING ds;
  ASSERT_EQ(init_dynamic_string(&ds, "", 0, 0), 0);
  ASSERT_EQ(dynstr_append_os_quoted(&ds, "it's", nullptr), 0);
  EXPECT_STREQ(ds.text, "'it\\'s'");
  EXPECT_EQ(ds.text_length, 7u);
  ASSERT_EQ(dynstr_set(&ds, ""), 0);
  // The pieces share one pair of outer quotes, and each quote inside them gets a backslash. The
  // argument list ends with a null pointer.
  ASSERT_EQ(dynstr_append_os_quoted(&ds, "a", "'", "b''", nullptr), 0);
  EXPECT_STREQ(ds.text, "'a\\'b\\'\\''");
  dynstr_free(&ds);
}

// Arms a single failing system allocation before each call that has to grow, then checks that
// pointer, text, length and capacity are those from before the call.
TEST(DynamicString, FailedGrowthLeavesStringUnchanged) {
  report_capture capture;
  DYNAMIC_STRING ds;
  ASSERT_EQ(init_dynamic_string(&ds, "keep", 8, 8), 0);
  char *before = ds.text;
  ko_fail_system_alloc(1, 1);
  // 4 bytes kept, 15 new ones and the terminator make 20, rounded up to 24 with a step of 8; that
  // is the size in the report.
  EXPECT_EQ(dynstr_append(&ds, "more than eight"), 1);
  EXPECT_EQ(ds.text, before);
  EXPECT_STREQ(ds.text, "keep");
  EXPECT_EQ(ds.capacity, 8u);
  EXPECT_EQ(ds.text_length, 4u);
  ASSERT_EQ(capture.count(), 1u);
  EXPECT_EQ(capture.last().text, "Out of memory (Needed 24 bytes)");

  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(dynstr_set(&ds, "0123456789"), 1);
  EXPECT_STREQ(ds.text, "keep");
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(dynstr_realloc(&ds, 100), 1);
  EXPECT_EQ(ds.capacity, 8u);
  dynstr_free(&ds);

  ko_fail_system_alloc(1, 1);
  // A failed init leaves a null text, so there is nothing to release afterwards.
  EXPECT_EQ(init_dynamic_string(&ds, "x", 0, 0), 1);
  EXPECT_EQ(ds.text, nullptr);
}

TEST(DynamicString, LengthsThatWouldWrapAreRefused) {
  report_capture capture;
  DYNAMIC_STRING ds;
  ASSERT_EQ(init_dynamic_string(&ds, "abc", 0, 0), 0);
  // Added to the 3 bytes present, this length would wrap round to 1 and seem to fit, and the copy
  // would then run far past the storage. The refusal has to come before the sum is used.
  EXPECT_EQ(dynstr_append_mem(&ds, "x", static_cast<std::size_t>(-2)), 1);
  EXPECT_EQ(dynstr_realloc(&ds, static_cast<std::size_t>(-2)), 1);
  EXPECT_STREQ(ds.text, "abc");
  EXPECT_EQ(capture.count(), 2u);
  dynstr_free(&ds);
}

// ---- dynamic_array

struct array_init_case {
  const char *why;
  std::uint32_t element_size;
  std::uint32_t capacity;
  std::uint32_t step;
  std::uint32_t expected_step;
  std::uint32_t expected_capacity;
};

// Without a given step it is 8184 divided by the element size, but at least 16: 8184 / 1024 = 7
// becomes 16. A starting capacity above 8 limits it to twice that capacity, so 1023 becomes 64 for
// 32 elements. A capacity of 0 takes the step.
TEST(DynamicArray, GrowthStepRules) {
  const array_init_case cases[] = {
      {"8184 / 16", 16, 0, 0, 511, 511},
      {"at least 16", 1024, 0, 0, 16, 16},
      {"at most twice a capacity above 8", 8, 32, 0, 64, 32},
      {"a capacity of 8 does not cap", 8, 8, 0, 1023, 8},
      {"a given step is kept", 4, 5, 3, 3, 5},
  };
  for (const auto &c : cases) {
    dynamic_array array;
    EXPECT_EQ(init_dynamic_array2(&array, c.element_size, nullptr, c.capacity, c.step), 0);
    EXPECT_EQ(array.growth_step, c.expected_step) << c.why;
    EXPECT_EQ(array.capacity, c.expected_capacity) << c.why;
    EXPECT_EQ(array.count, 0u);
    delete_dynamic(&array);
  }
}

TEST(DynamicArray, InsertPopGetSet) {
  dynamic_array array;
  init_dynamic_array(&array, sizeof(int), 2, 3);
  for (int v : {10, 20, 30}) ASSERT_EQ(insert_dynamic(&array, &v), 0);
  EXPECT_EQ(array.capacity, 5u);  // 2 + one step of 3
  int out = -1;
  get_dynamic(&array, &out, 1);
  EXPECT_EQ(out, 20);
  // The output is filled even for an index past the end, so the old 20 in out must not remain.
  get_dynamic(&array, &out, 7);
  EXPECT_EQ(out, 0);  // beyond the end zero-fills
  // The pointer returned is to the slot just given up in the array's own storage, so the value has
  // to be read before another insertion reuses it.
  EXPECT_EQ(*static_cast<int *>(pop_dynamic(&array)), 30);
  EXPECT_EQ(array.count, 2u);
  delete_dynamic(&array);
  EXPECT_EQ(array.storage, nullptr);
  EXPECT_EQ(pop_dynamic(&array), nullptr);
  delete_dynamic(&array);  // null storage: nothing happens

  init_dynamic_array(&array, sizeof(int), 0, 4);
  const int seven = 7;
  // Setting an index past the end raises count to index + 1 and zeroes the slots in between, which
  // the loop below checks.
  ASSERT_EQ(set_dynamic(&array, &seven, 5), 0);
  EXPECT_EQ(array.count, 6u);
  EXPECT_EQ(array.capacity, 8u);  // (5 + 4) / 4 * 4
  for (std::uint32_t i = 0; i < 5; ++i) {
    get_dynamic(&array, &out, i);
    EXPECT_EQ(out, 0) << i;
  }
  get_dynamic(&array, &out, 5);
  EXPECT_EQ(out, 7);
  delete_dynamic(&array);
}

TEST(DynamicArray, DeleteElementFreezeAndIndex) {
  dynamic_array array;
  init_dynamic_array(&array, sizeof(int), 16, 16);
  for (int v = 0; v < 5; ++v) ASSERT_EQ(insert_dynamic(&array, &v), 0);
  // The later elements move down by one, so their order is kept and their indices change.
  delete_dynamic_element(&array, 1);
  std::vector<int> left(reinterpret_cast<int *>(array.storage),
                        reinterpret_cast<int *>(array.storage) + array.count);
  EXPECT_EQ(left, (std::vector<int>{0, 2, 3, 4}));

  freeze_size(&array);
  EXPECT_EQ(array.capacity, 4u);
  // Taken after freeze_size, because shrinking may move the storage and make an earlier pointer
  // stale.
  auto *base = array.storage;
  EXPECT_EQ(get_index_dynamic(&array, base + 2 * sizeof(int)), 2u);
  EXPECT_EQ(get_index_dynamic(&array, base + 4 * sizeof(int)), 4u);  // one past the end
  // With a capacity of 4, index 4 is still accepted as one past the end; index 5 and an address
  // before the storage give the value for not found.
  EXPECT_EQ(get_index_dynamic(&array, base + 5 * sizeof(int)), 0xFFFFFFFFu);
  EXPECT_EQ(get_index_dynamic(&array, base - 1), 0xFFFFFFFFu);
  delete_dynamic(&array);

  init_dynamic_array(&array, sizeof(int), 16, 16);
  freeze_size(&array);  // empty: one element remains
  EXPECT_EQ(array.capacity, 1u);
  delete_dynamic(&array);
}

TEST(DynamicArray, CallerStorageIsNeverResizedOrReleased) {
  // The room directly follows the record, which is one of the two places for caller storage tested
  // here. Being on the stack, it must not reach the allocator's resize or release.
  struct array_with_room {
    dynamic_array array;
    int room[4];
  } holder;
  init_dynamic_array2(&holder.array, sizeof(int), holder.room, 4, 4);
  for (int v = 0; v < 4; ++v) ASSERT_EQ(insert_dynamic(&holder.array, &v), 0);
  EXPECT_EQ(holder.array.storage, reinterpret_cast<unsigned char *>(holder.room));
  freeze_size(&holder.array);
  EXPECT_EQ(holder.array.capacity, 4u);

  const int four = 4;
  ASSERT_EQ(insert_dynamic(&holder.array, &four), 0);  // moves to a heap block
  EXPECT_NE(holder.array.storage, reinterpret_cast<unsigned char *>(holder.room));
  // The growth has to copy the elements out of the caller's room, since that memory cannot be
  // resized.
  EXPECT_EQ(reinterpret_cast<int *>(holder.array.storage)[3], 3);
  EXPECT_EQ(holder.array.capacity, 8u);
  delete_dynamic(&holder.array);  // releases the heap block only

  // Caller storage anywhere (not only behind the record) is the caller's too.
  int elsewhere[2];
  dynamic_array array;
  init_dynamic_array2(&array, sizeof(int), elsewhere, 2, 2);
  ASSERT_EQ(insert_dynamic(&array, &four), 0);
  // With caller storage, deletion resets count and leaves the storage pointer alone, unlike a heap
  // block, whose pointer becomes null.
  delete_dynamic(&array);
  EXPECT_EQ(array.count, 0u);
  EXPECT_EQ(array.storage, reinterpret_cast<unsigned char *>(elsewhere));
}

TEST(DynamicArray, FailedGrowthLeavesArrayUnchanged) {
  report_capture capture;
  dynamic_array array;
  // Capacity 1 with a step of 1 is full after one insertion, so each of the four calls below has
  // to ask for memory and meets the failure armed just before it.
  init_dynamic_array(&array, sizeof(int), 1, 1);
  const int v = 1;
  ASSERT_EQ(insert_dynamic(&array, &v), 0);
  unsigned char *storage = array.storage;
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(insert_dynamic(&array, &v), 1);
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(alloc_dynamic(&array), nullptr);
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(set_dynamic(&array, &v, 10), 1);
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(allocate_dynamic(&array, 10), 1);
  EXPECT_EQ(array.storage, storage);
  EXPECT_EQ(array.count, 1u);
  EXPECT_EQ(array.capacity, 1u);
  EXPECT_EQ(capture.count(), 4u);
  delete_dynamic(&array);

  // A failed initial allocation is silent and the first insertion obtains storage.
  report_capture quiet;
  ko_fail_system_alloc(1, 1);
  // The failed allocation shows in a capacity of 0 and not in a report; the step of 4 is kept and
  // decides the size the first insertion obtains.
  init_dynamic_array(&array, sizeof(int), 4, 4);
  EXPECT_EQ(array.capacity, 0u);
  EXPECT_EQ(quiet.count(), 0u);
  ASSERT_EQ(insert_dynamic(&array, &v), 0);
  EXPECT_EQ(array.capacity, 4u);
  delete_dynamic(&array);
}

TEST(DynamicArray, ByteSizesBeyondFourGibibytesAreRefused) {
  report_capture capture;
  dynamic_array array;
  // Growing from 1 to 4097 elements of 1 MiB needs 4097 MiB. In 32 bits that wraps to 1 MiB, which
  // an allocator would gladly grant, leaving a block far too small for its capacity.
  init_dynamic_array(&array, 1u << 20, 1, 1u << 12);  // the next growth needs 4 GiB + 1 MiB
  // Read after init, so that the initial allocation is not counted.
  const unsigned long calls = ko_system_alloc_calls();
  // The first slot is already there, so this returns the start of the storage; the second call is
  // the one that has to grow.
  EXPECT_EQ(alloc_dynamic(&array), static_cast<void *>(array.storage));
  EXPECT_EQ(alloc_dynamic(&array), nullptr);
  EXPECT_EQ(ko_system_alloc_calls(), calls) << "a wrapped size must not reach the allocator";
  EXPECT_EQ(array.capacity, 1u);
  EXPECT_EQ(capture.count(), 1u);
  EXPECT_EQ(allocate_dynamic(&array, 0xFFFFFFF0u), 1);
  delete_dynamic(&array);
}

// ---- model-based runs against the standard containers

TEST(ContainerModel, DynamicStringMatchesStdString) {
  // A fixed seed repeats the same sequence of operations, so a failure can be reproduced.
  std::mt19937 random(20261218);
  for (int round = 0; round < 200; ++round) {
    DYNAMIC_STRING ds;
    std::string model = "seed";
    ASSERT_EQ(init_dynamic_string(&ds, model.c_str(), random() % 20, random() % 40), 0);
    for (int step = 0; step < 60; ++step) {
      // Two of the five outcomes append, so texts tend to grow and the capacity rules come into
      // play.
      switch (random() % 5) {
        case 0:
        case 1: {
          std::string piece(random() % 70, static_cast<char>('a' + random() % 26));
          ASSERT_EQ(dynstr_append_mem(&ds, piece.data(), piece.size()), 0);
          model += piece;
          break;
        }
        case 2: {
          const std::size_t n = model.empty() ? 0 : random() % (model.size() + 1);
          // Cuts n bytes from the end, where n may be 0 or the whole length; the model shrinks by
          // the same amount.
          dynstr_trunc(&ds, n);
          model.resize(model.size() - n);
          break;
        }
        case 3: {
          std::string text(random() % 100, 'z');
          ASSERT_EQ(dynstr_set(&ds, text.c_str()), 0);
          model = text;
          break;
        }
        default:
          ASSERT_EQ(dynstr_realloc(&ds, random() % 200), 0);
          break;
      }
      ASSERT_EQ(ds.text_length, model.size());
      // Strictly less, because the terminator needs a place as well.
      ASSERT_LT(ds.text_length, ds.capacity);
      ASSERT_EQ(std::string(ds.text, ds.text_length), model);
      ASSERT_EQ(ds.text[ds.text_length], '\0');
      // The given capacity is at most 19 and may stay as it is, but any growth ends on a multiple
      // of the step. A step of 0 was replaced by 128 in init, so the division is defined.
      if (ds.capacity % ds.growth_step != 0) {
        ASSERT_LE(ds.capacity, 20u) << "only the initial capacity is off-step";
      }
    }
    dynstr_free(&ds);
  }
}

TEST(ContainerModel, DynamicArrayMatchesStdVector) {
  std::mt19937 random(42);
  for (int round = 0; round < 200; ++round) {
    dynamic_array array;
    std::vector<std::uint64_t> model;
    // Capacities 0 to 9 and steps 0 to 6 include the zeros that make init choose its own values.
    init_dynamic_array(&array, sizeof(std::uint64_t), random() % 10, random() % 7);
    for (int step = 0; step < 80; ++step) {
      const std::uint64_t value = random();
      switch (random() % 6) {
        case 0:
        case 1:
          ASSERT_EQ(insert_dynamic(&array, &value), 0);
          model.push_back(value);
          break;
        case 2:
          // A null pointer has to mean an empty array, so both outcomes are checked against the
          // model.
          if (void *slot = pop_dynamic(&array)) {
            ASSERT_EQ(*static_cast<std::uint64_t *>(slot), model.back());
            model.pop_back();
          } else {
            ASSERT_TRUE(model.empty());
          }
          break;
        case 3: {
          // Reaches up to four places past the end, so gaps arise; the resize below gives the
          // model the zeros that set_dynamic must write there.
          const std::uint32_t index = random() % (model.size() + 5);
          ASSERT_EQ(set_dynamic(&array, &value, index), 0);
          if (index >= model.size()) model.resize(index + 1, 0);
          model[index] = value;
          break;
        }
        case 4:
          if (!model.empty()) {
            const std::uint32_t index = random() % model.size();
            delete_dynamic_element(&array, index);
            model.erase(model.begin() + index);
          }
          break;
        default:
          // Shrinks the storage at a random moment without changing the contents, so the next
          // insertion has to grow again from a tight fit.
          freeze_size(&array);
          break;
      }
      ASSERT_EQ(array.count, model.size());
      ASSERT_LE(array.count, array.capacity);
      for (std::uint32_t i = 0; i < array.count; ++i) {
        std::uint64_t got;
        get_dynamic(&array, &got, i);
        ASSERT_EQ(got, model[i]) << "round " << round << " step " << step << " index " << i;
      }
    }
    delete_dynamic(&array);
  }
}

// ---- lists

TEST(List, AddDeleteReverseWalkFree) {
  // The nodes are on the stack and the list merely links them, so this part never calls list_free.
  list_node nodes[3] = {};
  int items[3] = {1, 2, 3};
  list_node *list = nullptr;
  // list_add puts a node in front and returns the new head, so adding from the last to the first
  // gives the order 1, 2, 3.
  for (int i = 2; i >= 0; --i) {
    nodes[i].item = &items[i];
    list = list_add(list, &nodes[i]);
  }
  EXPECT_EQ(list, &nodes[0]);
  EXPECT_EQ(nodes[0].previous, nullptr);
  EXPECT_EQ(nodes[2].next, nullptr);
  EXPECT_EQ(list_length(list), 3u);

  list = list_reverse(list);
  // Reversal swaps the links in place: the old last node is the new head, and the previous
  // pointers have to be turned as well.
  EXPECT_EQ(list, &nodes[2]);
  EXPECT_EQ(nodes[2].previous, nullptr);
  EXPECT_EQ(nodes[2].next, &nodes[1]);
  EXPECT_EQ(nodes[1].next, &nodes[0]);
  EXPECT_EQ(nodes[0].next, nullptr);
  EXPECT_EQ(nodes[0].previous, &nodes[1]);

  int sum = 0;
  auto add_item = [](void *item, void *total) {
    *static_cast<int *>(total) += *static_cast<int *>(item);
    return 0;
  };
  EXPECT_EQ(list_walk(list, add_item, &sum), 0);
  EXPECT_EQ(sum, 6);
  // A nonzero result from the callback ends the walk and is passed on: the item 2 gives 7.
  EXPECT_EQ(
      list_walk(
          list, [](void *item, void *) { return *static_cast<int *>(item) == 2 ? 7 : 0; }, nullptr),
      7);

  // Deleting the head returns its successor, so the result has to be stored or list would point to
  // an unlinked node.
  list = list_delete(list, &nodes[2]);  // the first node
  EXPECT_EQ(list, &nodes[1]);
  EXPECT_EQ(nodes[1].previous, nullptr);
  list = list_delete(list, &nodes[0]);  // the last node
  EXPECT_EQ(list_length(list), 1u);
  EXPECT_EQ(nodes[1].next, nullptr);

  // list_add in front of a middle node links it between that node and its predecessor.
  list_node a{}, b{}, middle{};
  list_node *l = list_add(list_add(nullptr, &b), &a);
  // The result is the added node, not the head of the whole list; l still points to a, which now
  // leads to middle and b.
  EXPECT_EQ(list_add(&b, &middle), &middle);
  EXPECT_EQ(a.next, &middle);
  EXPECT_EQ(middle.previous, &a);
  EXPECT_EQ(middle.next, &b);
  EXPECT_EQ(b.previous, &middle);
  EXPECT_EQ(list_length(l), 3u);

  list_node *owned = nullptr;
  // Here list_cons obtains the nodes and ko_strdup the items, so the flag 1 in the final list_free
  // has to release both.
  for (int i = 0; i < 3; ++i) owned = list_cons(ko_strdup("item", 0), owned);
  EXPECT_EQ(list_length(owned), 3u);
  list_free(owned, 1);  // nodes and items: the leak checker would see either left behind
}

TEST(ContainerModel, ListMatchesStdDeque) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    // Sized once and not changed afterwards, so node addresses stay valid. A deleted node is not
    // added again, because used only goes up.
    std::vector<list_node> pool(40);
    std::deque<list_node *> model;
    list_node *list = nullptr;
    std::size_t used = 0;
    for (int step = 0; step < 60; ++step) {
      switch (random() % 4) {
        case 0:
        case 1:
          if (used < pool.size()) {
            list_node *node = &pool[used++];
            list = list_add(list, node);
            model.push_front(node);
          }
          break;
        case 2:
          if (!model.empty()) {
            const std::size_t index = random() % model.size();
            // Any position may be chosen, so deletion at the head, in the middle and at the end
            // all occur, and the returned head replaces the old one.
            list = list_delete(list, model[index]);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
          }
          break;
        default:
          list = list_reverse(list);
          std::reverse(model.begin(), model.end());
          break;
      }
      // Checked before the walk, so that i stays within the model. The walk then compares the
      // links in both directions, since a wrong previous pointer would not show going forward.
      ASSERT_EQ(list_length(list), model.size());
      list_node *previous = nullptr;
      std::size_t i = 0;
      for (list_node *node = list; node != nullptr; previous = node, node = node->next, ++i) {
        ASSERT_EQ(node, model[i]) << "round " << round << " step " << step;
        ASSERT_EQ(node->previous, previous);
      }
    }
  }
}

// ---- array_append_string_unique

TEST(AppendStringUnique, MovesAnEqualTextToTheEnd) {
  const char *array[5] = {"a", "b", "c", nullptr, nullptr};
  // The equal text is taken out, later ones move down and the new pointer goes behind them: a, b,
  // c becomes a, c, b.
  ASSERT_EQ(array_append_string_unique("b", array, 5), 0);
  EXPECT_STREQ(array[0], "a");
  EXPECT_STREQ(array[1], "c");
  EXPECT_STREQ(array[2], "b");
  EXPECT_EQ(array[3], nullptr);

  ASSERT_EQ(array_append_string_unique("d", array, 5), 0);
  EXPECT_STREQ(array[3], "d");
  EXPECT_EQ(array[4], nullptr);
  EXPECT_EQ(array_append_string_unique("e", array, 5), 1);  // only the final slot is free
  // Replacing an equal text needs no further slot, so a, c, b, d becomes c, b, d, a although a new
  // text was just refused.
  ASSERT_EQ(array_append_string_unique("a", array, 5), 0);  // present: moves even when full
  EXPECT_STREQ(array[3], "a");

  // Three texts and the null that ends the array fill four slots, so a fourth text is refused and
  // the null stays. A size of 0 has no room even for that null.
  const char *full[4] = {"a", "b", "c", nullptr};
  EXPECT_EQ(array_append_string_unique("d", full, 4), 1);
  EXPECT_EQ(full[3], nullptr);
  EXPECT_EQ(array_append_string_unique("x", full, 0), 1);
}

}  // namespace
