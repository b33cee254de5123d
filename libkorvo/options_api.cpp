// Connection options of a handle: korvo_options with its option codes, the TLS file settings
// (korvo_ssl_set), and the client's own keys read from option files (korvo_read_default_options).
// Options take effect when the handle connects; nothing here talks to a server.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "kosys/containers.h"
#include "kosys/defaults.h"
#include "kosys/getopt.h"
#include "kosys/memory.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"

namespace {

// Serves both as the first capacity and as the growth step of the list of init statements.
constexpr std::uint32_t init_statements_step = 5;
// Option files without an explicit name are the "ko.cnf" files of the usual directories.
constexpr const char *default_option_file = "ko";

// Replaces an owned text by a copy of value (null clears it).
void replace_text(char **slot, const char *value) {
  // The old text is freed before value is copied, so value must not point into *slot. If the copy
  // fails, the slot ends up null instead of keeping its old text; korvo_ssl_set relies on that to
  // notice the failure.
  ko_no_flags_free(*slot);
  *slot = value != nullptr ? ko_strdup(value, kof_report) : nullptr;
}

// Variant of replace_text for passwords: the old bytes are overwritten before their memory is
// given back.
void replace_secret(char **slot, const char *value) {
  // Freeing alone would leave the password readable on the heap, and a plain memset right before a
  // free may be optimized away. The length must be taken here, while the old text still exists.
  if (*slot != nullptr) OPENSSL_cleanse(*slot, std::strlen(*slot));
  replace_text(slot, value);
}

// Appends a copy of text to the list of init statements, creating the list on first use. Unlike
// the single-valued options, a repeated init command adds to the earlier ones instead of replacing
// them.
void add_init_command(connection_options *options, const char *text) {
  if (options->init_statements == nullptr) {
    auto *array = static_cast<dynamic_array *>(ko_malloc(sizeof(dynamic_array), kof_report));
    if (array == nullptr) return;
    // The array becomes visible in options only once it is initialized. On failure it is freed and
    // init_statements stays null, so a later call can try again.
    if (init_dynamic_array(array, sizeof(char *), init_statements_step, init_statements_step) !=
        0) {
      ko_no_flags_free(array);
      return;
    }
    options->init_statements = array;
  }
  // The list stores char pointers, so it needs a copy that outlives the caller's text. The
  // insertion gets the address of the pointer, not the text, because one element is one char
  // pointer.
  char *copy = ko_strdup(text, kof_report);
  if (copy == nullptr) return;
  // A statement that cannot be remembered is dropped silently, as the option's contract says.
  if (insert_dynamic(options->init_statements, &copy) != 0) ko_no_flags_free(copy);
}

// Turns one capability on or off and leaves the other bits alone, so an off switch also undoes an
// earlier on switch.
void set_cap(connection_options *options, std::uint64_t cap, bool on) {
  if (on)
    options->extra_client_caps |= cap;
  else
    options->extra_client_caps &= ~cap;
}

// Reads exactly one byte, so the caller must point at a char-sized or bool-sized flag. The pointer
// must not be null; korvo_options sorts that out first.
bool flag_argument(const void *argument) {
  return *static_cast<const unsigned char *>(argument) != 0;
}

// Reads a whole unsigned, so a pointer to a narrower variable would make it read past that
// variable. The null check is the caller's here too.
unsigned uint_argument(const void *argument) {
  return *static_cast<const unsigned *>(argument);
}

// ---- option-file keys, in the order of option_types
enum class file_key : int {
  // Numbering starts at 1 because the look-up returns one-based positions and uses values of 0 or
  // less for no match. The enumerators must stay in step with option_type_names: "ssl-key" is the
  // 13th name and ssl_key has the value 13. Insert a new key at the same place in both lists, or
  // append it to both.
  port = 1,
  socket,
  compress,
  password,
  pipe,
  timeout,
  user,
  init_command,
  host,
  database,
  debug,
  return_found_rows,
  ssl_key,
  ssl_cert,
  ssl_ca,
  ssl_capath,
  character_sets_dir,
  default_character_set,
  interactive_timeout,
  connect_timeout,
  local_infile,
  disable_local_infile,
  replication_probe,
  enable_reads_from_master,
  repl_parse_query,
  ssl_cipher,
  max_allowed_packet,
  protocol,
  shared_memory_base_name,
  multi_results,
  multi_statements,
  multi_queries,
  secure_auth,
  report_data_truncation,
};

const char *option_type_names[] = {
    "port",
    "socket",
    "compress",
    "password",
    "pipe",
    "timeout",
    "user",
    "init-command",
    "host",
    "database",
    "debug",
    "return-found-rows",
    "ssl-key",
    "ssl-cert",
    "ssl-ca",
    "ssl-capath",
    "character-sets-dir",
    "default-character-set",
    "interactive-timeout",
    "connect-timeout",
    "local-infile",
    "disable-local-infile",
    "replication-probe",
    "enable-reads-from-master",
    "repl-parse-query",
    "ssl-cipher",
    "max-allowed-packet",
    "protocol",
    "shared-memory-base-name",
    "multi-results",
    "multi-statements",
    "multi-queries",
    "secure-auth",
    "report-data-truncation",
    nullptr,
};
// The count leaves out the closing null: 35 array entries give 34 names. It follows the array by
// itself when a name is added.
const typelib option_types = {
    static_cast<std::uint32_t>(sizeof(option_type_names) / sizeof(option_type_names[0]) - 1), "",
    option_type_names, nullptr};

const char *protocol_names[] = {"TCP", "SOCKET", "PIPE", "MEMORY", nullptr};
// This count is written by hand, so it has to be changed together with protocol_names.
const typelib protocol_types = {4, "", protocol_names, nullptr};
// Room for the longest protocol name and its NUL: the look-up writes the full name over its input.
constexpr std::size_t protocol_buffer_size = 8;

// Turns a protocol name into its one-based position in protocol_names, for example "SOCKET" into
// 2. The caller stores that number directly as protocol_choice, so the order of the names must
// match the protocol constants.
unsigned protocol_by_name(const char *value) {
  char word[protocol_buffer_size] = {};
  int found = 0;
  // The strict comparison admits at most 7 characters, which leaves one of the zeroed bytes as
  // terminator. A longer value cannot be a protocol name; it is not copied, and found stays 0.
  if (std::strlen(value) < sizeof(word)) {
    std::memcpy(word, value, std::strlen(value));
    found = find_type_sized(word, sizeof(word), &protocol_types, 0);
  }
  // Zero and negative results are both treated as unknown. This ends the whole process, not just
  // the connection attempt, so a mistyped protocol in an option file stops the program.
  if (found <= 0) {
    std::fprintf(stderr, "Unknown option to protocol: %s\n", value);
    std::exit(1);
  }
  return static_cast<unsigned>(found);
}

// Applies one option-file entry. value is null when the entry had no '=', and keys that need a
// value then leave the option as it was. "user=" is different: it arrives as an empty text, counts
// as given and replaces the earlier user.
void apply_file_key(connection_options *o, file_key key, const char *value) {
  const bool given = value != nullptr;
  // Must run only when a value was given, since strtoul cannot take null. Parsing stops at the
  // first character that is not a digit, and a text without digits gives 0.
  auto number = [&] { return static_cast<unsigned>(std::strtoul(value, nullptr, 10)); };
  switch (key) {
    case file_key::port:
      if (given) o->default_port = number();
      break;
    case file_key::socket:
      if (given) replace_text(&o->default_socket, value);
      break;
    case file_key::compress:
      // Compression is recorded both as a flag and as a capability bit. option_compress in
      // korvo_options sets the same pair, so the two places have to change together.
      o->want_compression = true;
      o->extra_client_caps |= cap_compression;
      break;
    case file_key::password:
      // Goes through replace_secret so that a password from an earlier entry or call is wiped, not
      // merely freed.
      if (given) replace_secret(&o->default_password, value);
      break;
    case file_key::pipe:
      o->protocol_choice = protocol_pipe;
      if (given) o->connect_timeout_secs = number();
      break;
    case file_key::timeout:
    case file_key::connect_timeout:
      if (given) o->connect_timeout_secs = number();
      break;
    case file_key::user:
      if (given) replace_text(&o->default_user, value);
      break;
    case file_key::init_command:
      if (given) add_init_command(o, value);
      break;
    case file_key::host:
      if (given) replace_text(&o->default_host, value);
      break;
    case file_key::database:
      if (given) replace_text(&o->default_db, value);
      break;
    case file_key::debug:
    // Both keys are recognized and then ignored, so option files that contain them still load.
    case file_key::shared_memory_base_name:
      break;
    case file_key::return_found_rows:
      o->extra_client_caps |= cap_found_rows;
      break;
    case file_key::ssl_key:
      if (given) replace_text(&o->tls_key, value);
      break;
    case file_key::ssl_cert:
      if (given) replace_text(&o->tls_cert, value);
      break;
    case file_key::ssl_ca:
      if (given) replace_text(&o->tls_ca, value);
      break;
    case file_key::ssl_capath:
      if (given) replace_text(&o->tls_ca_path, value);
      break;
    case file_key::ssl_cipher:
      if (given) replace_text(&o->tls_cipher, value);
      break;
    case file_key::character_sets_dir:
      if (given) replace_text(&o->charset_directory, value);
      break;
    case file_key::default_character_set:
      if (given) replace_text(&o->charset_wanted, value);
      break;
    case file_key::interactive_timeout:
      o->extra_client_caps |= cap_interactive;
      break;
    case file_key::local_infile:
      // The bare key means on. With a value the number decides: "local-infile=0" clears the bit
      // and "local-infile=1" sets it.
      set_cap(o, cap_local_infile, !given || std::atoi(value) != 0);
      break;
    case file_key::disable_local_infile:
      set_cap(o, cap_local_infile, false);
      break;
    case file_key::replication_probe:
      o->probe_replication = true;
      break;
    case file_key::enable_reads_from_master:
      // The option is stored in the negative, so enabling reads from the master clears the flag.
      o->reads_from_master_off = false;
      break;
    case file_key::repl_parse_query:
      o->parse_replication_queries = true;
      break;
    case file_key::max_allowed_packet:
      if (given) o->max_packet_override = std::strtoull(value, nullptr, 10);
      break;
    case file_key::protocol:
      if (given) o->protocol_choice = protocol_by_name(value);
      break;
    case file_key::multi_results:
      o->extra_client_caps |= cap_multi_results;
      break;
    case file_key::multi_statements:
    case file_key::multi_queries:
      // A request holding several statements produces several results, so this capability is set
      // together with the one for multiple results. The multi-results key alone does not allow
      // multiple statements.
      o->extra_client_caps |= cap_multi_statements | cap_multi_results;
      break;
    case file_key::secure_auth:
      o->refuse_old_auth = true;
      break;
    case file_key::report_data_truncation:
      // Same rule as local-infile: no value means on, "=0" means off.
      o->report_truncation = !given || std::atoi(value) != 0;
      break;
  }
}

}  // namespace

