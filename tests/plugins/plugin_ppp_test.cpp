/*
 * Checks ppp(), which reports received and sent bytes of a PPP unit as a rate or as a counter.
 * Instead of needing a real link, store() fills a kernel statistics record and hands it to
 * ppp_store(), while the fixture's clock sets the time between samples.
 */
#include "plugins/plugin_ppp.h"

#include <cstring>
#include <string>
#include <vector>

#include <net/if_ppp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Ppp : PluginTest<plugin_init_ppp, plugin_exit_ppp> {
    static void store(int unit, unsigned rx, unsigned tx)
    {
        struct ppp_stats stats;
        memset(&stats, 0, sizeof(stats));
        stats.p.ppp_ibytes = rx;
        stats.p.ppp_obytes = tx;
        ppp_store(unit, &stats);
    }
};

TEST_F(Ppp, NoPppUnitReadsZero)
{
    // A real ppp0 could have traffic, and the zeros expected below would no longer hold.
    if (access("/sys/class/net/ppp0", F_OK) == 0)
        GTEST_SKIP() << "this host has a ppp0";
    MessageCapture messages;
    EXPECT_EQ(eval_expr("ppp('Rx:0', 500)").type, R_NUMBER);
    EXPECT_EQ(eval_number("ppp('Rx:0', 500)"), 0);
    clock.advance(11);
    EXPECT_EQ(eval_number("ppp('Tx:7', 0)"), 0);
    EXPECT_EQ(eval_number("ppp('Rx:9', 500)"), 0);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

TEST_F(Ppp, RatesFromStatisticsRecords)
{
    store(0, 1000, 500);
    // A null record stands for a unit without statistics, which then reads 0 without a message.
    ppp_store(1, nullptr);
    clock.advance(1000);
    // past 2^31 the counter must stay positive
    store(0, 3000, 2147484647u);
    ppp_store(1, nullptr);
    clock.advance(5);
    MessageCapture messages;
    // Samples 1000 ms apart give 3000 - 1000 = 2000 per second; the extra 5 ms do not enter the
    // rate. Tx likewise gives 2147484647 - 500.
    EXPECT_EQ(eval_number("ppp('Rx:0', 500)"), 2000);
    EXPECT_EQ(eval_number("ppp('Tx:0', 500)"), 2147484147.0);
    EXPECT_EQ(eval_number("ppp('Rx:1', 500)"), 0);
    EXPECT_EQ(eval_number("ppp('Tx:0', 0)"), 2147484647.0) << "delay 0: the counter itself";
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

}  // namespace
