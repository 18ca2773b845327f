#include "hash/chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The remembered order changes between passes (a key appears, the order turns round, a key
// is asked for that differs only in case): every answer is the one a full search gives.
TEST(Chain, GuessesNeverChangeAnAnswer)
{
    HASH table;
    hash_create(&table);
    struct timeval stamp = {10, 0};
    const std::vector<const char *> first = {"cpu.user", "cpu.nice", "cpu.system"};
    const std::vector<const char *> second = {"cpu.system", "cpu.idle", "cpu.nice", "cpu.user"};
    for (int pass = 0; pass < 4; pass++) {
        const std::vector<const char *> &order = pass >= 2 ? second : first;
        for (const char *key : order) {
            std::string value = std::string(key) + "=" + std::to_string(pass);
            hash_put_n(&table, key, strlen(key), value.c_str(), value.size(), &stamp);
        }
        for (const char *key : order) {
            const char *got = hash_get(&table, key, nullptr);
            ASSERT_NE(got, nullptr) << key;
            EXPECT_EQ(std::string(got), std::string(key) + "=" + std::to_string(pass)) << key;
            EXPECT_EQ(hash_get(&table, key, nullptr), got);
        }
        EXPECT_GE(chain_expected(&table, CHAIN_READ), 0);
        chain_forget(&table);
        EXPECT_EQ(chain_expected(&table, CHAIN_READ), -1);
        EXPECT_STREQ(hash_get(&table, "CPU.USER", nullptr), ("cpu.user=" + std::to_string(pass)).c_str());
    }
    hash_destroy(&table);
}

}  // namespace