// Stores one option and returns 0, or returns 1 for a code it does not accept or a required
// argument that is null. What argument must point to depends on code: a text, an unsigned or a
// one-byte flag. Nothing checks that type, so a new code needs the matching reader and, if it
// cannot do without an argument, an entry in the first switch.
int korvo_options(korvo_handle *handle, korvo_option code, const void *argument) {
  connection_options &o = handle->conn_options;
  // Codes that read a number or a flag need one; a null pointer is refused rather than read.
  switch (code) {
    case option_connect_timeout:
    case option_protocol:
    case option_read_timeout:
    case option_write_timeout:
    case option_secure_auth:
    case option_report_data_truncation:
    case option_reconnect:
    case option_verify_server_cert:
      if (argument == nullptr) return 1;
      break;
    default:
      break;
  }
  const char *text = static_cast<const char *>(argument);
  switch (code) {
    case option_connect_timeout:
      o.connect_timeout_secs = uint_argument(argument);
      return 0;
    case option_compress:
      o.want_compression = true;
      o.extra_client_caps |= cap_compression;
      return 0;
    case option_named_pipe:
      o.protocol_choice = protocol_pipe;
      return 0;
    case option_init_command:
      // A null text adds nothing and still counts as success, unlike the text options below, where
      // null clears the stored value.
      if (text != nullptr) add_init_command(&o, text);
      return 0;
    case option_read_default_file:
      // Only the name is kept here; the file is not opened by this call.
      replace_text(&o.options_file, text);
      return 0;
    case option_read_default_group:
      replace_text(&o.options_group, text);
      return 0;
    case option_charset_dir:
      replace_text(&o.charset_directory, text);
      return 0;
    case option_charset_name:
      replace_text(&o.charset_wanted, text);
      return 0;
    case option_local_infile:
      // Null is a valid argument for this code and means on, which is why the code is missing from
      // the check above. Otherwise a full unsigned is read, not a one-byte flag.
      set_cap(&o, cap_local_infile, argument == nullptr || uint_argument(argument) != 0);
      return 0;
    case option_protocol:
      o.protocol_choice = uint_argument(argument);
      return 0;
    case option_shared_memory_base_name:
      // Accepted without effect, like the option-file key of the same name.
      return 0;
    case option_read_timeout:
      o.read_timeout_secs = uint_argument(argument);
      return 0;
    case option_write_timeout:
      o.write_timeout_secs = uint_argument(argument);
      return 0;
    case option_use_result:
      // Refused explicitly, with the same result as an unknown code.
      return 1;
    case option_use_remote_connection:
    case option_use_embedded_connection:
    case option_guess_connection:
      // The option code itself is the stored value, so a later one of these three codes replaces
      // the earlier choice.
      o.connection_method = code;
      return 0;
    case option_client_ip:
      replace_text(&o.client_address, text);
      return 0;
    case option_secure_auth:
      o.refuse_old_auth = flag_argument(argument);
      return 0;
    case option_report_data_truncation:
      o.report_truncation = flag_argument(argument);
      return 0;
    case option_reconnect:
      // Reconnection is a property of the handle itself, not of conn_options. The replication code
      // sets the same field on the connections it uses.
      handle->auto_reconnect = flag_argument(argument);
      return 0;
    case option_verify_server_cert:
      // Kept as a capability bit beside the others, so passing a zero flag withdraws an earlier
      // request.
      set_cap(&o, cap_verify_server_cn, flag_argument(argument));
      return 0;
  }
  return 1;
}

