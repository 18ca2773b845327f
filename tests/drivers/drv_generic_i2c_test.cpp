/*
 * Checks the generic I2C layer against a fake port that logs each system call as text and can be
 * told to fail one of them. A test writes a configuration, installs the fake, opens the bus
 * through it, and then compares the log, the messages and the returned masks with what is
 * expected. The order matters: the fake has to be in place, with its failures set, before
 * drv_generic_i2c_open() runs.
 */
#include "drivers/drv_generic_i2c.h"

#include <gtest/gtest.h>
#include <linux/i2c.h>

#include "support/config_file.h"
#include "support/fake_port.h"
#include "support/messages.h"

namespace {

struct I2c : ::testing::Test {
    void TearDown() override { fake_port_remove(); }
    int open_with(const std::string &lines, long funcs = -1)
    {
        // Destroys the old configuration first. Assignment alone would build the new ConfigFile
        // while the old one still existed and only then delete the old one.
        cf.reset();
        cf = std::make_unique<ConfigFile>("Display LCD {\n" + lines + "}\n");
        EXPECT_EQ(cf->status(), 0);
        fp = &fake_port_install("/dev/i2c-1");
        // The default -1 does not act as a mask with every capability bit set: the first case of
        // the opening test uses it and expects byte writes only.
        fp->funcs = funcs;
        return drv_generic_i2c_open("Display:LCD", "HD44780");
    }
    std::unique_ptr<ConfigFile> cf;
    FakePort *fp = nullptr;
};

// Drops the messages that begin with "udelay:" and keeps the others in order, so the expected
// lists need not mention the delay code. A text shorter than seven characters cannot match and is
// kept.
std::vector<std::string> not_udelay(const std::vector<std::string> &texts)
{
    std::vector<std::string> out;
    for (auto &t : texts)
        if (t.compare(0, 7, "udelay:") != 0)
            out.push_back(t);
    return out;
}

}  // namespace

TEST_F(I2c, OpensSelectsAndProbesTheSlave)
{
    // what the adapter can do: plain writes only where I2C_FUNCS says so
    struct {
        long funcs;
        int plain;
        const char *msg;
    } cases[] = {
        {-1, 0, "HD44780: SMBus byte writes only"},
        {I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA, 0, "HD44780: SMBus byte writes only"},
        {I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK, 1, "HD44780: plain I2C writes"},
    };
    for (const auto &c : cases) {
        MessageCapture mc;
        ASSERT_EQ(open_with("Port '/dev/i2c-1'\nDevice 39\n", c.funcs), 0);
        // Device 39 is decimal and shows up in hex: 2 * 16 + 7 = 39, hence 27. The quick write is
        // the probe, and the capabilities are asked for only after it.
        EXPECT_EQ(fp->log,
                  (std::vector<std::string>{"open /dev/i2c-1 wo", "I2C_SLAVE 27", "I2C_SMBUS w quick", "I2C_FUNCS"}));
        EXPECT_EQ(not_udelay(mc.texts()),
                  (std::vector<std::string>{"HD44780: initializing I2C bus /dev/i2c-1",
                                            "HD44780: selecting slave device 0x27",
                                            "HD44780: initializing I2C slave device 0x27", c.msg}));
        EXPECT_EQ(drv_generic_i2c_plain(), c.plain);
        fp->log.clear();
        const unsigned char bytes[] = {0x48, 0x08, 0x41};
        drv_generic_i2c_write(bytes, 3);
        // Three bytes leave as one I2C_RDWR transfer, also in the two cases where
        // drv_generic_i2c_plain() gives 0. The write call does not consult that flag, so choosing
        // between the two kinds of write is up to the caller.
        EXPECT_EQ(fp->log, (std::vector<std::string>{"I2C_RDWR 27 w 48 08 41"}));
        EXPECT_EQ(drv_generic_i2c_close(), 0);
        EXPECT_EQ(fp->open_fds, 0);
    }
}

