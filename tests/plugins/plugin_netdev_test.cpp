/*
 * Checks netdev(), which sums a column over the interfaces matching a pattern, and netdev::fast(),
 * which takes one interface by name. Tests build a /proc/net/dev text from the shared header and
 * line(), write it with dev(), and evaluate expressions on it. A delay of 0 asks for the counter
 * itself; any other delay used here asks for a rate, which needs two samples, so those tests
 * rewrite the file and advance the clock between calls.
 */
#include "plugins/plugin_netdev.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

// The second header line names the columns, and the bars split it into the receive and transmit
// groups that become the Rx_ and Tx_ prefixes.
const char *const header = "Inter-|   Receive                                                |  Transmit\n"
                           " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
                           "drop fifo colls carrier compressed\n";

// One /proc/net/dev line: rx bytes in column 1, tx bytes in column 9, packets beside them.
std::string line(const std::string &name, long rx, long tx, bool space = true)
{
    std::ostringstream out;
    // Packets are a hundredth of the bytes, so tx 2000 gives 20 packets. Without the space the
    // first number touches the colon, as in "eth9:5".
    out << "  " << name << ":" << (space ? " " : "") << rx << " " << rx / 100 << " 0 0 0 0 0 0 " << tx << " "
        << tx / 100 << " 0 0 0 0 0 0\n";
    return out.str();
}

struct NetDev : PluginTest<plugin_init_netdev, plugin_exit_netdev> {
    void dev(const std::string &lines) { root.write("/proc/net/dev", header + lines); }
};

TEST(NetDevHost, ReadsThisMachinesCapture)
{
    sysroot_set(VELMORA_FIXTURES "/proc/host");
    plugin_init_netdev();
    std::string text = read_file(VELMORA_FIXTURES "/proc/host/proc/net/dev");
    size_t at = text.find("lo:");
    ASSERT_NE(at, std::string::npos);
    // The 3 skips "lo:", leaving the stream at the received bytes, followed by the received
    // packets.
    std::istringstream in(text.substr(at + 3));
    double rx, rxp;
    in >> rx >> rxp;
    EXPECT_EQ(eval_number("netdev('^lo$', 'Rx_bytes', 0)"), rx);
    EXPECT_EQ(eval_number("netdev::fast('lo', 'Rx_packets', 0)"), rxp);
    plugin_exit_netdev();
    sysroot_set(nullptr);
}

TEST_F(NetDev, ColumnsComeFromTheHeader)
{
    // eth9 has no space after its colon and must still parse. Names and columns match in any case,
    // and an unknown interface or column reads 0.
    dev(line("eth0", 1000, 2000) + line("eth9", 5, 6, false));
    struct Case {
        const char *expr;
        double value;
    } cases[] = {
        {"netdev::fast('eth0', 'Rx_bytes', 0)", 1000},
        {"netdev::fast('eth0', 'Tx_bytes', 0)", 2000},
        {"netdev::fast('ETH0', 'rx_bytes', 0)", 1000},
        {"netdev::fast('eth0', 'tx_packets', 0)", 20},
        {"netdev::fast('eth0', 'Rx_multicast', 0)", 0},
        {"netdev::fast('eth9', 'Rx_bytes', 0)", 5},
        {"netdev::fast('eth9', 'Tx_bytes', 0)", 6},
        {"netdev::fast('eth0', 'Rx_face', 0)", 0},
        {"netdev::fast('eth0', 'no_such', 0)", 0},
        {"netdev::fast('eth1', 'Rx_bytes', 0)", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_number(c.expr), c.value) << c.expr;
}

TEST_F(NetDev, PatternsSumInterfaces)
{
    dev(line("lo", 1, 1) + line("eth0", 1000, 10) + line("eth1", 200, 20) + line("veth0", 30, 30) +
        line("wlan0", 4, 4));
    // An unanchored 'eth' also matches inside veth0: 1000 + 200 + 30 = 1230. With '^eth' the 30
    // drops out.
    EXPECT_EQ(eval_number("netdev('eth', 'Rx_bytes', 0)"), 1230);
    EXPECT_EQ(eval_number("netdev('^eth', 'Rx_bytes', 0)"), 1200);
    EXPECT_EQ(eval_number("netdev('^eth0$', 'Rx_bytes', 0)"), 1000);
    EXPECT_EQ(eval_number("netdev('ETH1', 'Tx_bytes', 0)"), 20);
    EXPECT_EQ(eval_number("netdev('nothing', 'Tx_bytes', 0)"), 0);
    MessageCapture messages;
    // An invalid pattern yields 0 and exactly one message; the text after the prefix is left
    // unchecked because it comes from the regex library.
    EXPECT_EQ(eval_number("netdev('[', 'Tx_bytes', 0)"), 0);
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0].rfind("error in regular expression: ", 0), 0u);
}

TEST_F(NetDev, RatesOverTheWindow)
{
    dev(line("eth0", 1000, 0) + line("eth1", 0, 0));
    // the first pass of a layout asks every rate it shows: one sample, no rate yet
    EXPECT_EQ(eval_number("netdev('eth0', 'Rx_bytes', 1000)"), 0) << "one sample: no rate";
    EXPECT_EQ(eval_number("netdev('eth', 'Rx_bytes', 1000)"), 0);
    clock.advance(2000);
    // Over 2 s eth0 grows by 2000 and eth1 by 500, giving 1000 and 250 per second, so the pattern
    // 'eth' sums to 1250.
    dev(line("eth0", 3000, 0) + line("eth1", 500, 0));
    EXPECT_DOUBLE_EQ(eval_number("netdev('eth0', 'Rx_bytes', 1000)"), 1000);
    EXPECT_DOUBLE_EQ(eval_number("netdev::fast('eth0', 'Rx_bytes', 1000)"), 1000);
    EXPECT_DOUBLE_EQ(eval_number("netdev('eth', 'Rx_bytes', 1000)"), 1250);
    clock.advance(5);
    dev(line("eth0", 9000, 0) + line("eth1", 500, 0));
    EXPECT_DOUBLE_EQ(eval_number("netdev('eth0', 'Rx_bytes', 1000)"), 1000) << "5 ms: cached";
}

TEST_F(NetDev, LongNamesAreCutAt15AndColumnsStay)
{
    // The 20-letter name is stored as its first 15 letters, and the lookup has to use that
    // shortened form.
    dev(line("abcdefghijklmnopqrst", 42, 0));
    EXPECT_EQ(eval_number("netdev::fast('abcdefghijklmno', 'Rx_bytes', 0)"), 42);
    // a later header naming other columns changes nothing
    clock.advance(20);
    // Column positions stay as the first header set them: Tx_bytes is still found and Tx_c is not.
    root.write("/proc/net/dev", "x\n zz |a b|c\n" + line("eth0", 7, 8));
    EXPECT_EQ(eval_number("netdev::fast('eth0', 'Tx_bytes', 0)"), 8);
    EXPECT_EQ(eval_number("netdev::fast('eth0', 'Tx_c', 0)"), 0);
}

TEST_F(NetDev, MissingFile)
{
    MessageCapture messages;
    // A missing file gives an empty string rather than the number 0, so it differs from an unknown
    // interface. Each of the two calls reports the failure.
    EvalResult r = eval_expr("netdev('eth0', 'Rx_bytes', 500)");
    EXPECT_EQ(r.type, R_STRING);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(eval_text("netdev::fast('eth0', 'Rx_bytes', 500)"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"fopen(/proc/net/dev) failed: No such file or directory",
                                                          "fopen(/proc/net/dev) failed: No such file or directory"}));
}

}  // namespace
