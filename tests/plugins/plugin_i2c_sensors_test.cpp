#include "plugins/plugin_i2c_sensors.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/cfg.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

// Each test starts without a chosen directory, and the system root is reset afterwards because it
// is global.
struct Sensors : ::testing::Test {
    FakeClock clock;
    void SetUp() override { plugin_init_i2c_sensors(); }
    void TearDown() override
    {
        plugin_exit_i2c_sensors();
        sysroot_set(nullptr);
    }
    static std::string value(const std::string &key) { return eval_text("i2c_sensors('" + key + "')"); }
};

struct Case {
    const char *key;
    const char *value;
};

TEST_F(Sensors, SysfsLayoutAutodetected)
{
    sysroot_set(VELMORA_FIXTURES "/sensors/sysfs");
    MessageCapture messages;
    // Temperatures, voltages and currents come out divided by 1000 with six decimals, while the
    // fan and vid values below keep their whole number.
    EXPECT_EQ(value("temp1_input"), "45.000000");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "plugin_i2c_sensors: using i2c sensors at /sys/bus/i2c/devices/0-0290/ (autodetected)"}));
    const Case cases[] = {
        {"in0_input", "1.184000"}, {"curr1_input", "1.500000"}, {"fan1_input", "2500"}, {"cpu0_vid", "1050"}, {"fan1_div", "4"},  // no line end: the digit stays
    };
    for (const Case &c : cases)
        EXPECT_EQ(value(c.key), c.value) << c.key;

    // Drops the autodetection message, so that the comparison below sees only the two failures.
    messages.clear();
    EXPECT_EQ(value("temp9_input"), "??");
    EXPECT_EQ(value("temp2_input"), "??");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "i2c_sensors: fopen(/sys/bus/i2c/devices/0-0290/temp9_input) failed: No such file "
                                    "or directory",
                                    "i2c_sensors: /sys/bus/i2c/devices/0-0290/temp2_input empty ?!"}));
}

TEST_F(Sensors, ProcfsLayoutStoresTheWholeLine)
{
    sysroot_set(VELMORA_FIXTURES "/sensors/procfs");
    MessageCapture messages;
    // The key puts the number last, while the file has it after the kind: temp_input1 is read from
    // the file temp1.
    EXPECT_EQ(value("temp_input1"), "45.3");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"plugin_i2c_sensors: using i2c sensors at "
                                                          "/proc/sys/dev/sensors/w83781d-isa-0290/ (autodetected)"}));
    const Case cases[] = {
        {"temp_hyst1", "60.0"}, {"temp_max1", "55.0"}, {"in_input0", "1.79"}, {"in_min0", "1.70"}, {"in_max0", "1.90"}, {"fan_div2", "2"}, {"fan_div3", "4"}, {"fan_input1", "4500"}, {"fan_min1", "3000"}, {"fan_input2", "4500"}, {"fan_div", "??"},  // stores fan_div1 to fan_div3, not itself
        {"2", "??"},                                                                                                                                                                                                                                    // fan2's third value has no name
    };
    for (const Case &c : cases)
        EXPECT_EQ(value(c.key), c.value) << c.key;

    messages.clear();
    // Neither of these two keys leads to an attempt to open a file, so neither leaves a message.
    // in_input7 does, and the message shows the file name made from it, in7.
    EXPECT_EQ(value("vcore1"), "??");
    EXPECT_EQ(value(""), "??");
    EXPECT_EQ(value("in_input7"), "??");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"i2c_sensors: fopen(/proc/sys/dev/sensors/w83781d-isa-0290/in7) "
                                                          "failed: No such file or directory"}));
}

TEST_F(Sensors, ProcfsValuesOfOneFileAreServedTogether)
{
    SysrootDir root;
    // The three words are stored as temp_hyst1, temp_max1 and temp_input1, in this order.
    root.write("/proc/sys/dev/sensors/lm78-isa-0290/temp1", "60.0 55.0 45.3\n");
    EXPECT_EQ(value("temp_input1"), "45.3");
    root.write("/proc/sys/dev/sensors/lm78-isa-0290/temp1", "61.0 56.0 46.3\n");
    clock.advance(250);
    // This key was not asked for before. It gives 60.0 rather than the 61.0 now in the file
    // because the first read stored the whole line, and 250 ms is still inside the window.
    EXPECT_EQ(value("temp_hyst1"), "60.0") << "stored with temp_input1";
    EXPECT_EQ(value("temp_input1"), "45.3");
    clock.advance(1);
    // At 251 ms the line is read again, and temp_max1 follows from that same read.
    EXPECT_EQ(value("temp_input1"), "46.3");
    EXPECT_EQ(value("temp_max1"), "56.0");
}

