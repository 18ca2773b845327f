#include "hash/chain.h"

void chain_forget(HASH *hash)
{
    hash->last[CHAIN_READ] = -1;
    hash->last[CHAIN_STORE] = -1;
    // the kept matches of patterns are remembered lookups too
    for (int i = 0; i < hash->nPatterns; i++)
        hash->Patterns[i].keyset = 0;
}
