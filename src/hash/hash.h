// The keyed sample table: latest text value per key, or a 64-sample timestamped
// history from which rates are computed; fields picked by column name.
#pragma once
#include <cstddef>
#include <regex.h>
#include <sys/time.h>

#define HASH_SLOTS 64
#define HASH_PATTERNS 8  // compiled patterns kept per table; expressions may compute more

enum { CHAIN_READ = 0,
       CHAIN_STORE = 1 };

typedef struct HASH_SLOT {
    int size;
    char *value;               // small while the value fits in 16 bytes, else on the heap
    struct timeval timestamp;  // monotonic; seconds 0 marks a slot never written
    char small[16];            // the first buffer: most samples are short numbers
} HASH_SLOT;

typedef struct HASH_ITEM {
    char *key;
    int index;
    int nSlot;
    HASH_SLOT *Slot;
    int next[2];  // item looked up after this one last time, by readers and by stores
    int keylen;
    int rated;  // a reader has asked this key for a rate: hash_put_rate_n keeps its history
} HASH_ITEM;

typedef struct HASH_COLUMN {
    char *key;
    int val;
} HASH_COLUMN;

// A pattern hash_get_regex was given, compiled once, with the items its keys matched.
typedef struct HASH_PATTERN {
    char *text;
    regex_t compiled;
    unsigned long long keyset;  // the table's key set the matches belong to (0: none found yet)
    int nMatch;
    int *Match;  // indices of the matching items, in table order
} HASH_PATTERN;

typedef struct HASH {
    int sorted;
    struct timeval timestamp;
    int nItems;
    HASH_ITEM *Items;
    int nColumns;
    HASH_COLUMN *Columns;
    char *delimiter;
    bool delimits[256];  // the delimiter as a table of characters (never the terminator)
    int last[2];         // item of the last successful lookup by readers and by stores: plugins
                         // repeat the order of both on every pass
    int ci_dups;         // sorted table holds keys equal but for case: bisection must decide
    // changes whenever items are added or reordered
    unsigned long long keyset;
    int nPatterns;
    int nextPattern;  // the slot a new pattern takes once all are in use
    HASH_PATTERN *Patterns;
} HASH;

void hash_create(HASH *hash);
void hash_destroy(HASH *hash);
void hash_set_delimiter(HASH *hash, const char *delimiter);
void hash_set_column(HASH *hash, int number, const char *column);
void hash_put(HASH *hash, const char *key, const char *value);
void hash_put_delta(HASH *hash, const char *key, const char *value);
/// hash_put and hash_put_delta of klen bytes of key and vlen bytes of value (neither needs a
/// terminator; one inside the key ends it), stamped with *stamp instead of a clock read of
/// its own: a plugin that stores a whole file read reads the clock once for all its values.
void hash_put_n(HASH *hash, const char *key, size_t klen, const char *value, size_t vlen,
                const struct timeval *stamp);
void hash_put_delta_n(HASH *hash, const char *key, size_t klen, const char *value, size_t vlen,
                      const struct timeval *stamp);
/// hash_put_delta_n for the many keys of a file of which a layout reads few: a key keeps one
/// sample until a reader first asks it for a rate (hash_get_delta with a delay, hash_get_regex),
/// and 64 from its next store on. A key read on every pass from its first store on gives the
/// rates hash_put_delta_n would give; the history of a key first asked later starts then.
void hash_put_rate_n(HASH *hash, const char *key, size_t klen, const char *value, size_t vlen,
                     const struct timeval *stamp);
/// Milliseconds since the last store (null key: into the table); -1 for an unknown key.
int hash_age(HASH *hash, const char *key);
const char *hash_get(HASH *hash, const char *key, const char *column);
double hash_get_delta(HASH *hash, const char *key, const char *column, int delay);
double hash_get_regex(HASH *hash, const char *key, const char *column, int delay);
