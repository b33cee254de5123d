// The small containers of the runtime library: the growable text buffer DYNAMIC_STRING, the
// growable array of fixed-size elements dynamic_array, the doubly linked list of list_node, and
// the null-terminated text-pointer array of array_append_string_unique.
// Memory comes from ko_malloc with kof_report; a failed operation leaves the container unchanged.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "kosys/memory.h"

// ---- DYNAMIC_STRING: operations return 0 on success, 1 on out of memory.
struct DYNAMIC_STRING {
  char *text;               // ko_malloc buffer, or null after dynstr_free
  std::size_t text_length;  // bytes of text, without the terminating zero
  std::size_t capacity;     // bytes allocated for text
  std::size_t growth_step;  // buffer grows to multiples of this (128 when 0 was given)
};

[[nodiscard]] int init_dynamic_string(DYNAMIC_STRING *ds, const char *initial_text,
                                      std::size_t initial_capacity, std::size_t growth_step);
[[nodiscard]] int dynstr_append_mem(DYNAMIC_STRING *ds, const char *bytes, std::size_t count);
[[nodiscard]] int dynstr_append(DYNAMIC_STRING *ds, const char *text);
[[nodiscard]] int dynstr_set(DYNAMIC_STRING *ds, const char *text);
[[nodiscard]] int dynstr_realloc(DYNAMIC_STRING *ds, std::size_t extra);
int dynstr_trunc(DYNAMIC_STRING *ds, std::size_t count);
void dynstr_free(DYNAMIC_STRING *ds);
// dynstr_append_os_quoted(ds, text1, text2, ..., nullptr): 'text1text2...' with ' written as \'.
[[nodiscard]] int dynstr_append_os_quoted(DYNAMIC_STRING *ds, ...);

// ---- dynamic_array
struct dynamic_array {
  unsigned char *storage;      // count elements of element_size bytes, contiguous
  std::uint32_t count;         // elements in use
  std::uint32_t capacity;      // elements that fit in storage
  std::uint32_t growth_step;   // elements added per growth
  std::uint32_t element_size;  // bytes per element
  // Non-zero while storage is the caller's (given to init_dynamic_array2, or placed directly
  // behind the record): it is never resized or released by the array.
  std::uint32_t caller_storage;
};

// Never fails (0): without memory the storage comes with the first insertion instead.
int init_dynamic_array2(dynamic_array *array, std::uint32_t element_size, void *initial_storage,
                        std::uint32_t initial_capacity, std::uint32_t growth_step);
int init_dynamic_array(dynamic_array *array, std::uint32_t element_size,
                       std::uint32_t initial_capacity, std::uint32_t growth_step);
[[nodiscard]] int insert_dynamic(dynamic_array *array, const void *element);
[[nodiscard]] void *alloc_dynamic(dynamic_array *array);
void *pop_dynamic(dynamic_array *array);
[[nodiscard]] int set_dynamic(dynamic_array *array, const void *element, std::uint32_t index);
void get_dynamic(dynamic_array *array, void *destination, std::uint32_t index);
[[nodiscard]] int allocate_dynamic(dynamic_array *array, std::uint32_t wanted_count);
void delete_dynamic_element(dynamic_array *array, std::uint32_t index);
void delete_dynamic(dynamic_array *array);
void freeze_size(dynamic_array *array);
[[nodiscard]] std::uint32_t get_index_dynamic(dynamic_array *array, const void *element);
// Typed access to element i (no bounds check), for callers that know the element type.
[[nodiscard]] inline void *dynamic_element(dynamic_array *array, std::uint32_t index) {
  assert(index < array->capacity);
  return array->storage + static_cast<std::size_t>(index) * array->element_size;
}

// ---- list_node: a list is its first node (null when empty).
struct list_node {
  list_node *previous;
  list_node *next;
  void *item;
};

using list_walk_action = int (*)(void *item, void *argument);

[[nodiscard]] list_node *list_add(list_node *list, list_node *node);
[[nodiscard]] list_node *list_cons(void *item, list_node *list);
[[nodiscard]] list_node *list_delete(list_node *list, list_node *node);
[[nodiscard]] list_node *list_reverse(list_node *list);
[[nodiscard]] unsigned list_length(list_node *list);
[[nodiscard]] int list_walk(list_node *list, list_walk_action action, void *argument);
void list_free(list_node *list, unsigned release_items);

// ---- null-terminated array of text pointers with `size` slots (the last always null).
[[nodiscard]] int array_append_string_unique(const char *text, const char **array,
                                             std::size_t size);
