// The row pipeline (see row_pipeline.h). Batches travel through slots in a ring: the reader
// fills the slot of batch n once the writer has freed it (batch n - slots), any formatter takes
// the oldest batch not yet taken, and the writer waits for batch n to be formatted. One mutex
// guards the slots' states; a batch's rows and text belong to whichever thread holds its slot,
// so they are used without the lock.
#include "client/row_pipeline.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client/errors.h"
#include "client/output.h"
#include "libkorvo/row_batch.h"

namespace {

// A batch of about this many bytes of packets keeps a formatter busy long enough that taking and
// handing back its slot costs nothing, and is small next to the memory limit.
constexpr std::size_t batch_bytes = 256 * 1024;
constexpr std::size_t batch_rows = 4096;
constexpr unsigned most_formatters = 4;

enum class slot_state { free, read, formatting, formatted };

// One batch on its way: the rows as read, then their SQL. In extended mode each row's text is
// "(values)" after a one-byte slot the writer fills with the comma when the row continues a
// statement; text_ends holds where each row's text ends.
struct batch_slot {
  korvo_row_batch rows{batch_bytes, batch_rows};
  char *text = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
  std::vector<std::size_t> text_ends;
  std::size_t rows_formatted = 0;  // all of them, or those before one that does not decode
  bool malformed = false;          // a row did not decode: the rows end with it
  bool out_of_memory = false;
  slot_state state = slot_state::free;

  batch_slot() = default;
  batch_slot(const batch_slot &) = delete;
  batch_slot &operator=(const batch_slot &) = delete;
  ~batch_slot() { std::free(text); }

  // The write position with room for n more bytes, or null when memory runs out.
  char *room_for(std::size_t n) {
    if (n > capacity - used) {
      const std::size_t wanted = std::max(used + n, 2 * capacity);
      auto *grown = static_cast<char *>(std::realloc(text, wanted));
      if (grown == nullptr) return nullptr;
      text = grown;
      capacity = wanted;
    }
    return text + used;
  }
  void begin() {
    used = 0;
    text_ends.clear();
    rows_formatted = 0;
    malformed = false;
    out_of_memory = false;
    // The text of an unusually large row goes back once it is written.
    if (capacity > 8 * batch_bytes) {
      std::free(text);
      text = nullptr;
      capacity = 0;
    }
  }
};

// Writes every byte of pieces to fd; 0, or the errno of the write that failed.
int write_pieces(int fd, std::vector<iovec> &pieces) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd, &pieces[first], count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto left = static_cast<std::size_t>(written);
    while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return 0;
}

void add_piece(std::vector<iovec> &pieces, const char *from, std::size_t length) {
  if (length != 0) pieces.push_back({const_cast<char *>(from), length});
}

// Readable once the reader is to stop: the reader, ahead of the formatters, may be waiting for
// rows the server will never send after the one that does not decode. Without one (eventfd
// failed) the reader checks every row itself.
class wake_descriptor {
 public:
  wake_descriptor() : fd_(eventfd(0, EFD_CLOEXEC)) {}
  wake_descriptor(const wake_descriptor &) = delete;
  wake_descriptor &operator=(const wake_descriptor &) = delete;
  ~wake_descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  void signal() const {
    const std::uint64_t one = 1;
    if (fd_ >= 0) (void)!write(fd_, &one, sizeof(one));
  }

 private:
  int fd_;
};

// The SQL of batches of rows, the same whichever thread formats them: format turns a batch's
// rows into their text (on any thread), pieces_of lays out the bytes to write for it in row order
// (the writer's, which decides where each extended INSERT statement ends), ending what is left
// to close once the rows end.
class rows_to_sql {
 public:
  rows_to_sql(const row_format &format, std::string_view insert, bool extended)
      : format_(format),
        insert_(insert),
        extended_(extended),
        packing_(insert.size(), format.statement_limit),
        close_and_insert_(";\n" + std::string(insert)) {}
  rows_to_sql(const rows_to_sql &) = delete;
  rows_to_sql &operator=(const rows_to_sql &) = delete;

