// The structure of one table: its engine class (which decides whether rows are dumped), its
// DROP/CREATE statements from the server's own CREATE text or rebuilt from the column and key
// listings, the placeholder table that stands in for a view until the view pass, the INSERT
// prefix the data writer puts before rows, and the primary-key ORDER BY list; the last two are
// handed to the data writer in the table's plan.
//
// It writes no rows and no final view definitions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "client/errors.h"
#include "client/form.h"
#include "client/session.h"
#include "client/settings.h"

// Ignore flags of check_if_ignore_table.
inline constexpr unsigned table_skip_data = 1;
inline constexpr unsigned table_no_delayed_insert = 2;

// Room for an engine name (at most 191 characters) or "VIEW".
inline constexpr std::size_t table_type_size = 192;

// What the structure writer settles for the rows of one table.
struct table_plan {
  unsigned columns = 0;  // 0 when the structure or the column list could not be read
  unsigned ignore_flags = 0;
  char table_type[table_type_size] = "";  // the engine, or "VIEW"
  std::string insert;  // the INSERT prefix the rows follow (with the data flags allowing)
  std::optional<std::string> order_by;  // --order-by-primary: the primary-key column list
  bool view_placeholder = false;        // a view's placeholder was written: the view pass is needed
};

// Fills table_type with the engine (or "VIEW") and ignore_flags with the ignore flags.
dump_status check_if_ignore_table(const dump_session &session, const dump_settings &settings,
                                  const char *table, char *table_type, unsigned &ignore_flags);
// Writes the table's structure and fills its plan. Under --force a failure leaves the plan as far
// as it got (no columns, no placeholder) and the run goes on with it.
dump_status get_table_structure(const dump_session &session, const dump_settings &settings,
                                const dump_form &form, const char *table, const char *database,
                                table_plan &plan);
