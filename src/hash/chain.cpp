#include "hash/chain.h"

void chain_forget(HASH *hash)
{
    hash->last[CHAIN_READ] = -1;
    hash->last[CHAIN_STORE] = -1;
}
