// The keyed sample table: latest text value per key, or a 64-sample timestamped
// history from which rates are computed; fields picked by column name.
#pragma once
#include <sys/time.h>

#define HASH_SLOTS 64

typedef struct HASH_SLOT {
    int size;
    char *value;
    struct timeval timestamp;  // monotonic; seconds 0 marks a slot never written
} HASH_SLOT;

typedef struct HASH_ITEM {
    char *key;
    int index;
    int nSlot;
    HASH_SLOT *Slot;
    int next;  // item looked up after this one last time: plugins repeat their order
} HASH_ITEM;

typedef struct HASH_COLUMN {
    char *key;
    int val;
} HASH_COLUMN;

typedef struct HASH {
    int sorted;
    struct timeval timestamp;
    int nItems;
    HASH_ITEM *Items;
    int nColumns;
    HASH_COLUMN *Columns;
    char *delimiter;
    bool delimits[256];  // the delimiter as a table of characters (never the terminator)
    int last;     // item of the last successful lookup
    int ci_dups;  // sorted table holds keys equal but for case: bisection must decide
} HASH;

void hash_create(HASH *hash);
void hash_destroy(HASH *hash);
void hash_set_delimiter(HASH *hash, const char *delimiter);
void hash_set_column(HASH *hash, int number, const char *column);
void hash_put(HASH *hash, const char *key, const char *value);
void hash_put_delta(HASH *hash, const char *key, const char *value);
/// Milliseconds since the last store (null key: into the table); -1 for an unknown key.
int hash_age(HASH *hash, const char *key);
const char *hash_get(HASH *hash, const char *key, const char *column);
double hash_get_delta(HASH *hash, const char *key, const char *column, int delay);
double hash_get_regex(HASH *hash, const char *key, const char *column, int delay);