  // Formats the batch's rows up to one that does not decode (slot.malformed) or until memory
  // runs out (slot.out_of_memory).
  void format(batch_slot &slot) const {
    slot.begin();
    const std::size_t columns = format_.kinds.size();
    // "(" or the INSERT before the values, ")" or ");\n" after them.
    const std::size_t around = extended_ ? 1 + 2 : insert_.size() + 3;
    for (std::size_t i = 0; i < slot.rows.size(); ++i) {
      char *to = slot.room_for(around + worst_case_values(slot.rows, i, columns));
      if (to == nullptr) {
        slot.out_of_memory = true;
        return;
      }
      if (extended_) {
        *++to = '(';  // after the comma's slot
        ++to;
      } else {
        to = static_cast<char *>(std::memcpy(to, insert_.data(), insert_.size())) + insert_.size();
      }
      // The walk over the row's values is the library's check of a row read unchecked.
      to = put_values(to, slot.rows, i, format_);
      if (to == nullptr) {
        // The rows end at this one, as korvo_fetch_row ends them (the library has ended the
        // result there): the writer writes the rows before it.
        slot.malformed = true;
        return;
      }
      to = extended_ ? static_cast<char *>(std::memcpy(to, ")", 1)) + 1
                     : static_cast<char *>(std::memcpy(to, ");\n", 3)) + 3;
      slot.used = static_cast<std::size_t>(to - slot.text);
      if (extended_) slot.text_ends.push_back(slot.used);
      ++slot.rows_formatted;
    }
  }

  // The bytes of one formatted batch, in order; in extended mode the packing decides for each row
  // whether its slot takes the comma or the text before it ends one statement and starts the
  // next. Valid until the next call.
  std::vector<iovec> &pieces_of(batch_slot &slot) {
    pieces_.clear();
    if (!extended_) {
      add_piece(pieces_, slot.text, slot.used);
      return pieces_;
    }
    std::size_t start = 0;  // the current row's slot byte
    std::size_t span = 0;   // the text not yet in pieces_
    for (const std::size_t end : slot.text_ends) {
      const bool was_open = packing_.open();
      if (packing_.continues(static_cast<unsigned long>(end - start - 1))) {
        slot.text[start] = ',';
      } else {
        add_piece(pieces_, slot.text + span, start - span);
        const std::string_view prefix = was_open ? std::string_view(close_and_insert_) : insert_;
        add_piece(pieces_, prefix.data(), prefix.size());
        span = start + 1;
      }
      start = end;
    }
    add_piece(pieces_, slot.text + span, start - span);
    return pieces_;
  }

  // What the rows' end still owes: the end of an open statement.
  std::vector<iovec> &ending() {
    pieces_.clear();
    if (packing_.open()) add_piece(pieces_, ";\n", 2);
    return pieces_;
  }

 private:
  const row_format &format_;
  std::string_view insert_;
  bool extended_;
  statement_packing packing_;  // the writer's
  std::string close_and_insert_;
  std::vector<iovec> pieces_;  // the writer's
};

class row_pipeline {
 public:
  // first: the result's first batch, already read (full: more rows may follow), formatted by the
  // threads as batch 0. It is the caller's again (take_first) when the threads do not start.
  row_pipeline(korvo_result *result, rows_to_sql &sql, unsigned formatters,
               std::unique_ptr<batch_slot> first)
      : result_(result), sql_(sql), slots_(formatters + 3) {
    slots_[0] = std::move(first);
    for (std::size_t i = 1; i < slots_.size(); ++i) slots_[i] = std::make_unique<batch_slot>();
    for (auto &slot : slots_) slot->rows.set_wake(wake_.fd());
    // The formatters first: when the system gives fewer threads than asked for (it has no
    // thread, or no memory for one), the pipeline runs with the formatters it got, and without
    // any (or without the reader) it does not run and the first batch is left as it was read.
    threads_.reserve(formatters + 1);
    if (!start_thread(&row_pipeline::format_batches)) return;
    for (unsigned i = 1; i < formatters; ++i)
      if (!start_thread(&row_pipeline::format_batches)) break;
    // Batch 0 is handed out before the reader starts, which goes on from batch 1 (and may find
    // the rows' end at once). Without a reader the pipeline stops: a formatter may have
    // formatted batch 0 by then, which the rows' next formatting simply does again.
    {
      std::lock_guard lock(mutex_);
      slots_[0]->state = slot_state::read;
      batches_read_ = 1;
    }
    read_.notify_one();
    running_ = start_thread(&row_pipeline::read_batches);
    if (!running_) {
      stop();
      slots_[0]->state = slot_state::free;
    }
  }
  row_pipeline(const row_pipeline &) = delete;
  row_pipeline &operator=(const row_pipeline &) = delete;
  // Whatever way the writer left, no thread outlives the pipeline.
  ~row_pipeline() { stop(); }

