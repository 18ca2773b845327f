/*
 * Checks the battery:: functions against power supply trees under a replaced system root: two
 * recorded hosts, and a pair of batteries written file by file. Each evaluation goes through the
 * plugin's cached readings, so a test that changes files must also move the fake clock past 250 ms
 * before it sees them. Without a name the functions combine the system's batteries; with a name
 * they answer for that one.
 */
#include "plugins/plugin_battery.h"

#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Battery : ::testing::Test {
    FakeClock clock;
    void SetUp() override { plugin_init_battery(); }
    // The system root is process-wide, so it is put back here, or the next test would read this
    // one's tree.
    void TearDown() override
    {
        plugin_exit_battery();
        DeleteFunctions();
        sysroot_set(nullptr);
    }
};

TEST_F(Battery, LaptopWithEnergyFilesAndAMouseBatteryLeftOut)
{
    sysroot_set(VELMORA_FIXTURES "/hosts/laptop");
    MessageCapture messages;
    EXPECT_EQ(eval_number("battery::capacity()"), 73.0);
    EXPECT_EQ(eval_text("battery::status()"), "Discharging");
    EXPECT_EQ(eval_number("battery::power()"), 9.63);
    // There is no current to read in this tree, so it is derived as power over voltage: 9.63 W /
    // 11.82 V, about 0.81 A.
    EXPECT_DOUBLE_EQ(eval_number("battery::current()"), 9630000.0 / 11820000.0);
    // 38.52 Wh at 9.63 W
    EXPECT_EQ(eval_number("battery::time()"), 4 * 3600.0);
    EXPECT_EQ(eval_text("battery::time('%h:%M')"), "4:00");
    EXPECT_EQ(eval_text("battery::time('BAT0', '%h:%M')"), "4:00");
    EXPECT_EQ(eval_number("battery::ac()"), 0.0);
    // The mouse battery is left out of the totals, which stay at 73, yet it answers when asked for
    // by name.
    EXPECT_EQ(eval_number("battery::capacity('hidpp_battery_0')"), 40.0);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
    // Asked twice on purpose: an unknown name is reported once, not on every evaluation.
    EXPECT_EQ(eval_text("battery::capacity('BAT1')"), "");
    EXPECT_EQ(eval_text("battery::capacity('BAT1')"), "");
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"battery: no battery 'BAT1'; there are: BAT0, hidpp_battery_0"});
}

TEST_F(Battery, DesktopHasNone)
{
    sysroot_set(VELMORA_FIXTURES "/hosts/desktop");
    MessageCapture messages;
    EXPECT_EQ(eval_text("battery::capacity()"), "");
    EXPECT_EQ(eval_text("battery::time()"), "");
    EXPECT_EQ(eval_text("battery::ac()"), "");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"battery: no battery; power supplies: none"});
}

struct TwoBatteries : Battery {
    SysrootDir root;
    void SetUp() override
    {
        // The plugin is initialised before the files below exist, so these tests rely on supplies
        // being looked up at evaluation and not at init.
        Battery::SetUp();
        // Values are in millionths: 30000000 is 30 Wh, and 30 of 40 Wh makes this battery 75
        // percent full.
        const char *bat0[][2] = {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "30000000"}, {"energy_full", "40000000"}, {"power_now", "5000000"}, {"voltage_now", "12500000"}};
        // a fuel gauge that counts in charge and draws with a negative current
        const char *bat1[][2] = {{"type", "Battery"}, {"status", "Discharging"}, {"charge_now", "2000000"}, {"charge_full", "4000000"}, {"current_now", "-1000000"}, {"voltage_now", "10000000"}};
        for (auto &f : bat0)
            root.write(std::string("/sys/class/power_supply/BAT0/") + f[0], std::string(f[1]) + "\n");
        for (auto &f : bat1)
            root.write(std::string("/sys/class/power_supply/BAT1/") + f[0], std::string(f[1]) + "\n");
        root.write("/sys/class/power_supply/ADP1/type", "Mains\n");
        root.write("/sys/class/power_supply/ADP1/online", "0\n");
    }
};

TEST_F(TwoBatteries, AreSummedInEnergy)
{
    // 30 + 20 Wh of 40 + 40 Wh, drawn at 5 + 10 W
    EXPECT_EQ(eval_number("battery::capacity()"), 62.5);
    // BAT1 has no power file; its share is 1 A times 10 V, which is 10 W, with the sign of the
    // current dropped.
    EXPECT_EQ(eval_number("battery::power()"), 15.0);
    // 50 Wh at 15 W last 3 1/3 hours, which is 12000 seconds.
    EXPECT_EQ(eval_number("battery::time()"), 12000.0);
    EXPECT_EQ(eval_number("battery::time('BAT1')"), 7200.0);
    EXPECT_EQ(eval_number("battery::current('BAT1')"), 1.0);
    EXPECT_EQ(eval_number("battery::current()"), 1.4);  // 5 W at 12.5 V and 1 A

    root.write("/sys/class/power_supply/BAT0/status", "Charging\n");
    root.write("/sys/class/power_supply/BAT1/status", "Charging\n");
    root.write("/sys/class/power_supply/ADP1/online", "1\n");
    EXPECT_EQ(eval_number("battery::time()"), 12000.0) << "cached";
    clock.advance(251);
    EXPECT_EQ(eval_text("battery::status()"), "Charging");
    EXPECT_EQ(eval_number("battery::time()"), 7200.0);  // 30 Wh to go at 15 W
    EXPECT_EQ(eval_number("battery::ac()"), 1.0);

    root.write("/sys/class/power_supply/BAT0/status", "Full\n");
    root.write("/sys/class/power_supply/BAT1/status", "Full\n");
    clock.advance(251);
    EXPECT_EQ(eval_text("battery::status()"), "Full");
    EXPECT_EQ(eval_text("battery::time()"), "");
}

TEST_F(TwoBatteries, OneTakenOutLeavesTheOther)
{
    EXPECT_EQ(eval_number("battery::capacity('BAT0')"), 75.0);
    // Makes the readings of BAT0 stale, so the next evaluation has to go to the files again.
    clock.advance(5000);
    // the second battery goes before its files were ever opened: they fail as gone
    for (const char *f : {"type", "status", "charge_now", "charge_full", "current_now", "voltage_now"})
        unlink((root.path() + "/sys/class/power_supply/BAT1/" + f).c_str());
    rmdir((root.path() + "/sys/class/power_supply/BAT1").c_str());
    // The evaluation that runs into the removed files has no total to give. Only the next one,
    // after the cache window, works with BAT0 alone.
    EXPECT_EQ(eval_text("battery::capacity()"), "");
    clock.advance(251);
    EXPECT_EQ(eval_number("battery::capacity()"), 75.0);
    EXPECT_EQ(eval_number("battery::time()"), 6 * 3600.0);  // 30 Wh at 5 W
}

}  // namespace