// Replaces all five TLS file settings at once: a null parameter clears the stored value instead of
// keeping it. Returns 0 when the given values were all copied, 1 when memory ran out.
int korvo_ssl_set(korvo_handle *handle, const char *key, const char *cert, const char *ca,
                  const char *capath, const char *cipher) {
  connection_options &o = handle->conn_options;
  // Calling this at all asks for TLS, even with every setting left out: the connection is then
  // encrypted with the library's defaults rather than silently going on in clear.
  o.want_tls = true;
  // Collects failures over all five settings. A null slot means failure only if the caller gave a
  // value, because a null value leaves the slot null on purpose. The remaining settings are still
  // stored after a failure, so none keeps a text from an earlier call.
  bool copied = true;
  auto store = [&](char **slot, const char *value) {
    replace_text(slot, value);
    if (value != nullptr && *slot == nullptr) copied = false;
  };
  store(&o.tls_key, key);
  store(&o.tls_cert, cert);
  store(&o.tls_ca, ca);
  store(&o.tls_ca_path, capath);
  store(&o.tls_cipher, cipher);
  if (copied) return 0;
  // Connecting without a setting the caller gave would verify against the wrong trust anchors or
  // present no certificate; the error lets the caller say why it does not connect.
  set_korvo_error(handle, client_err_out_of_memory, unknown_sqlstate);
  return 1;
}

