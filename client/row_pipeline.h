// The rows of a streamed result formatted on several threads: one thread reads batches of row
// packets from the connection, formatter threads turn whole batches into SQL, and the calling
// thread writes the batches strictly in row order, deciding where each extended INSERT statement
// ends. A fixed number of batches is in flight, so memory stays bounded however large the table.
// The bytes written are those the one-thread loop of data.cpp writes; errors are reported the
// same way, after every thread has ended.
#pragma once

#include <cstdio>
#include <string_view>

#include "client/sql_rows.h"
#include "libkorvo/korvo.h"

// The processors this process may run on; read once per run (it costs system calls).
unsigned usable_processors();

// How many formatter threads the rows to out get: 0 when the pipeline does not pay (a machine
// with one processor) or cannot write out itself (a stream without a descriptor).
unsigned row_formatters_for(FILE *out, unsigned processors);

// Writes every row of the streamed result to out, formatted by formatters threads, in extended
// INSERT statements or one INSERT per row, and returns the number of rows written. The threads
// start only once the rows fill a first batch: the rows of a smaller table (and every row where
// the system gives no threads) are read and formatted on the calling thread, the same bytes. It
// ends when the result ends (its end, an error, a row that does not decode), the connection then
// left as korvo_fetch_row leaves it for the caller's error check. A failed write ends the run as
// writing the stream does (status 5), and memory that runs out in any of the threads as out of
// memory (status 4), once the threads have ended.
long dump_rows_pipelined(korvo_result *result, FILE *out, const row_format &format,
                         std::string_view insert, bool extended, unsigned formatters);
