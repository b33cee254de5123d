// A stored result owned for the length of one scope, so that every way out of a writer frees it.
#pragma once

#include "libkorvo/korvo.h"

class result_holder {
 public:
  result_holder() = default;
  result_holder(const result_holder &) = delete;
  result_holder &operator=(const result_holder &) = delete;
  ~result_holder() {
    if (result != nullptr) korvo_free_result(result);
  }
  korvo_result *result = nullptr;
};