// Reads the group "client" and, if given, one more group, and applies the entries in the order in
// which load_defaults lists them. A later entry therefore wins: port=3306 followed by port=3307
// leaves 3307. If loading fails, options stay unchanged.
void korvo_read_default_options(connection_options *options, const char *file, const char *group) {
  // With a null group the list simply ends one place earlier, so only "client" is read.
  const char *groups[3] = {"client", group, nullptr};
  char program_name[] = "client";
  char *initial[2] = {program_name, nullptr};
  int argc = 1;
  // load_defaults replaces this pointer by a list of its own. The local array only supplies the
  // program name it starts from.
  char **argv = initial;
  if (load_defaults(file != nullptr ? file : default_option_file, groups, &argc, &argv) != 0)
    return;
  // Entry 0 is the program name.
  for (int i = 1; i < argc; ++i) {
    char *option = argv[i];
    // Entries not starting with "--" are skipped. The test of the second character is safe for an
    // empty text, because the first comparison already stops at its terminator.
    if (option == nullptr || option[0] != '-' || option[1] != '-') continue;
    char *key = option + 2;
    char *value = std::strchr(key, '=');
    // Cuts the entry in place: "--ssl_key=/a_b.pem" becomes the key "ssl_key" and the value
    // "/a_b.pem". The cut has to come before the next loop, which would otherwise change
    // underscores in the value as well.
    if (value != nullptr) *value++ = '\0';
    for (char *c = key; *c != '\0'; ++c)
      if (*c == '_') *c = '-';
    // Names that do not match are passed over without a message. A positive result is the position
    // that file_key numbers.
    int found = find_type(key, &option_types, match_keep_input);
    if (found > 0) apply_file_key(options, static_cast<file_key>(found), value);
  }
  // Frees the list made by load_defaults. The values point into that list, so this must come after
  // the loop; the texts kept in options are copies.
  free_defaults(argv);
}
