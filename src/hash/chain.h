// The order in which a sample table's items are asked for: each item remembers, per chain
// (readers and stores), which item was asked for after it last time. Plugins store and read
// in the same order on every pass, so the remembered item is nearly always the one wanted
// and a lookup costs one key comparison. chain_forget makes the next lookup search in full,
// which is what a table without chains does (the differential fuzz target compares the two).
#pragma once
#include "hash/hash.h"

/// The item expected after the last one found on this chain, or -1 when there is no guess.
/// May be out of range (a link to an item since gone): the caller checks it.
inline int chain_expected(const HASH *hash, int chain)
{
    // one comparison: no guess (-1) lies beyond every item too
    unsigned int last = (unsigned int)hash->last[chain];
    if (last >= (unsigned int)hash->nItems)
        return -1;
    return hash->Items[last].next[chain];
}

/// Records item i as found: the link from the one found before it, and the next guess.
inline HASH_ITEM *chain_found(HASH *hash, int chain, int i)
{
    int last = hash->last[chain];
    if (last >= 0 && last < hash->nItems)
        hash->Items[last].next[chain] = i;
    hash->last[chain] = i;
    return &hash->Items[i];
}

/// No guess for the next lookup on either chain: it searches; patterns match their keys afresh.
void chain_forget(HASH *hash);
