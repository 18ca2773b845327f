// kvv::line, kvv::station, kvv::time and kvv::time_str: the next four departures at one
// stop of the KVV departure web service, fetched by a worker process every Refresh seconds.
#pragma once
#include <cstddef>
#include <string>

typedef struct kvv_entry_t {
    char line[9];
    char station[41];
    int time;  // minutes; 0 leaves now; -1 until a time cell was read
} kvv_entry_t;

/// The whole shared segment between the worker and the daemon.
typedef struct kvv_shm_t {
    int entries;
    int error;  // the page carried the service's error text
    kvv_entry_t entry[4];
} kvv_shm_t;

int plugin_init_kvv();
void plugin_exit_kvv();

/// Parses a received page (status line and headers included) into *shm, replacing what
/// it held; stop names are converted and, if abbreviate is set, shortened.
void kvv_parse_page(const char *page, kvv_shm_t *shm, int abbreviate);
/// Converts a stop name in place: two-byte UTF-8 to Latin-1, blanks squeezed, umlauts to
/// the HD44780 ROM codes, and the usual long words shortened if abbreviate is set.
void kvv_process_station_string(char *text, int abbreviate);
/// From the first (GET) response: the first Set-Cookie value (cut to cookie_size - 1), and
/// the first form input's name and its value encoded for the POST body (only whole escapes
/// within value_size - 1). False when the page has no input element with attributes.
/// What kvv_http_decode found wrong with a response.
enum { KVV_HTTP_NO_STATUS = -1,
       KVV_HTTP_BAD_CHUNK = -2,
       KVV_HTTP_TRUNCATED = -3 };
/// Checks the status line of a received response (terminated, len bytes) and decodes a
/// chunked body in place, headers kept; returns the status code, or a KVV_HTTP_ value.
/// cut: the receive buffer filled up, so a body that stops early is kept as far as it got.
int kvv_http_decode(char *response, int len, bool cut);
bool kvv_parse_form(const char *response, char *cookie, size_t cookie_size, std::string *name, char *value,
                    size_t value_size);