TEST_F(Sensors, ConfiguredPathGetsItsSlashAndACacheWindow)
{
    // The missing slash is added by the plugin. Without it the key would run into the directory
    // name, as in devicetemp1_input.
    ConfigFile conf("i2c_sensors-path '/sys/class/hwmon/hwmon0/device'\n");
    ASSERT_EQ(conf.status(), 0);
    SysrootDir root;
    root.write("/sys/class/hwmon/hwmon0/device/temp1_input", "45000\n");
    MessageCapture messages;
    EXPECT_EQ(value("temp1_input"), "45.000000");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "i2c_sensors: please add a trailing slash to /sys/class/hwmon/hwmon0/device from " +
                                        conf.path(),
                                    "plugin_i2c_sensors: using i2c sensors at /sys/class/hwmon/hwmon0/device/ (from " +
                                        conf.path() + ")"}));
    root.write("/sys/class/hwmon/hwmon0/device/temp1_input", "50500\n");
    clock.advance(250);
    EXPECT_EQ(value("temp1_input"), "45.000000");
    clock.advance(1);
    EXPECT_EQ(value("temp1_input"), "50.500000");
    // The later evaluations, including the one that read the file again, add nothing to the two
    // messages of the first.
    EXPECT_EQ(messages.texts().size(), 2u);
}

TEST_F(Sensors, FailedConfigurationTurnsThePluginOff)
{
    {
        // A tree without any sensor makes the autodetection fail. The second evaluation must
        // neither search nor report again.
        SysrootDir empty;
        MessageCapture messages;
        EXPECT_EQ(value("temp1_input"), "??");
        EXPECT_EQ(value("temp1_input"), "??");
        EXPECT_EQ(messages.texts(), (std::vector<std::string>{"i2c_sensors: unable to autodetect i2c sensors!"}));
    }
    // Ends the switched-off state left by the first half, so that the new configuration is looked
    // at.
    plugin_exit_i2c_sensors();
    ConfigFile conf("i2c_sensors-path '/opt/sensors/'\n");
    MessageCapture messages;
    EXPECT_EQ(value("temp1_input"), "??");
    EXPECT_EQ(value("temp1_input"), "??");
    EXPECT_EQ(messages.texts(0), (std::vector<std::string>{
                                     "i2c_sensors: unknown path /opt/sensors/, should start with /sys or /proc"}));
}

TEST_F(Sensors, LongPathsAreCutAtTheirBuffers)
{
    // The directory alone is 5 + 70 + 1 = 76 characters long.
    std::string dir = "/sys/" + std::string(70, 'd') + "/";
    ConfigFile conf("i2c_sensors-path '" + dir + "'\n");
    MessageCapture messages;
    EXPECT_EQ(value("temp1_input"), "??");
    // At most 63 characters are kept, here "/sys/" and 58 times 'd', so the slash and the key are
    // lost entirely and the open fails on a shortened path.
    std::string cut = (dir + "temp1_input").substr(0, 63);
    EXPECT_TRUE(messages.has("i2c_sensors: fopen(" + cut + ") failed: No such file or directory"))
        << messages.texts(0).back();

    // a device name too long for the candidate buffer is passed over, its sibling found
    plugin_exit_i2c_sensors();
    SysrootDir root;
    // With the slash after it, this directory path has 21 + 50 + 1 = 72 characters.
    root.write("/sys/bus/i2c/devices/" + std::string(50, 'x') + "/temp1_input", "1000\n");
    root.write("/sys/bus/i2c/devices/1-0048/temp1_input", "21500\n");
    // Drops the configured path, which would otherwise still take precedence over the
    // autodetection tested here.
    cfg_exit();
    EXPECT_EQ(value("temp1_input"), "21.500000");
}

}  // namespace
