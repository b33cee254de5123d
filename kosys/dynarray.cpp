// dynamic_array: contiguous fixed-size elements growing by a step. Byte sizes are computed in
// 64 bits and refused above 4 GiB - 1 (the array's documented limit), so capacity times element
// size never wraps. Caller storage is never resized or released; growth moves off it.
#include <cerrno>
#include <cstring>
#include <limits>

#include "kosys/containers.h"
#include "kosys/errors.h"

namespace {

// Elements are untyped bytes whose size is fixed at initialization, so one of the two initializers
// must run before any other call. Insertions take their slot from alloc_dynamic; when the block is
// full, it and set_dynamic both end up in reserve, which alone enlarges the block. Growth can move
// the elements, so addresses handed out earlier must not be kept across it. The caller_storage
// flag records who owns the block: reserve clears it on moving to the heap, and delete_dynamic and
// freeze_size leave the block alone while it is set.
constexpr std::uint32_t array_bytes_hint = 8184;  // a default step fills about one 8 KiB block
constexpr std::uint32_t min_array_step = 16;
constexpr std::uint64_t array_byte_limit = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t no_index = 0xFFFFFFFF;

// Bytes for `elements` elements, or 0 when that exceeds the array's limit.
std::size_t bytes_for(const dynamic_array *array, std::uint64_t elements) {
  const std::uint64_t bytes = elements * array->element_size;  // both below 2^32: no wrap
  return bytes > array_byte_limit ? 0 : static_cast<std::size_t>(bytes);
}

unsigned char *element_at(dynamic_array *array, std::uint32_t index) {
  return array->storage + static_cast<std::size_t>(index) * array->element_size;
}

// Moves the array to room for `capacity` elements; 1 (array unchanged) on failure.
int reserve(dynamic_array *array, std::uint64_t capacity) {
  // A capacity above 32 bits would not fit the capacity field, so it is mapped to 0 bytes, the
  // same refusal value bytes_for uses. An element size of 0 also ends in this error.
  const std::size_t bytes =
      capacity > std::numeric_limits<std::uint32_t>::max() ? 0 : bytes_for(array, capacity);
  if (bytes == 0) {
    ko_errno = ENOMEM;
    ko_error(gerr_no_memory, 0x64, std::numeric_limits<unsigned>::max());
    return 1;
  }
  unsigned char *storage;
  if (array->caller_storage) {
    storage = static_cast<unsigned char *>(ko_malloc(bytes, kof_report));
    if (storage == nullptr) return 1;
    // Only the elements in use are copied; the rest of the new block stays uninitialized.
    if (array->count != 0) std::memcpy(storage, array->storage, bytes_for(array, array->count));
    // From here on the block belongs to the array, so later growth may reallocate it and
    // delete_dynamic frees it.
    array->caller_storage = 0;
  } else {
    // The old pointer is null after delete_dynamic or a failed initial allocation, hence
    // kof_allow_null.
    storage = static_cast<unsigned char *>(
        ko_realloc(array->storage, bytes, kof_report | kof_allow_null));
    if (storage == nullptr) return 1;
  }
  array->storage = storage;
  array->capacity = static_cast<std::uint32_t>(capacity);
  return 0;
}

int grow_one_step(dynamic_array *array) {
  return reserve(array, static_cast<std::uint64_t>(array->capacity) + array->growth_step);
}

}  // namespace

int init_dynamic_array2(dynamic_array *array, std::uint32_t element_size, void *initial_storage,
                        std::uint32_t initial_capacity, std::uint32_t growth_step) {
  if (growth_step == 0) {
    // With 8-byte elements this gives 8184 / 8 = 1023; with 1000-byte elements it gives 8, which
    // is raised to 16.
    growth_step = array_bytes_hint / (element_size != 0 ? element_size : 1);
    if (growth_step < min_array_step) growth_step = min_array_step;
    // Keeps a modest initial capacity from growing in huge steps: capacity 10 with 8-byte elements
    // lowers the step from 1023 to 20. The doubled value is below the old 32-bit step, so it
    // cannot wrap.
    if (initial_capacity > 8 && growth_step > std::uint64_t{initial_capacity} * 2)
      growth_step = initial_capacity * 2;
  }
  // Without a stated capacity the size of a caller's buffer is unknown, so the buffer is ignored
  // and one step is allocated instead.
  if (initial_capacity == 0) {
    initial_capacity = growth_step;
    initial_storage = nullptr;
  }
  array->count = 0;
  array->capacity = initial_capacity;
  array->growth_step = growth_step;
  array->element_size = element_size;
  array->storage = static_cast<unsigned char *>(initial_storage);
  array->caller_storage = initial_storage != nullptr;
  if (initial_storage == nullptr) {
    const std::size_t bytes = bytes_for(array, initial_capacity);
    array->storage =
        bytes != 0 ? static_cast<unsigned char *>(ko_malloc(bytes, kof_no_flags)) : nullptr;
    // A failed allocation is not an error here: with capacity 0 the first insertion calls reserve,
    // which reports the failure if memory is still short.
    if (array->storage == nullptr) array->capacity = 0;  // storage comes with the first insertion
  }
  return 0;
}

