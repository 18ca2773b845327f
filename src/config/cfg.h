// The configuration store: one sorted table of flat dotted keys read from the
// configuration file and from -c overrides. Values are expressions.
#pragma once

/// Reads and checks the file; 0 or -1 (reason logged).
int cfg_init(const char *file);
/// Reads the file like cfg_init but without the security checks: for velmora-check, which
/// reports those itself and still checks the rest.
int cfg_load(const char *file);
/// Calls fn for every entry in store order: full key, stored value, the line of the file
/// that set it (0 for -c) and whether the file wrote it inside double quotes.
void cfg_walk(void (*fn)(const char *key, const char *val, int line, int dquoted, void *data), void *data);
/// Test seam: called with the path between opening the file and checking it.
extern void (*cfg_opened_hook)(const char *file);
/// Stores one -c "key=value" as a locked entry; 0 or -1 (nothing logged).
int cfg_cmd(const char *arg);
/// Path of the file read, "" before that; owned by the store.
const char *cfg_source();
/// Stored text (owned by the store) or the default pointer itself.
const char *cfg_get_raw(const char *section, const char *key, const char *defval);
/// Value evaluated as an expression, as a new malloc'ed string (free it), or null.
char *cfg_get(const char *section, const char *key, const char *defval);
/// 1 read and in range, 0 absent or empty (value = defval), -1 error.
int cfg_number(const char *section, const char *key, int defval, int min, int max, int *value);
/// New malloc'ed string: the key names of the section joined with '|'.
char *cfg_list(const char *section);
/// Non-zero for a key (full or its own name) whose value is a secret: its own name begins
/// with "pass" in any case. Messages show such a value as MESSAGE_MASK.
int cfg_secret(const char *key);
/// New malloc'ed string: the names of the sections of a kind ("Widget"), each in single
/// quotes, joined with ", " in store order; "none" when there is none.
char *cfg_names(const char *kind);
/// After a message that a key is missing or empty: when its value is a bare word, says
/// that it needs single quotes (Driver HD44780 reads the empty variable HD44780).
void cfg_explain_empty(const char *section, const char *key);
/// Frees the whole store; 0.
int cfg_exit();
