// The final views: after the tables of every dumped database, each view's CREATE text and its
// row of the server's views table (definer, security, check option, character sets) are read
// and handed to the form, which drops the placeholder table and writes the real view. Also
// parse_user and replace, with which the SQL form rewrites the view's text.
//
// The placeholder itself is written by the structure module during the table pass; the walk
// over a database's tables that calls get_view_structure for each is the selection module's.
#pragma once

#include <cstddef>

#include "client/errors.h"
#include "client/form.h"
#include "client/session.h"
#include "client/settings.h"
#include "kosys/containers.h"

inline constexpr std::size_t definer_user_size = 48;
inline constexpr std::size_t definer_host_size = 60;

// Splits text at its last "@": the user before it (cut to 48 bytes), the host after it (cut to
// 60 bytes); both empty without an "@". user needs 49 bytes and host 61; both end with a NUL.
void parse_user(const char *text, std::size_t length, char *user, std::size_t *user_length,
                char *host, std::size_t *host_length);
// Replaces the first occurrence of search in text; 1 (text unchanged) when there is none.
int replace(DYNAMIC_STRING *text, const char *search, std::size_t search_length,
            const char *replacement, std::size_t replacement_length);

// The final view of one object when it is a view; the failure (reported) that ends this object.
dump_status get_view_structure(const dump_session &session, const dump_settings &settings,
                               const dump_form &form, char *table, char *database);