int init_dynamic_array(dynamic_array *array, std::uint32_t element_size,
                       std::uint32_t initial_capacity, std::uint32_t growth_step) {
  return init_dynamic_array2(array, element_size, nullptr, initial_capacity, growth_step);
}

int insert_dynamic(dynamic_array *array, const void *element) {
  void *slot = alloc_dynamic(array);
  if (slot == nullptr) return 1;
  std::memcpy(slot, element, array->element_size);
  return 0;
}

// The new slot is counted but not cleared, so the caller must fill it. On a failed growth the
// count is unchanged and null is returned.
void *alloc_dynamic(dynamic_array *array) {
  if (array->count == array->capacity && grow_one_step(array)) return nullptr;
  return element_at(array, array->count++);
}

// The returned address still holds the removed element, but the next insertion reuses that slot.
void *pop_dynamic(dynamic_array *array) {
  if (array->count == 0) return nullptr;
  return element_at(array, --array->count);
}

int set_dynamic(dynamic_array *array, const void *element, std::uint32_t index) {
  if (index >= array->count) {
    if (index >= array->capacity && allocate_dynamic(array, index)) return 1;
    // Zeroes the gap between the old end and index: with count 3 and index 6, elements 3 to 5 are
    // cleared and the count becomes 7.
    std::memset(element_at(array, array->count), 0, bytes_for(array, index - array->count));
    array->count = index + 1;
  }
  std::memcpy(element_at(array, index), element, array->element_size);
  return 0;
}

void get_dynamic(dynamic_array *array, void *destination, std::uint32_t index) {
  if (index >= array->count) {
    std::memset(destination, 0, array->element_size);
    return;
  }
  std::memcpy(destination, element_at(array, index), array->element_size);
}

int allocate_dynamic(dynamic_array *array, std::uint32_t wanted_count) {
  if (wanted_count < array->capacity) return 0;
  const std::uint64_t step = array->growth_step != 0 ? array->growth_step : 1;
  // Rounds up to a multiple of the step strictly above wanted_count, so that index itself becomes
  // usable, as set_dynamic needs: with step 16, 16 gives 32 and 17 also gives 32. The 64-bit step
  // keeps the sum from wrapping.
  return reserve(array, (wanted_count + step) / step * step);
}

void delete_dynamic_element(dynamic_array *array, std::uint32_t index) {
  if (index >= array->count) return;
  --array->count;
  // The count is already reduced, so this is exactly the number of elements behind the removed
  // one; removing the last moves nothing.
  std::memmove(element_at(array, index), element_at(array, index + 1),
               bytes_for(array, array->count - index));
}

// Heap storage is released and the next insertion allocates afresh. A caller's buffer keeps its
// capacity and is simply empty again.
void delete_dynamic(dynamic_array *array) {
  if (array->storage != nullptr && !array->caller_storage) {
    ko_no_flags_free(array->storage);
    array->storage = nullptr;
    array->capacity = 0;
  }
  array->count = 0;
}

void freeze_size(dynamic_array *array) {
  if (array->storage == nullptr || array->caller_storage) return;
  // An empty array keeps room for one element, since a request for 0 bytes would not yield a
  // usable block.
  const std::uint32_t elements = array->count != 0 ? array->count : 1;
  if (array->capacity == elements) return;
  void *storage = ko_realloc(array->storage, bytes_for(array, elements), kof_report);
  if (storage == nullptr) return;
  array->storage = static_cast<unsigned char *>(storage);
  array->capacity = elements;
}

std::uint32_t get_index_dynamic(dynamic_array *array, const void *element) {
  const auto *address = static_cast<const unsigned char *>(element);
  if (address < array->storage || array->element_size == 0) return no_index;
  // The division rounds down, so an address inside an element gives that element's index: offset
  // 20 with 8-byte elements gives 2.
  const std::size_t index =
      static_cast<std::size_t>(address - array->storage) / array->element_size;
  return index > array->count ? no_index : static_cast<std::uint32_t>(index);
}
