// The memory of a batch of streamed rows (see row_batch.h); reading rows into it is the result
// module's, which shares the decoding of a row with korvo_fetch_row.
#include "libkorvo/row_batch.h"

#include <cstring>

#include "kosys/memory.h"
#include "libkorvo/results.h"

korvo_row_batch::korvo_row_batch(std::size_t byte_limit, std::size_t row_limit)
    : byte_limit_(byte_limit), row_limit_(row_limit == 0 ? 1 : row_limit) {}

korvo_row_batch::~korvo_row_batch() {
  ko_no_flags_free(area_);
  ko_no_flags_free(overflow_);
  ko_no_flags_free(packets_);
}

bool korvo_row_batch::reset(korvo_result *result) {
  result_ = result;
  first_row_ = result->rows_read;
  rows_ = 0;
  used_ = 0;
  last_in_place_ = false;
  overflow_used_ = 0;
  // Memory taken for a row larger than the batch goes back as soon as the row is done with.
  if (overflow_capacity_ > byte_limit_) {
    ko_no_flags_free(overflow_);
    overflow_ = nullptr;
    overflow_capacity_ = 0;
  }
  if (area_ == nullptr) {
    area_ = static_cast<unsigned char *>(ko_malloc(byte_limit_ + 1, kof_no_flags));
    if (area_ == nullptr) return false;
  }
  columns_ = result->column_count;
  if (packets_ == nullptr) {
    packets_ =
        static_cast<packet_span *>(ko_malloc(row_limit_ * sizeof(packet_span), kof_no_flags));
    if (packets_ == nullptr) return false;
  }
  return true;
}

bool korvo_row_batch::add_row(const unsigned char *packet, std::size_t length) {
  unsigned char *at = area_ + used_;
  if (length + 1 <= byte_limit_ + 1 - used_) {
    used_ += length + 1;
  } else {
    // Past the area: the batch is full after this row, so one overflow block is all it needs.
    if (length + 1 > overflow_capacity_) {
      ko_no_flags_free(overflow_);
      overflow_ = static_cast<unsigned char *>(ko_malloc(length + 1, kof_no_flags));
      overflow_capacity_ = overflow_ != nullptr ? length + 1 : 0;
      if (overflow_ == nullptr) return false;
    }
    overflow_used_ = length + 1;
    at = overflow_;
  }
  std::memcpy(at, packet, length);
  packets_[rows_++] = {at, length};
  return true;
}

void korvo_row_batch::end_in_place() {
  if (last_in_place_) ++used_;
  last_in_place_ = false;
}

bool korvo_row_batch::decode_row(std::size_t i, korvo_row slots, std::uint64_t *lengths) {
  // A row checked when it was read decodes again (the copy is the same bytes); one read
  // unchecked is checked here.
  return decode_row_in_place(slots, lengths, columns_, packets_[i].start, packets_[i].length) ||
         refuse(i);
}

bool korvo_row_batch::refuse(std::size_t i) const {
  end_batch_rows_at(result_, first_row_ + i);
  return false;
}