TEST_F(I2c, OpenFailuresAreReportedAndCloseTheBus)
{
    struct {
        const char *lines;
        int slave_errno, smbus_errno;
        std::string msg;
        std::string cause = "";  // the line after it, where there is one
    } cases[] = {
        {"Port '/dev/i2c-7'\nDevice 39\n", 0, 0, "HD44780: I2C bus /dev/i2c-7 open failed !\n",
         "HD44780: open(/dev/i2c-7) failed: No such file or directory: load i2c-dev (modprobe i2c-dev) and enable the "
         "bus (on a Raspberry Pi: raspi-config)"},
        {"Port '/dev/i2c-1'\nDevice 39\n", EBUSY, 0, "HD44780: error selecting slave device 0x27\n"},
        {"Port '/dev/i2c-1'\nDevice 39\n", 0, ENXIO, "HD44780: error initializing device 0x27\n",
         "HD44780: nothing answers at 0x27 on /dev/i2c-1: the usual backpacks answer at 0x27 (Device 39) or 0x3F "
         "(Device 63); 'i2cdetect -y 1' lists what answers on the bus"},
        {"Device 39\n", 0, 0, "HD44780: no 'Display:LCD.Port' entry from "},
        {"Port '/dev/i2c-1'\n", 0, 0, "HD44780: no 'Display:LCD.Device' entry from "},
        // read as a decimal number only: hexadecimal or other text is refused, not taken as 0
        {"Port '/dev/i2c-1'\nDevice '0x27'\n", 0, 0,
         "HD44780: bad Display:LCD.Device '0x27' from %s, should be a decimal slave address (0..127)",
         "HD44780: write the address in decimal: '0x27' is Device 39"},
        {"Port '/dev/i2c-1'\nDevice 'twenty'\n", 0, 0,
         "HD44780: bad Display:LCD.Device 'twenty' from %s, should be a decimal slave address (0..127)"},
        {"Port '/dev/i2c-1'\nDevice 128\n", 0, 0,
         "HD44780: bad Display:LCD.Device '128' from %s, should be a decimal slave address (0..127)"},
    };
    for (const auto &c : cases) {
        // Repeats the steps of open_with() by hand because the errno values must be set between
        // installing the fake and opening the bus.
        cf.reset();
        cf = std::make_unique<ConfigFile>(std::string("Display LCD {\n") + c.lines + "}\n");
        fp = &fake_port_install("/dev/i2c-1");
        fp->fail_slave = c.slave_errno;
        fp->fail_smbus = c.smbus_errno;
        MessageCapture mc;
        EXPECT_EQ(drv_generic_i2c_open("Display:LCD", "HD44780"), -1) << c.lines;
        // The path of the configuration file is known only at run time. Texts ending in "entry
        // from " get it appended, and those holding "%s" get it in that place.
        std::string want = c.msg;
        if (want.find("entry from ") != std::string::npos)
            want += cf->path();
        size_t p = want.find("%s");
        if (p != std::string::npos)
            want.replace(p, 2, cf->path());
        std::vector<std::string> wants = {want};
        if (!c.cause.empty())
            wants.push_back(c.cause);
        // texts(0) leaves out the progress lines, such as "initializing I2C bus", which the
        // successful open does produce, so only the error and its cause remain.
        EXPECT_EQ(not_udelay(mc.texts(0)), wants) << c.lines;
        EXPECT_EQ(fp->open_fds, 0) << c.lines;
    }
}

TEST_F(I2c, WiringTextsGiveTheirMasks)
{
    // DBn gives the mask 1 << n, so DB6 is 0x40. GND gives 0, meaning no line, and 0xff marks an
    // unknown name; it cannot be mistaken for a valid mask, which has at most one bit set. Case is
    // ignored, and the message shows the name in capitals.
    struct {
        const char *value;
        unsigned char mask;
        std::vector<std::string> msgs;
    } cases[] = {
        {"DB6", 0x40, {"HD44780: wiring: [DISPLAY:ENABLE]<==>[i2c:DB6]"}},
        {"db0", 0x01, {"HD44780: wiring: [DISPLAY:ENABLE]<==>[i2c:DB0]"}},
        {"gnd", 0, {"HD44780: wiring: [DISPLAY:ENABLE]<==>[i2c:GND]"}},
        {"P4", 0xff, {"HD44780: unknown signal <P4> for wire <ENABLE>", "HD44780: should be DB0..7 or GND"}},
        {"DB8", 0xff, {"HD44780: unknown signal <DB8> for wire <ENABLE>", "HD44780: should be DB0..7 or GND"}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(open_with(std::string("Port '/dev/i2c-1'\nDevice 39\nWire.ENABLE '") + c.value + "'\n"), 0);
        MessageCapture mc;
        EXPECT_EQ(drv_generic_i2c_wire("ENABLE", "DB6"), c.mask) << c.value;
        EXPECT_EQ(mc.texts(), c.msgs) << c.value;
        drv_generic_i2c_close();
    }
    ASSERT_EQ(open_with("Port '/dev/i2c-1'\nDevice 39\n"), 0);
    // Neither wire is in this configuration, so the second argument, the default, decides: GND
    // gives 0 and DB4 gives 1 << 4 = 0x10.
    EXPECT_EQ(drv_generic_i2c_wire("ENABLE2", "GND"), 0);
    EXPECT_EQ(drv_generic_i2c_wire("RS", "DB4"), 0x10);
    drv_generic_i2c_close();
}

TEST_F(I2c, TransfersUseTheKernelLayouts)
{
    ASSERT_EQ(open_with("Port '/dev/i2c-1'\nDevice 39\n"), 0);
    fp->log.clear();
    drv_generic_i2c_data(0x5a);
    unsigned char two[2] = {0x43, 0x03};
    drv_generic_i2c_command(0x03, two, 2);
    unsigned char many[40];
    for (int i = 0; i < 40; i++)
        many[i] = (unsigned char)i;
    // An SMBus block carries at most 32 bytes, so of these 40 only the values 0x00 to 0x1f are
    // sent and the rest is dropped without a message.
    drv_generic_i2c_command(0x11, many, 40);
    ASSERT_EQ(fp->log.size(), 3u);
    EXPECT_EQ(fp->log[0], "I2C_SMBUS w byte 5a 5a");
    EXPECT_EQ(fp->log[1], "I2C_SMBUS w block 03 n=2 43 03");
    std::string want = "I2C_SMBUS w block 11 n=32";
    for (int i = 0; i < 32; i++) {
        // Room for a space, two hex digits and the terminating zero.
        char b[4];
        snprintf(b, sizeof(b), " %02x", i);
        want += b;
    }
    EXPECT_EQ(fp->log[2], want);

    fp->fail_smbus = EIO;
    MessageCapture mc;
    drv_generic_i2c_data(0);
    // The 42 is the fake's file descriptor, not the slave address, which is 39 here.
    EXPECT_EQ(mc.texts(), (std::vector<std::string>{"I2C: device 42 IOCTL failed !\n"}));
    drv_generic_i2c_close();
}
