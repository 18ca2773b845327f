/*
 * Checks the dvb() function without a tuner: once with no device, once with a plain file that
 * opens but refuses the frontend requests, and once with readings handed in through dvb_store().
 * One reading fetches all four values together and serves them until it is more than 1000 ms old.
 */
#include "plugins/plugin_dvb.h"

#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Dvb : PluginTest<plugin_init_dvb, plugin_exit_dvb> {};

TEST_F(Dvb, NoAdapter)
{
    // This test expects the open to fail, which it would not do on a machine with a real adapter.
    if (access("/dev/dvb/adapter0/frontend0", F_OK) == 0)
        GTEST_SKIP() << "this host has a DVB adapter";
    MessageCapture messages;
    EXPECT_EQ(eval_text("dvb('snr')"), "");
    EXPECT_EQ(eval_text("dvb('snr')"), "");
    const std::string text = "open(/dev/dvb/adapter0/frontend0) failed: No such file or directory";
    // Two equal messages at the same clock time: a failed open is not cached, so each evaluation
    // tries again.
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{text, text}));
}

TEST_F(Dvb, FailedRequestsReadZeroAndTheDeviceIsOpenedOncePerSecond)
{
    SysrootDir root;
    // a plain file opens but answers no frontend request
    root.write("/dev/dvb/adapter0/frontend0", "");
    MessageCapture messages;
    // Asking for one value sends all four requests, hence the four messages. A refused request
    // leaves its value at zero instead of making the result empty.
    EXPECT_EQ(eval_text("dvb('signal_strength')"), "0.000000");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "ioctl(FE_READ_SIGNAL_STRENGTH) failed: Inappropriate ioctl for device",
                                    "ioctl(FE_READ_SNR) failed: Inappropriate ioctl for device",
                                    "ioctl(FE_READ_BER) failed: Inappropriate ioctl for device",
                                    "ioctl(FE_READ_UNCORRECTED_BLOCKS) failed: Inappropriate ioctl for device"}));
    ASSERT_EQ(unlink((root.path() + "/dev/dvb/adapter0/frontend0").c_str()), 0);
    messages.clear();
    // The device file is gone, but at 1000 ms the stored zeros are still served and nothing is
    // opened; the next millisecond brings the open error.
    clock.advance(1000);
    EXPECT_EQ(eval_text("dvb('snr')"), "0.000000");
    EXPECT_EQ(eval_text("dvb('ber')"), "0");
    EXPECT_EQ(eval_text("dvb('uncorrected_blocks')"), "0");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
    clock.advance(1);
    EXPECT_EQ(eval_text("dvb('snr')"), "");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{
                                    "open(/dev/dvb/adapter0/frontend0) failed: No such file or directory"});
}

TEST_F(Dvb, Values)
{
    // Strength and snr are shown as fractions of 65535, so 32768 gives 0.500008. The two counters
    // must print as unsigned: 4294967295 and not -1.
    struct Case {
        uint16_t strength, snr;
        uint32_t ber, blocks;
        const char *strength_text, *snr_text, *ber_text, *blocks_text;
    } cases[] = {
        {65535, 32768, 12, 3, "1.000000", "0.500008", "12", "3"},
        {0, 65535, 4294967295u, 4294967295u, "0.000000", "1.000000", "4294967295", "4294967295"},
    };
    for (const Case &c : cases) {
        dvb_store(c.strength, c.snr, c.ber, c.blocks);
        clock.advance(1);
        EXPECT_EQ(eval_text("dvb('signal_strength')"), c.strength_text);
        EXPECT_EQ(eval_text("dvb('snr')"), c.snr_text);
        EXPECT_EQ(eval_text("dvb('ber')"), c.ber_text);
        EXPECT_EQ(eval_text("dvb('uncorrected_blocks')"), c.blocks_text);
        EXPECT_EQ(eval_text("dvb('status')"), "");
    }
}

}  // namespace
