// The doubly linked list of list_node: a list is its first node, null when empty. Nodes are the
// caller's (linked with list_add) or one ko_malloc block each (list_cons); list_free releases
// nodes and, on request, their items.
#include "kosys/containers.h"

#include <cstring>

list_node *list_add(list_node *list, list_node *node) {
  if (list != nullptr) {
    node->previous = list->previous;
    if (list->previous != nullptr) list->previous->next = node;
    list->previous = node;
  } else {
    node->previous = nullptr;
  }
  node->next = list;
  return node;
}

list_node *list_cons(void *item, list_node *list) {
  auto *node = static_cast<list_node *>(ko_malloc(sizeof(list_node), kof_fatal));
  if (node == nullptr) return nullptr;
  node->item = item;
  return list_add(list, node);
}

list_node *list_delete(list_node *list, list_node *node) {
  if (node->previous != nullptr)
    node->previous->next = node->next;
  else
    list = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  return list;
}

list_node *list_reverse(list_node *list) {
  list_node *last = list;
  for (list_node *node = list; node != nullptr; node = node->previous) {
    list_node *next = node->next;
    node->next = node->previous;
    node->previous = next;
    last = node;
  }
  return last;
}

unsigned list_length(list_node *list) {
  unsigned count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

int list_walk(list_node *list, list_walk_action action, void *argument) {
  for (; list != nullptr; list = list->next) {
    if (const int result = action(list->item, argument)) return result;
  }
  return 0;
}

void list_free(list_node *list, unsigned release_items) {
  while (list != nullptr) {
    list_node *next = list->next;
    if (release_items) ko_no_flags_free(list->item);
    ko_no_flags_free(list);
    list = next;
  }
}

int array_append_string_unique(const char *text, const char **array, std::size_t size) {
  if (size == 0) return 1;
  const char **last = array + size - 1;  // always stays null
  const char **slot = array;
  while (slot < last && *slot != nullptr && std::strcmp(*slot, text) != 0) ++slot;
  if (slot >= last) return 1;
  // Close the gap of an equal text (or stay on the first free slot) and store the text last.
  while (slot[1] != nullptr) {
    *slot = slot[1];
    ++slot;
  }
  *slot = text;
  return 0;
}
