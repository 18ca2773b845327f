/*
 * Checks meminfo(), which looks up a named size from /proc/meminfo, against a stored capture and
 * against small files written under a temporary root. The fixture's clock is moved by hand to find
 * where the cached contents expire.
 */
#include "plugins/plugin_meminfo.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct MemInfo : PluginTest<plugin_init_meminfo, plugin_exit_meminfo> {};

TEST(MemInfoHost, ReadsThisMachinesCapture)
{
    sysroot_set(VELMORA_FIXTURES "/proc/host");
    plugin_init_meminfo();
    std::string text = read_file(VELMORA_FIXTURES "/proc/host/proc/meminfo");
    size_t at = text.find("MemTotal:");
    ASSERT_NE(at, std::string::npos);
    // The 9 skips "MemTotal:"; stoll then passes the leading spaces and stops before the unit.
    std::string total = std::to_string(std::stoll(text.substr(at + 9)));
    EXPECT_EQ(eval_text("meminfo('MemTotal')"), total);
    EXPECT_EQ(eval_text("meminfo('memtotal')"), total);
    EXPECT_GT(eval_number("meminfo('MemFree')"), 0);
    plugin_exit_meminfo();
    sysroot_set(nullptr);
}

TEST_F(MemInfo, KeepsOnlySizesInKilobytes)
{
    // An entry counts only with a colon and the unit kB. Blanks around a name are dropped, inner
    // ones stay, and letter case is ignored, so 'odd NAME' finds 12.
    root.write("/proc/meminfo", "MemTotal:        2048 kB\n"
                                "  Odd name  :   12 kB  \n"
                                "HugePages_Total:       0\n"
                                "NoColonHere 5 kB\n"
                                "Bytes: 77 B\n");
    EXPECT_EQ(eval_text("meminfo('MemTotal')"), "2048");
    EXPECT_EQ(eval_text("meminfo('odd NAME')"), "12");
    EXPECT_EQ(eval_text("meminfo('HugePages_Total')"), "");
    EXPECT_EQ(eval_text("meminfo('NoColonHere 5 kB')"), "");
    EXPECT_EQ(eval_text("meminfo('Bytes')"), "");
    EXPECT_EQ(eval_text("meminfo('Missing')"), "");
}

TEST_F(MemInfo, CacheWindowAndMissingFile)
{
    MessageCapture messages;
    EXPECT_EQ(eval_text("meminfo('MemFree')"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"fopen(/proc/meminfo) failed: No such file or directory"}));
    // The clock has not moved since the failure, so a failed open is not cached: the next call
    // finds the file.
    root.write("/proc/meminfo", "MemFree: 1 kB\n");
    EXPECT_EQ(eval_text("meminfo('MemFree')"), "1");
    clock.advance(10);
    root.write("/proc/meminfo", "MemFree: 2 kB\n");
    EXPECT_EQ(eval_text("meminfo('MemFree')"), "1");
    // The contents read at time 0 still serve at 10 ms and are replaced at 11 ms.
    clock.advance(1);
    EXPECT_EQ(eval_text("meminfo('MemFree')"), "2");
}

}  // namespace
