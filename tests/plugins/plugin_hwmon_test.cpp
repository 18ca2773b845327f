/*
 * Evaluates the hwmon:: functions against sysfs trees and compares numbers, texts and messages.
 * Hwmon points the system root at a stored host tree, while HwmonLive builds its own tree, so that
 * files can change and chips can come and go between two evaluations. Time is stepped through the
 * fake clock, because the results depend on two intervals: a short one for which a value is kept
 * and a longer one before the chips are looked up again. A test that changes a file therefore has
 * to advance the clock before it can expect the new state.
 */
#include "plugins/plugin_hwmon.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Hwmon : ::testing::Test {
    FakeClock clock;
    void SetUp() override { plugin_init_hwmon(); }
    // The system root is global, so it is reset here; otherwise the tree chosen by host() would
    // still apply in the next test.
    void TearDown() override
    {
        plugin_exit_hwmon();
        DeleteFunctions();
        sysroot_set(nullptr);
    }
    // Selects one of the stored host trees by its directory name. A test may call it again to
    // switch hosts, but must then let the rescan interval pass.
    static void host(const char *name) { sysroot_set((std::string(VELMORA_FIXTURES "/hosts/") + name).c_str()); }
};

struct Case {
    const char *expression;
    double value;
};

TEST_F(Hwmon, DesktopChipsByNameAndChannelsByLabelOrNumber)
{
    host("desktop");
    MessageCapture messages;
    // Each chip is addressed by name and each channel by label, by number or by file name: 'core
    // 1', 3 and 'temp3' all lead to the same reading of 44.123.
    const Case cases[] = {
        {"hwmon::temp('coretemp', 'Package id 0')", 45.0},
        {"hwmon::temp('coretemp', 'core 1')", 44.123},  // labels compare without case
        {"hwmon::temp('coretemp', 3)", 44.123},
        {"hwmon::temp('coretemp', 'temp3')", 44.123},
        {"hwmon::crit('coretemp', 'Core 1')", 100.0},
        {"hwmon::max('coretemp', 1)", 80.0},
        {"hwmon::temp('nvme', 'Composite')", 38.85},
        {"hwmon::crit('nvme', 'Composite')", 84.85},
        {"hwmon::temp('amdgpu', 'junction')", 54.0},
        {"hwmon::fan('amdgpu', 1)", 1150},
        {"hwmon::max('amdgpu', 'fan1')", 3200},
        {"hwmon::in('amdgpu', 'vddgfx')", 0.806},
        {"hwmon::power('amdgpu', 'PPT')", 23.125},  // power1_average: the card has no input
        {"hwmon::fan('nct6775', 2)", 1180},
        {"hwmon::fan('nct6775', 1)", 0},
        {"hwmon::in('nct6775', 'in3')", 3.344},
        {"hwmon::max('nct6775', 'in0')", 1.744},
        {"hwmon::temp('nct6775', 'PECI Agent 0')", 46.0},
        {"hwmon::temp('acpitz', 1)", 27.8},
    };
    for (const Case &c : cases) {
        EvalResult r = eval_expr(c.expression);
        // Only the number bit is tested, so a result that carries further type bits passes too.
        EXPECT_EQ(r.type & R_NUMBER, R_NUMBER) << c.expression;
        // exactly the double of the decimal text, not a product of 0.001
        EXPECT_EQ(r.number, c.value) << c.expression;
    }
    // The text form must show the same three decimals, without digits from binary rounding.
    EXPECT_EQ(eval_text("hwmon::temp('coretemp', 'Core 1')"), "44.123");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

TEST_F(Hwmon, MissingChipsAndChannelsAreEmptyWithOneMessageNamingWhatExists)
{
    host("desktop");
    MessageCapture messages;
    // Three rounds at 0, 100 and 200 ms repeat the same four failures, yet only four messages may
    // come out, one for each different failure.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(eval_text("hwmon::temp('k10temp', 'Tctl')"), "");
        EXPECT_EQ(eval_text("hwmon::temp('coretemp', 'Core 9')"), "");
        EXPECT_EQ(eval_text("hwmon::fan('coretemp', 1)"), "");
        EXPECT_EQ(eval_text("hwmon::crit('nct6775', 'fan2')"), "");
        clock.advance(100);
    }
    // The texts differ by what is missing: an unknown chip lists the chips, an unknown channel
    // lists the channels of that kind with their labels, and a channel without the limit is named
    // itself.
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{
                  "hwmon: no chip 'k10temp'; there are: acpitz, coretemp, nvme, amdgpu, nct6775",
                  "hwmon: no temp 'Core 9' on coretemp; there are: temp1 (Package id 0), temp2 (Core 0), temp3 "
                  "(Core 1), temp4 (Core 2), temp5 (Core 3)",
                  "hwmon: no fan '1' on coretemp; there are: none",
                  "hwmon: nct6775 fan2 has no crit limit",
              }));
}