  bool running() const { return running_; }
  // The first batch, back to be read without the pipeline; only when it did not start.
  std::unique_ptr<batch_slot> take_first() {
    slots_[0]->rows.set_wake(-1);
    return std::move(slots_[0]);
  }

  struct outcome {
    long rows = 0;
    int write_error = 0;  // errno of a failed write
    bool out_of_memory = false;
    bool malformed = false;  // the rows ended at one that does not decode
  };

  // The writer: runs in the calling thread until the rows end, a write fails or memory runs
  // out in any thread.
  outcome write_batches(int fd) {
    outcome done;
    for (std::size_t n = 0;; ++n) {
      batch_slot &slot = slot_of(n);
      {
        std::unique_lock lock(mutex_);
        formatted_.wait(lock, [&] {
          return slot.state == slot_state::formatted || worker_out_of_memory_ ||
                 (reading_done_ && n >= batches_read_);
        });
        if (worker_out_of_memory_) {
          done.out_of_memory = true;
          break;
        }
        if (slot.state != slot_state::formatted) break;
      }
      if (slot.out_of_memory) {
        done.out_of_memory = true;
        break;
      }
      done.write_error = write_pieces(fd, sql_.pieces_of(slot));
      if (done.write_error != 0) break;
      done.rows += static_cast<long>(slot.rows_formatted);
      if (slot.malformed) {
        done.malformed = true;
        break;
      }
      {
        std::lock_guard lock(mutex_);
        slot.state = slot_state::free;
      }
      freed_.notify_one();
    }
    if (done.write_error == 0 && !done.out_of_memory)
      done.write_error = write_pieces(fd, sql_.ending());
    stop();
    return done;
  }

 private:
  batch_slot &slot_of(std::size_t n) { return *slots_[n % slots_.size()]; }

  // Starts a thread running body; false when the system gives none.
  bool start_thread(void (row_pipeline::*body)()) {
    try {
      threads_.emplace_back([this, body] { run_reporting_memory(body); });
      return true;
    } catch (const std::system_error &) {
      return false;
    } catch (const std::bad_alloc &) {
      return false;
    }
  }

  // A thread's body: memory that runs out in it does not end the process from there but is
  // told to the writer, which ends the run once every thread has ended. The thread stops; so
  // does the pipeline.
  void run_reporting_memory(void (row_pipeline::*body)()) {
    try {
      (this->*body)();
    } catch (const std::bad_alloc &) {
      {
        std::lock_guard lock(mutex_);
        worker_out_of_memory_ = true;
        stopping_ = true;
      }
      wake_.signal();
      freed_.notify_all();
      read_.notify_all();
      formatted_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.signal();
    freed_.notify_all();
    read_.notify_all();
    formatted_.notify_all();
    for (auto &thread : threads_)
      if (thread.joinable()) thread.join();
  }

  // From batch 1 on: the first was read before the pipeline started.
  void read_batches() {
    for (std::size_t n = 1;; ++n) {
      batch_slot &slot = slot_of(n);
      {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return stopping_ || slot.state == slot_state::free; });
        if (stopping_) break;
      }
      const std::size_t rows = korvo_fetch_row_batch(result_, &slot.rows);
      {
        std::lock_guard lock(mutex_);
        if (rows == 0) {
          reading_done_ = true;
        } else {
          slot.state = slot_state::read;
          batches_read_ = n + 1;
        }
      }
      read_.notify_one();
      if (rows == 0) {
        // The writer may be waiting for a batch that will never come.
        formatted_.notify_all();
        read_.notify_all();
        break;
      }
    }
  }

  void format_batches() {
    for (;;) {
      batch_slot *slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        read_.wait(lock,
                   [&] { return stopping_ || next_to_format_ < batches_read_ || reading_done_; });
        if (stopping_ || next_to_format_ >= batches_read_) break;
        slot = &slot_of(next_to_format_++);
        slot->state = slot_state::formatting;
      }
      sql_.format(*slot);
      // The reader, ahead of the formatters, may be waiting for rows the server will never send
      // after the one that does not decode.
      if (slot->malformed) wake_.signal();
      {
        std::lock_guard lock(mutex_);
        slot->state = slot_state::formatted;
      }
      formatted_.notify_all();
    }
  }

  korvo_result *result_;
  rows_to_sql &sql_;  // its pieces are the writer's
  // A batch for each formatter, one being written, one being read and one read ahead: in the
  // steady state nobody waits for a slot, and memory is bounded by their number.
  wake_descriptor wake_;
  std::vector<std::unique_ptr<batch_slot>> slots_;

  std::mutex mutex_;
  std::condition_variable freed_;      // a slot became free: the reader waits
  std::condition_variable read_;       // a batch was read, or the rows ended: formatters wait
  std::condition_variable formatted_;  // a batch was formatted, or the rows ended: the writer
  std::size_t batches_read_ = 0;
  std::size_t next_to_format_ = 0;
  bool reading_done_ = false;
  bool stopping_ = false;
  bool worker_out_of_memory_ = false;  // a thread's allocation failed: the writer stops
  bool running_ = false;               // the reader and at least one formatter started
  std::vector<std::thread> threads_;   // last: started once everything above exists
};

}  // namespace

