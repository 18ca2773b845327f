#include "hash/hash.h"
#include "core/hot.h"

#include <climits>
#include <cstdint>
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/bytes.h"
#include "core/clock.h"
#include "core/debug.h"
#include "core/number.h"
#include "hash/chain.h"

static const char default_delimiter[] = " \t\n";

static void fill_delimits(bool *map, const char *delimiter)
{
    memset(map, 0, 256 * sizeof(bool));
    for (const char *c = delimiter; *c; c++)
        map[(unsigned char)*c] = true;
}

static const struct DELIMITS {
    bool map[256];
    DELIMITS() { fill_delimits(map, default_delimiter); }
} default_delimits;

// Shared by every table: a field lookup hands out this buffer (next lookup overwrites it).
static char FieldBuffer[256];

// Case-insensitive as strcasecmp in the C locale the daemon runs in (A-Z only),
// without the locale lookup: keys are compared on every store. The n bytes at a (no
// terminator needed; a terminator within them ends a) against the terminated b.
static inline int key_cmp_n(const char *a, size_t n, const char *b)
{
    for (size_t i = 0;; i++) {
        unsigned int ca = i < n ? (unsigned char)a[i] : 0u, cb = (unsigned char)b[i];
        if (ca - 'A' < 26u)
            ca += 'a' - 'A';
        if (cb - 'A' < 26u)
            cb += 'a' - 'A';
        if (ca != cb || ca == 0)
            return (int)ca - (int)cb;
    }
}

static inline int key_cmp(const char *a, const char *b)
{
    return key_cmp_n(a, SIZE_MAX, b);
}

static void hash_sort(HASH *hash)
{
    std::stable_sort(hash->Items, hash->Items + hash->nItems,
                     [](const HASH_ITEM &a, const HASH_ITEM &b) { return key_cmp(a.key, b.key) < 0; });
    hash->sorted = 1;
    hash->keyset++;
    hash->ci_dups = 0;
    for (int i = 1; i < hash->nItems; i++)
        if (key_cmp(hash->Items[i - 1].key, hash->Items[i].key) == 0)
            hash->ci_dups = 1;
}

static inline bool names(HASH *hash, int h, const char *key, size_t klen)
{
    if (h < 0 || h >= hash->nItems)
        return false;
    const HASH_ITEM *item = &hash->Items[h];
    // keys equal but for case have the same length
    if ((size_t)item->keylen != klen)
        return false;
    if (hash->sorted)
        return !hash->ci_dups && (bytes_same(key, item->key, klen) || key_cmp_n(key, klen, item->key) == 0);
    return bytes_same(key, item->key, klen);
}

// The item that followed the last one found, if key names it: plugins store and
// read in the same order on every pass, so this is the common case. It is the only
// match the searches of hash_search could return (keys are unique, or unique but for case).
HOT static inline HASH_ITEM *lookup_next(HASH *hash, int chain, const char *key, size_t klen)
{
    int h = chain_expected(hash, chain);
    return names(hash, h, key, klen) ? chain_found(hash, chain, h) : nullptr;
}

