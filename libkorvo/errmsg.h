// The client error messages (codes 2000 to 2057) with their numbers, and their registration in
// the runtime library's message registry. Setting a handle's error fields is errmsg.cpp's too
// (declared in korvo.h); this header does not format anything.
#pragma once

inline constexpr int client_error_first = 2000;
inline constexpr int client_error_last = 2057;

enum client_error : unsigned {
  client_err_unknown = 2000,
  client_err_socket_create = 2001,
  client_err_connection = 2002,
  client_err_conn_host = 2003,
  client_err_ipsock = 2004,
  client_err_unknown_host = 2005,
  client_err_server_gone = 2006,
  client_err_version = 2007,
  client_err_out_of_memory = 2008,
  client_err_wrong_host_info = 2009,
  client_err_localhost_connection = 2010,
  client_err_tcp_connection = 2011,
  client_err_server_handshake = 2012,
  client_err_server_lost = 2013,
  client_err_commands_out_of_sync = 2014,
  client_err_named_pipe_connection = 2015,
  client_err_named_pipe_wait = 2016,
  client_err_named_pipe_open = 2017,
  client_err_named_pipe_setstate = 2018,
  client_err_cant_read_charset = 2019,
  client_err_net_packet_too_large = 2020,
  client_err_embedded_connection = 2021,
  client_err_probe_slave_status = 2022,
  client_err_probe_slave_hosts = 2023,
  client_err_probe_slave_connect = 2024,
  client_err_probe_master_connect = 2025,
  client_err_tls_connection = 2026,
  client_err_malformed_packet = 2027,
  client_err_null_pointer = 2029,
  client_err_no_prepare_stmt = 2030,
  client_err_params_not_bound = 2031,
  client_err_data_truncated = 2032,
  client_err_no_parameters = 2033,
  client_err_invalid_param_no = 2034,
  client_err_invalid_buffer_use = 2035,
  client_err_unsupported_param_type = 2036,
  client_err_shared_memory_connection = 2037,
  client_err_wrong_protocol = 2047,
  client_err_invalid_conn_handle = 2048,
  client_err_old_auth_refused = 2049,
  client_err_fetch_canceled = 2050,
  client_err_no_data = 2051,
  client_err_no_stmt_metadata = 2052,
  client_err_no_result_set = 2053,
  client_err_not_implemented = 2054,
  client_err_server_lost_extended = 2055,
  client_err_stmt_closed = 2056,
  client_err_new_stmt_metadata = 2057,
};

// Message of code 2000 + index; index client_error_last - client_error_first + 1 is "".
extern const char *client_errors[];

// The message of a client error code, or the text of 2000 for a code outside the range.
[[nodiscard]] const char *client_error_text(unsigned code);

void init_client_errs();
void finish_client_errs();