TEST_F(Hwmon, ListShowsTheNamesToUseAndEachChipsChannels)
{
    host("twin");
    // A name that occurs once stays plain, while a repeated one gets an index, so each listed name
    // can be passed back to select exactly one chip.
    EXPECT_EQ(eval_text("hwmon::list()"), "coretemp, nvme@0, nvme@1");
    EXPECT_EQ(eval_text("hwmon::list('nvme@1')"),
              "/sys/devices/pci0000:00/0000:00:01.2/0000:02:00.0/nvme/nvme0/hwmon2: temp1 (Composite)");
    EXPECT_EQ(eval_text("hwmon::list('coretemp')"), "/sys/devices/platform/coretemp.0/hwmon/hwmon0: temp1 (Package id 0)");
    MessageCapture messages;
    EXPECT_EQ(eval_text("hwmon::list('it87')"), "");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"hwmon: no chip 'it87'; there are: coretemp, nvme@0, nvme@1"});
    host("rpi4");
    // The chips of the previous host are remembered, so the rescan interval has to pass before the
    // new tree shows.
    clock.advance(5000);
    EXPECT_EQ(eval_text("hwmon::list()"), "cpu_thermal, rpi_volt");
    EXPECT_EQ(eval_text("hwmon::list('rpi_volt')"),
              "/sys/devices/platform/soc/soc:firmware/raspberrypi-hwmon/hwmon/hwmon1: none");
    EXPECT_EQ(eval_number("hwmon::temp('cpu_thermal', 1)"), 48.686);
}

TEST_F(Hwmon, TwoChipsOfOneNameByIndexOrDevicePath)
{
    host("twin");
    // The part after '@' is an index or one or more whole components of the device path. A full
    // path with a trailing slash is accepted as well.
    const Case cases[] = {
        {"hwmon::temp('nvme', 'Composite')", 41.85},  // the first in hwmon order
        {"hwmon::temp('nvme@0', 'Composite')", 41.85},
        {"hwmon::temp('nvme@1', 'Composite')", 35.85},
        {"hwmon::temp('nvme@0000:02:00.0', 'Composite')", 35.85},
        {"hwmon::temp('nvme@nvme1', 1)", 41.85},
        {"hwmon::crit('nvme@/sys/devices/pci0000:00/0000:00:01.2/', 1)", 89.85},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_number(c.expression), c.value) << c.expression;
    MessageCapture messages;
    // Only the indexes 0 and 1 exist here.
    EXPECT_EQ(eval_text("hwmon::temp('nvme@2', 1)"), "");
    EXPECT_EQ(eval_text("hwmon::temp('nvme@0000:02:00', 1)"), "") << "a path component matches whole";
    EXPECT_EQ(messages.texts().size(), 2u);
}

// The fixture tree as a private copy, so that files can change and chips vanish.
struct HwmonLive : Hwmon {
    // Its files are what the plugin reads in these tests, without a call of host().
    SysrootDir root;
    // Creates a chip with one temperature the way sysfs lays it out: the files live in a device
    // directory, and the class directory holds only a link to it. For n = 0 the link is
    // ../../devices/platform/chip.0/hwmon/hwmon0, which starts from /sys/class/hwmon and so
    // resolves below /sys. substr(4) removes the leading "/sys" for this. temp is the raw file
    // content, in thousandths of a degree.
    void chip(int n, const std::string &name, const std::string &temp)
    {
        std::string dir = "/sys/devices/platform/chip." + std::to_string(n) + "/hwmon/hwmon" + std::to_string(n);
        root.write(dir + "/name", name + "\n");
        root.write(dir + "/temp1_input", temp + "\n");
        std::string link = root.path() + "/sys/class/hwmon/hwmon" + std::to_string(n);
        // symlink() does not create directories; writing this file makes sure that the class
        // directory exists.
        root.write("/sys/class/hwmon/.keep", "");
        // symlink() fails on an existing name, so a link left from an earlier call with the same
        // number has to go first.
        unlink(link.c_str());
        ASSERT_EQ(symlink(("../.." + dir.substr(4)).c_str(), link.c_str()), 0);
    }
    // Undoes chip(). The two files go before the directory because rmdir() removes only an empty
    // one; a test that added more files to the chip would leave the directory behind.
    void remove_chip(int n)
    {
        std::string dir = root.path() + "/sys/devices/platform/chip." + std::to_string(n) + "/hwmon/hwmon" +
                          std::to_string(n);
        unlink((dir + "/name").c_str());
        unlink((dir + "/temp1_input").c_str());
        rmdir(dir.c_str());
        unlink((root.path() + "/sys/class/hwmon/hwmon" + std::to_string(n)).c_str());
    }
};

TEST_F(HwmonLive, ValuesAreCachedForTheWindowAndReadAgainAfterIt)
{
    chip(0, "k10temp", "50000");
    EXPECT_EQ(eval_number("hwmon::temp('k10temp', 1)"), 50.0);
    root.write("/sys/devices/platform/chip.0/hwmon/hwmon0/temp1_input", "-5500\n");
    // At 250 ms the stored 50.0 is still served; one millisecond later the file is read again, and
    // -5500 becomes -5.5.
    clock.advance(250);
    EXPECT_EQ(eval_number("hwmon::temp('k10temp', 1)"), 50.0);
    clock.advance(1);
    EXPECT_EQ(eval_number("hwmon::temp('k10temp', 1)"), -5.5);
}