// The first klen bytes of key, which hold no terminator.
HOT static HASH_ITEM *hash_search(HASH *hash, int chain, const char *key, size_t klen)
{
    if (hash->sorted) {
        int lo = 0, hi = hash->nItems - 1;
        while (lo <= hi) {
            int mid = lo + (hi - lo) / 2;
            int c = key_cmp_n(key, klen, hash->Items[mid].key);
            if (c == 0)
                return chain_found(hash, chain, mid);
            if (c < 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    }
    for (int i = 0; i < hash->nItems; i++) {
        const HASH_ITEM *item = &hash->Items[i];
        if ((size_t)item->keylen == klen && memcmp(key, item->key, klen) == 0)
            return chain_found(hash, chain, i);
    }
    return nullptr;
}

HOT static HASH_ITEM *hash_lookup(HASH *hash, const char *key, int do_sort)
{
    if (do_sort && !hash->sorted && hash->nItems > 0)
        hash_sort(hash);
    if (key == nullptr)
        return nullptr;
    size_t klen = strlen(key);
    HASH_ITEM *item = lookup_next(hash, CHAIN_READ, key, klen);
    return item != nullptr ? item : hash_search(hash, CHAIN_READ, key, klen);
}

// Items grow in powers of two (from 16) so that reading many new keys stays linear.
static int items_capacity(int n)
{
    int cap = 16;
    while (cap < n)
        cap *= 2;
    return cap;
}

static HASH_ITEM *item_append(HASH *hash, const char *key, size_t klen, int nslot)
{
    int n = hash->nItems;
    if (n == 0 || (n >= 16 && items_capacity(n) == n)) {
        HASH_ITEM *items = (HASH_ITEM *)realloc(hash->Items, sizeof(HASH_ITEM) * items_capacity(n + 1));
        if (items == nullptr)
            return nullptr;
        hash->Items = items;
    }
    HASH_SLOT *slots = (HASH_SLOT *)calloc(nslot, sizeof(HASH_SLOT));
    char *copy = klen < INT_MAX ? strndup(key, klen) : nullptr;
    if (slots == nullptr || copy == nullptr) {
        free(slots);
        free(copy);
        return nullptr;
    }
    HASH_ITEM *item = &hash->Items[n];
    item->key = copy;
    item->keylen = (int)klen;
    item->index = 0;
    item->nSlot = nslot;
    item->Slot = slots;
    item->next[CHAIN_READ] = item->next[CHAIN_STORE] = 0;
    item->rated = 0;
    hash->nItems = n + 1;
    hash->sorted = 0;
    hash->keyset++;
    hash->ci_dups = 0;
    return item;
}

// A new key, or one stored with fewer slots so far (hash_put, then hash_put_delta).
HOT static HASH_ITEM *item_prepare(HASH *hash, HASH_ITEM *item, const char *key, size_t klen, int nslot)
{
    if (item == nullptr) {
        item = item_append(hash, key, klen, nslot);
        if (item == nullptr)
            message(0, "hash: out of memory storing key '%.*s'", (int)klen, key);
        return item;
    }
    HASH_SLOT *slots = (HASH_SLOT *)calloc((size_t)nslot, sizeof(HASH_SLOT));
    if (slots == nullptr) {
        message(0, "hash: out of memory storing key '%s'", item->key);
        return nullptr;
    }
    // a short value lives in its slot and moves with it
    for (int i = 0; i < item->nSlot; i++) {
        slots[i] = item->Slot[i];
        if (item->Slot[i].value == item->Slot[i].small)
            slots[i].value = slots[i].small;
    }
    free(item->Slot);
    item->Slot = slots;
    item->nSlot = nslot;
    return item;
}

static bool slot_grow(HASH_SLOT *slot, const HASH_ITEM *item, size_t len)
{
    size_t size = ((len + 1) / 16) * 16 + 16;
    if (size > INT_MAX) {
        message(0, "hash: value of key '%s' too long", item->key);
        return false;
    }
    // the first buffer of a short value is the slot's own; a larger one replaces it
    // (the new value is copied in next, so nothing needs to move)
    char *buf;
    if (size <= sizeof(slot->small) && slot->value == nullptr)
        buf = slot->small;
    else if (slot->value == slot->small)
        buf = (char *)malloc(size);
    else
        buf = (char *)realloc(slot->value, size);
    if (buf == nullptr) {
        message(0, "hash: out of memory storing key '%s'", item->key);
        return false;
    }
    slot->value = buf;
    slot->size = (int)size;
    return true;
}

// The ring a store of NSLOT slots needs; 0 stands for hash_put_rate_n's: the history
// only once a reader has asked for a rate.
template <int NSLOT>
static inline int ring_for(const HASH_ITEM *item)
{
    return NSLOT ? NSLOT : (item != nullptr && item->rated ? HASH_SLOTS : 1);
}

// Not inlined: a new key, a wider ring, or a key that is not the one expected next.
template <int NSLOT>
HOT static HASH_ITEM *item_find_or_add(HASH *hash, const char *key, size_t klen)
{
    // a terminator inside the given bytes ends the key, as it ends a key given as text
    klen = strnlen(key, klen);
    HASH_ITEM *item = hash_search(hash, CHAIN_STORE, key, klen);
    int nslot = ring_for<NSLOT>(item);
    if (item == nullptr || item->nSlot < nslot)
        item = item_prepare(hash, item, key, klen, nslot);
    return item;
}

// Copies the value into the item's newest slot and stamps it, growing the buffer if needed.
HOT static void slot_write(HASH *hash, HASH_ITEM *item, const char *value, size_t vlen, const struct timeval *stamp)
{
    HASH_SLOT *slot = &item->Slot[item->index];
    if (vlen + 1 > (size_t)slot->size && !slot_grow(slot, item, vlen))
        return;
    bytes_copy(slot->value, value, vlen);
    slot->value[vlen] = '\0';
    if (stamp != nullptr)
        hash->timestamp = *stamp;
    else
        clock_now(&hash->timestamp);
    slot->timestamp = hash->timestamp;
}

// A store in full: the lookup of the key as the table's rules have it, a new item or a
// wider ring if needed, the buffer grown if needed, the clock read if no time is given.
template <int NSLOT>
HOT static __attribute__((noinline)) void store_slow(HASH *hash, const char *key, size_t klen, const char *value,
                                                     size_t vlen, const struct timeval *stamp)
{
    HASH_ITEM *item = lookup_next(hash, CHAIN_STORE, key, klen);
    if (item == nullptr || item->nSlot < ring_for<NSLOT>(item))
        item = item_find_or_add<NSLOT>(hash, key, klen);
    if (item == nullptr)
        return;
    if (item->nSlot > 1) {
        if (--item->index < 0)
            item->index = item->nSlot - 1;
    }
    slot_write(hash, item, value, vlen, stamp);
}

// Inline in every caller: a store is done some two hundred times per screen update.
// The common case calls nothing: the item expected next under exactly this key (which the
// lookup would find too), its ring as wide as asked, room for the value, a given time.
// Anything else goes the full way.
template <int NSLOT>
static inline __attribute__((always_inline)) void hash_store(HASH *hash, const char *key, size_t klen,
                                                             const char *value, size_t vlen,
                                                             const struct timeval *stamp)
{
    unsigned int n = (unsigned int)hash->nItems;
    // no guess is -1, beyond every item; ci_dups is only ever set in a sorted table
    unsigned int h = (unsigned int)chain_expected(hash, CHAIN_STORE);
    if (__builtin_expect((h >= n) | (stamp == nullptr) | (hash->ci_dups != 0), 0))
        return store_slow<NSLOT>(hash, key, klen, value, vlen, stamp);
    HASH_ITEM *item = &hash->Items[h];
    if (__builtin_expect((size_t)item->keylen != klen || item->nSlot < ring_for<NSLOT>(item) ||
                             !bytes_same(key, item->key, klen),
                         0))
        return store_slow<NSLOT>(hash, key, klen, value, vlen, stamp);
    int index = item->index;
    if (item->nSlot > 1 && --index < 0)
        index = item->nSlot - 1;
    HASH_SLOT *slot = &item->Slot[index];
    hash->last[CHAIN_STORE] = (int)h;  // the link to it is in place: it was the guess
    item->index = index;
    if (__builtin_expect(vlen > 16 || vlen + 1 > (size_t)slot->size, 0))
        return slot_write(hash, item, value, vlen, stamp);
    bytes_copy(slot->value, value, vlen);
    slot->value[vlen] = '\0';
    hash->timestamp = *stamp;
    slot->timestamp = *stamp;
}

static inline __attribute__((always_inline)) void hash_store_text(HASH *hash, const char *key, const char *value,
                                                                  int nslot)
{
    if (hash == nullptr || key == nullptr)
        return;
    if (value == nullptr)
        value = "";
    if (nslot == 1)
        hash_store<1>(hash, key, strlen(key), value, strlen(value), nullptr);
    else
        hash_store<HASH_SLOTS>(hash, key, strlen(key), value, strlen(value), nullptr);
}

// Column number of a name, -1 when the name is null, empty or not mapped.
HOT static int hash_column(HASH *hash, const char *column)
{
    if (column == nullptr || *column == '\0')
        return -1;
    int lo = 0, hi = hash->nColumns - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = key_cmp(column, hash->Columns[mid].key);
        if (c == 0)
            return hash->Columns[mid].val;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// Field number of value (the whole value for a number below 0).
static const char *field_of(HASH *hash, const char *value, int number)
{
    if (number < 0)
        return value;

    // strspn and strcspn of the delimiter, without building their table for every field
    const bool *delim = hash->delimiter ? hash->delimits : default_delimits.map;
    const char *p = value;
    for (int n = 0;; n++) {
        while (delim[(unsigned char)*p])
            p++;
        const char *e = p;
        while (*e != '\0' && !delim[(unsigned char)*e])
            e++;
        size_t len = (size_t)(e - p);
        if (n == number) {
            if (len > sizeof(FieldBuffer) - 1)
                len = sizeof(FieldBuffer) - 1;
            memcpy(FieldBuffer, p, len);
            FieldBuffer[len] = '\0';
            return FieldBuffer;
        }
        if (len == 0)
            break;
        p += len;
    }
    FieldBuffer[0] = '\0';
    return FieldBuffer;
}

static const char *hash_field(HASH *hash, const char *value, const char *column)
{
    return field_of(hash, value, hash_column(hash, column));
}

static double slot_number(HASH *hash, HASH_SLOT *slot, int number)
{
    return number_read(field_of(hash, slot->value ? slot->value : "", number));
}

HOT static double item_delta(HASH *hash, HASH_ITEM *item, const char *column, int delay)
{
    HASH_SLOT *newest = &item->Slot[item->index];
    if (delay == 0)
        return slot_number(hash, newest, hash_column(hash, column));
    item->rated = 1;

    long long limit_us = (long long)newest->timestamp.tv_sec * 1000000 + newest->timestamp.tv_usec - (long long)delay * 1000;
    struct timeval limit;
    limit.tv_sec = (time_t)(limit_us / 1000000);
    limit.tv_usec = (suseconds_t)(limit_us % 1000000);
    if (limit.tv_usec < 0) {
        limit.tv_sec -= 1;
        limit.tv_usec += 1000000;
    }

    HASH_SLOT *older = newest;
    if (item->nSlot > 1) {
        HASH_SLOT *prev = nullptr;
        older = nullptr;
        for (int k = 1; k < item->nSlot; k++) {
            HASH_SLOT *slot = &item->Slot[(item->index + k) % item->nSlot];
            if (slot->timestamp.tv_sec == 0) {
                if (k == 1)
                    return 0.0;
                older = prev;
                break;
            }
            if (timercmp(&slot->timestamp, &limit, <)) {
                older = slot;
                break;
            }
            prev = slot;
        }
        if (older == nullptr)
            older = prev;
    }

    int number = hash_column(hash, column);
    double a = slot_number(hash, newest, number);
    double b = slot_number(hash, older, number);
    double t = (double)(newest->timestamp.tv_sec - older->timestamp.tv_sec) +
               (double)(newest->timestamp.tv_usec - older->timestamp.tv_usec) / 1000000.0;
    if (t <= 0)
        return 0.0;
    if (a - b < 0)
        return 0.0;
    return (a - b) / t;
}

static void pattern_free(HASH_PATTERN *pattern)
{
    regfree(&pattern->compiled);
    free(pattern->text);
    free(pattern->Match);
    memset(pattern, 0, sizeof(*pattern));
}

// The compiled form of a pattern, compiled on its first use and kept; null (reported) for a
// bad one, which is compiled and reported again on every use, as it would be without keeping.
// When there is no memory to keep it, it is compiled into *scratch for this call alone.
static HASH_PATTERN *pattern_get(HASH *hash, const char *text, HASH_PATTERN *scratch)
{
    for (int i = 0; i < hash->nPatterns; i++)
        if (strcmp(hash->Patterns[i].text, text) == 0)
            return &hash->Patterns[i];

    regex_t compiled;
    int err = regcomp(&compiled, text, REG_ICASE | REG_NOSUB);
    if (err != 0) {
        char buffer[32];
        regerror(err, &compiled, buffer, sizeof(buffer));
        message(0, "error in regular expression: %s", buffer);
        return nullptr;
    }
    if (hash->Patterns == nullptr)
        hash->Patterns = (HASH_PATTERN *)calloc(HASH_PATTERNS, sizeof(HASH_PATTERN));
    char *copy = hash->Patterns != nullptr ? strdup(text) : nullptr;
    if (copy == nullptr) {
        scratch->compiled = compiled;
        return scratch;
    }
    HASH_PATTERN *pattern;
    if (hash->nPatterns < HASH_PATTERNS) {
        pattern = &hash->Patterns[hash->nPatterns++];
    } else {
        pattern = &hash->Patterns[hash->nextPattern];
        hash->nextPattern = (hash->nextPattern + 1) % HASH_PATTERNS;
        pattern_free(pattern);
    }
    pattern->text = copy;
    pattern->compiled = compiled;
    return pattern;
}

// Lists the items whose keys match, for the key set the table has now; false when there
// is no memory for the list.
static bool pattern_match(HASH *hash, HASH_PATTERN *pattern)
{
    pattern->keyset = 0;
    pattern->nMatch = 0;
    int *match = (int *)realloc(pattern->Match, sizeof(int) * (size_t)(hash->nItems > 0 ? hash->nItems : 1));
    if (match == nullptr)
        return false;
    pattern->Match = match;
    for (int i = 0; i < hash->nItems; i++)
        if (regexec(&pattern->compiled, hash->Items[i].key, 0, nullptr, 0) == 0)
            match[pattern->nMatch++] = i;
    pattern->keyset = hash->keyset;
    return true;
}

void hash_create(HASH *hash)
{
    memset(hash, 0, sizeof(*hash));
    hash->keyset = 1;
    hash->delimiter = strdup(default_delimiter);
    fill_delimits(hash->delimits, default_delimiter);
}

void hash_destroy(HASH *hash)
{
    if (hash == nullptr)
        return;
    for (int i = 0; i < hash->nItems; i++) {
        HASH_ITEM *item = &hash->Items[i];
        for (int s = 0; s < item->nSlot; s++)
            if (item->Slot[s].value != item->Slot[s].small)
                free(item->Slot[s].value);
        free(item->Slot);
        free(item->key);
    }
    free(hash->Items);
    for (int i = 0; i < hash->nColumns; i++)
        free(hash->Columns[i].key);
    free(hash->Columns);
    free(hash->delimiter);
    for (int i = 0; i < hash->nPatterns; i++)
        pattern_free(&hash->Patterns[i]);
    free(hash->Patterns);
    memset(hash, 0, sizeof(*hash));
}

void hash_set_delimiter(HASH *hash, const char *delimiter)
{
    if (hash == nullptr || delimiter == nullptr)
        return;
    char *copy = strdup(delimiter);
    if (copy == nullptr)
        return;
    free(hash->delimiter);
    hash->delimiter = copy;
    fill_delimits(hash->delimits, copy);
}

void hash_set_column(HASH *hash, int number, const char *column)
{
    if (hash == nullptr || column == nullptr)
        return;
    HASH_COLUMN *cols = (HASH_COLUMN *)realloc(hash->Columns, sizeof(HASH_COLUMN) * (hash->nColumns + 1));
    if (cols == nullptr)
        return;
    hash->Columns = cols;
    char *copy = strdup(column);
    if (copy == nullptr)
        return;
    // Insert after every entry of the same name, which keeps the map sorted.
    int pos = hash->nColumns;
    while (pos > 0 && key_cmp(cols[pos - 1].key, copy) > 0) {
        cols[pos] = cols[pos - 1];
        pos--;
    }
    cols[pos].key = copy;
    cols[pos].val = number;
    hash->nColumns++;
}

void hash_put(HASH *hash, const char *key, const char *value)
{
    hash_store_text(hash, key, value, 1);
}

void hash_put_delta(HASH *hash, const char *key, const char *value)
{
    hash_store_text(hash, key, value, HASH_SLOTS);
}

void hash_put_n(HASH *hash, const char *key, size_t klen, const char *value, size_t vlen,
                const struct timeval *stamp)
{
    if (hash == nullptr || key == nullptr || value == nullptr)
        return;
    hash_store<1>(hash, key, klen, value, vlen, stamp);
}

void hash_put_delta_n(HASH *hash, const char *key, size_t klen, const char *value, size_t vlen,
                      const struct timeval *stamp)
{
    if (hash == nullptr || key == nullptr || value == nullptr)
        return;
    hash_store<HASH_SLOTS>(hash, key, klen, value, vlen, stamp);
}

HOT void hash_put_rate_n(HASH *hash, const char *key, size_t klen, const char *value, size_t vlen,
                         const struct timeval *stamp)
{
    if (hash == nullptr || key == nullptr || value == nullptr)
        return;
    hash_store<0>(hash, key, klen, value, vlen, stamp);
}

HOT int hash_age(HASH *hash, const char *key)
{
    struct timeval stamp;
    if (key != nullptr) {
        HASH_ITEM *item = hash_lookup(hash, key, 1);
        if (item == nullptr)
            return -1;
        stamp = item->Slot[item->index].timestamp;
    } else {
        stamp = hash->timestamp;
    }
    // Never stored into: as old as it gets, so a plugin always reads its source.
    if (stamp.tv_sec == 0 && stamp.tv_usec == 0)
        return INT_MAX;

    struct timeval now;
    clock_now(&now);
    long long age = ((long long)now.tv_sec - stamp.tv_sec) * 1000 + ((long long)now.tv_usec - stamp.tv_usec) / 1000;
    if (age > INT_MAX)
        return INT_MAX;
    if (age < INT_MIN)
        return INT_MIN;
    return (int)age;
}

HOT const char *hash_get(HASH *hash, const char *key, const char *column)
{
    HASH_ITEM *item = hash_lookup(hash, key, 1);
    if (item == nullptr)
        return nullptr;
    const char *value = item->Slot[item->index].value;
    return hash_field(hash, value ? value : "", column);
}

double hash_get_delta(HASH *hash, const char *key, const char *column, int delay)
{
    HASH_ITEM *item = hash_lookup(hash, key, 1);
    if (item == nullptr)
        return 0.0;
    return item_delta(hash, item, column, delay);
}

HOT double hash_get_regex(HASH *hash, const char *key, const char *column, int delay)
{
    if (key == nullptr)
        return 0.0;
    HASH_PATTERN scratch;
    memset(&scratch, 0, sizeof(scratch));
    HASH_PATTERN *pattern = pattern_get(hash, key, &scratch);
    if (pattern == nullptr)
        return 0.0;

    if (!hash->sorted && hash->nItems > 0)
        hash_sort(hash);

    // the keys matched as long as no key came or moved
    double sum = 0.0;
    if ((pattern->keyset != 0 && pattern->keyset == hash->keyset) || pattern_match(hash, pattern)) {
        for (int m = 0; m < pattern->nMatch; m++)
            sum += item_delta(hash, &hash->Items[pattern->Match[m]], column, delay);
    } else {
        for (int i = 0; i < hash->nItems; i++)
            if (regexec(&pattern->compiled, hash->Items[i].key, 0, nullptr, 0) == 0)
                sum += item_delta(hash, &hash->Items[i], column, delay);
    }
    if (pattern == &scratch)
        pattern_free(&scratch);
    return sum;
}
