/*
 * Checks diskstats(), which takes a device pattern, a column name and a delay, and adds up that
 * column over the devices that match. With delay 0 the result is the raw counter sum; with 1000 it
 * is the change per second between two readings. The tests write the table themselves or compare
 * with the first line of a recorded one.
 */
#include "plugins/plugin_diskstats.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct DiskStats : PluginTest<plugin_init_diskstats, plugin_exit_diskstats> {};

// A whole-disk line: read_sectors (field 5) and write_sectors (field 9) as given.
std::string disk(const std::string &name, int minor, long rs, long ws)
{
    // Counting from 0, the name is word 2, so read_sectors is word 5 and write_sectors word 9, as
    // the plugin numbers its columns.
    std::ostringstream out;
    out << "   8       " << minor << " " << name << " 100 0 " << rs << " 50 200 0 " << ws << " 60 0 70 110\n";
    return out.str();
}

TEST(DiskStatsHost, ReadsThisMachinesCapture)
{
    sysroot_set(VELMORA_FIXTURES "/proc/host");
    plugin_init_diskstats();
    std::string text = read_file(VELMORA_FIXTURES "/proc/host/proc/diskstats");
    std::istringstream in(text);
    double major, minor;
    std::string name;
    in >> major >> minor >> name;
    EXPECT_EQ(eval_number("diskstats('^" + name + "$', 'major', 0)"), major);
    EXPECT_EQ(eval_number("diskstats('^" + name + "$', 'minor', 0)"), minor);
    plugin_exit_diskstats();
    sysroot_set(nullptr);
}

TEST_F(DiskStats, AnchorsSelectOneDevice)
{
    // old-style partition lines have four counters only: reads, read sectors, writes, write sectors
    root.write("/proc/diskstats", disk("sda", 0, 1000, 2000) + "   8    1 sda1 10 300 20 400\n" +
                                      "   8    2 sda2 11 500 21 600\n" + disk("sdb", 16, 7, 8));
    // Without anchors 'sda' also matches sda1 and sda2. Reads add up to 100 + 10 + 11 = 121, and
    // read_sectors to 1000 + 20 + 21 = 1041. A column that a short line does not reach adds
    // nothing.
    struct Case {
        const char *expr;
        double value;
    } cases[] = {
        {"diskstats('^sda$', 'read_sectors', 0)", 1000},
        {"diskstats('sda', 'read_sectors', 0)", 1041},  // the short lines hold other counters there
        {"diskstats('sda', 'reads', 0)", 121},
        {"diskstats('sda', 'read_merges', 0)", 800},
        {"diskstats('SDB', 'WRITE_SECTORS', 0)", 8},
        {"diskstats('.', 'time_in_queue', 0)", 220},
        {"diskstats('^sda$', 'whole', 0)", 8},  // no such column: the leading major number
        {"diskstats('^sdc$', 'reads', 0)", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_number(c.expr), c.value) << c.expr;
}

TEST_F(DiskStats, RatesPerSecond)
{
    root.write("/proc/diskstats", disk("sda", 0, 1000, 0) + disk("sda1", 1, 100, 0));
    // A rate needs an earlier reading to compare with, so the first one is 0.
    EXPECT_EQ(eval_number("diskstats('^sda$', 'read_sectors', 1000)"), 0);
    clock.advance(4000);
    root.write("/proc/diskstats", disk("sda", 0, 9000, 0) + disk("sda1", 1, 500, 0));
    // sda grew by 8000 in 4 seconds, 2000 per second; the pattern without anchors adds sda1's 400
    // / 4 = 100.
    EXPECT_DOUBLE_EQ(eval_number("diskstats('^sda$', 'read_sectors', 1000)"), 2000);
    EXPECT_DOUBLE_EQ(eval_number("diskstats('sda', 'read_sectors', 1000)"), 2100);
}

TEST_F(DiskStats, OddLinesAndMissingFile)
{
    MessageCapture messages;
    EXPECT_EQ(eval_text("diskstats('sda', 'reads', 0)"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"fopen(/proc/diskstats) failed: No such file or directory"}));
    std::string longname(70, 'd');
    root.write("/proc/diskstats", "1 2\n8 0 " + longname + " 5 0 0 0\n8 1 short 6\n");
    // Names are cut to 63 characters, so the pattern has to ask for the shortened name.
    EXPECT_EQ(eval_number("diskstats('^" + longname.substr(0, 63) + "$', 'reads', 0)"), 5);
    EXPECT_EQ(eval_number("diskstats('^short$', 'reads', 0)"), 6);
    EXPECT_EQ(eval_number("diskstats('^$', 'major', 0)"), 1) << "a line of two words has the empty key";
}

}  // namespace