TEST_F(HwmonLive, PowerFromTheInputWhereThereIsAlsoAnAverage)
{
    chip(0, "amdgpu", "50000");
    // Channel 1 has both files and must give 31500000 / 1000000 = 31.5 from the input, not 30 from
    // the average. Channel 2 has only the average and falls back to it.
    root.write("/sys/devices/platform/chip.0/hwmon/hwmon0/power1_average", "30000000\n");
    root.write("/sys/devices/platform/chip.0/hwmon/hwmon0/power1_input", "31500000\n");
    root.write("/sys/devices/platform/chip.0/hwmon/hwmon0/power2_average", "12000000\n");
    EXPECT_EQ(eval_number("hwmon::power('amdgpu', 1)"), 31.5);
    EXPECT_EQ(eval_number("hwmon::power('amdgpu', 2)"), 12.0);
}

TEST_F(HwmonLive, AChipThatDisappearsIsFoundAgainUnderItsNewNumber)
{
    chip(0, "k10temp", "50000");
    // Makes the plugin find the chip as hwmon0 before it moves to hwmon3.
    EXPECT_EQ(eval_text("hwmon::list()"), "k10temp");
    // after a resume the driver comes back as another hwmon device; a file of the old one
    // fails to open (ENOENT) here as an open one fails to read (ENODEV) in sysfs
    remove_chip(0);
    chip(3, "k10temp", "61000");
    clock.advance(5000);
    MessageCapture messages;
    EXPECT_EQ(eval_number("hwmon::temp('k10temp', 1)"), 61.0);
    // The recovery is silent, since the chip was found again within the same evaluation.
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});

    // a chip loaded after the start is found once the rescan interval has passed
    EXPECT_EQ(eval_text("hwmon::temp('nct6775', 1)"), "");
    // The failed lookup just before has started the interval: after 1000 ms the new chip is still
    // unknown, after 5000 ms in all it is found. Both empty results share one message.
    chip(4, "nct6775", "33000");
    clock.advance(1000);
    EXPECT_EQ(eval_text("hwmon::temp('nct6775', 1)"), "");
    clock.advance(4000);
    EXPECT_EQ(eval_number("hwmon::temp('nct6775', 1)"), 33.0);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"hwmon: no chip 'nct6775'; there are: k10temp"});
}

TEST_F(HwmonLive, ARescanForAMissingChipReopensNothingThatStayed)
{
    chip(0, "k10temp", "50000");
    EXPECT_EQ(eval_number("hwmon::temp('k10temp', 1)"), 50.0);
    // a new file in place of the open one: only a reopen would see it
    std::string file = root.path() + "/sys/devices/platform/chip.0/hwmon/hwmon0/temp1_input";
    // The name must be removed first. Writing to the existing file would change the content behind
    // the open descriptor, whereas now that descriptor keeps the old file with 50000.
    unlink(file.c_str());
    root.write("/sys/devices/platform/chip.0/hwmon/hwmon0/temp1_input", "70000\n");
    clock.advance(5000);
    EXPECT_EQ(eval_text("hwmon::temp('it87', 1)"), "");  // looks again, finds k10temp again
    // The value window passed long ago, so this is a new read through the old descriptor and not a
    // stored value.
    EXPECT_EQ(eval_number("hwmon::temp('k10temp', 1)"), 50.0);
    // Shutting down drops the open files, so the next evaluation opens the path again and gets
    // 70000. The function itself stays callable until DeleteFunctions().
    plugin_exit_hwmon();
    EXPECT_EQ(eval_number("hwmon::temp('k10temp', 1)"), 70.0);
}

TEST_F(HwmonLive, AValueThatCannotBeReadIsEmptyWithOneMessage)
{
    chip(0, "drivetemp", "garbage");
    MessageCapture messages;
    // The steps of 300 ms exceed the value window, so each round reads the file again, and still
    // only the first failure is reported.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(eval_text("hwmon::temp('drivetemp', 1)"), "");
        clock.advance(300);
    }
    root.write("/sys/devices/platform/chip.0/hwmon/hwmon0/temp1_input", "30000\n");
    // A good value in between ends the failure, so the next unreadable content is reported a
    // second time.
    EXPECT_EQ(eval_number("hwmon::temp('drivetemp', 1)"), 30.0);
    root.write("/sys/devices/platform/chip.0/hwmon/hwmon0/temp1_input", "x\n");
    clock.advance(300);
    EXPECT_EQ(eval_text("hwmon::temp('drivetemp', 1)"), "");
    // The message gives the path through the class link and without the temporary root in front.
    const std::string m = "hwmon: read(/sys/class/hwmon/hwmon0/temp1_input) failed: not a number";
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{m, m}));
}

}  // namespace