unsigned usable_processors() {
  // The processors this process may run on: fewer than the machine's under an affinity mask.
  if (cpu_set_t allowed; sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::thread::hardware_concurrency();
}

unsigned row_formatters_for(FILE *out, unsigned processors) {
  if (fileno(out) < 0 || processors <= 1) return 0;
  // The reader and the writer have a processor each where there are enough.
  return std::clamp(processors > 3 ? processors - 2 : 1u, 1u, most_formatters);
}

namespace {

[[noreturn]] void rows_out_of_memory() {
  die(exit_out_of_memory, "Couldn't perform DYNAMIC_STRING operation: out of memory");
}

// Rows written on the dump thread go through the stream, in its buffer with the text around them.
void write_to_stream(FILE *out, const std::vector<iovec> &pieces) {
  for (const iovec &piece : pieces)
    write_checked(out, {static_cast<const char *>(piece.iov_base), piece.iov_len});
}

// The rows of slot, read already, and of every batch after it, read and formatted on this thread.
long write_serially(korvo_result *result, FILE *out, rows_to_sql &sql, batch_slot &slot) {
  long rows = 0;
  for (;;) {
    sql.format(slot);
    if (slot.out_of_memory) rows_out_of_memory();
    write_to_stream(out, sql.pieces_of(slot));
    rows += static_cast<long>(slot.rows_formatted);
    // A batch that is not full was read up to the rows' end.
    if (slot.malformed || !slot.rows.full() || korvo_fetch_row_batch(result, &slot.rows) == 0)
      break;
  }
  write_to_stream(out, sql.ending());
  return rows;
}

}  // namespace

long dump_rows_pipelined(korvo_result *result, FILE *out, const row_format &format,
                         std::string_view insert, bool extended, unsigned formatters) {
  row_pipeline::outcome done;
  // Memory that runs out in this thread ends the run as it does in the others, once the
  // pipeline's threads have ended.
  try {
    rows_to_sql sql(format, insert, extended);
    auto first = std::make_unique<batch_slot>();
    // Most tables are small: rows that do not fill a first batch are over before the threads
    // would have started, and are formatted here.
    if (korvo_fetch_row_batch(result, &first->rows) == 0 || !first->rows.full())
      return write_serially(result, out, sql, *first);
    // What the stream holds goes first, as writing the stream's descriptor always does.
    std::fflush(out);
    check_io(out);
    {
      row_pipeline pipeline(result, sql, formatters, std::move(first));
      if (pipeline.running())
        done = pipeline.write_batches(fileno(out));
      else
        first = pipeline.take_first();
    }
    // The system gave no threads: the rows go on batch by batch on this thread.
    if (first) return write_serially(result, out, sql, *first);
  } catch (const std::bad_alloc &) {
    done.out_of_memory = true;
  }
  if (done.write_error != 0) write_failed(done.write_error);
  if (done.out_of_memory) rows_out_of_memory();
  // A row that does not decode has ended the result already: the library did that when the
  // formatter's walk refused it.
  return done.rows;
}
