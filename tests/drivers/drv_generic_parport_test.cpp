/*
 * Checks the parallel port layer on a fake backend, through both ways it can reach the hardware:
 * ppdev ioctls on a device path, and direct port access when Port is a number. Each test
 * configures and opens a port with open_with(), or by hand where a failure must be set first, and
 * then compares the logged calls, messages and masks. Callers speak in pin levels while the log
 * shows register bits, so the expected values for STROBE, AUTOFD and SLCTIN are inverted.
 */
#include "drivers/drv_generic_parport.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/config_file.h"
#include "support/fake_port.h"
#include "support/messages.h"

namespace {

struct Parport : ::testing::Test {
    void TearDown() override
    {
        fake_port_remove();
        // Ends the fake time that the toggle test sets up. TearDown also runs when an assertion
        // has ended the test early, so later tests do not inherit a frozen clock.
        clock_fake(nullptr);
    }
    // Opens a port configured as Port <port> (plus extra lines) on the fake backend.
    int open_with(const std::string &port, const std::string &extra = "")
    {
        cf.reset();
        // The port text goes in as it is, so the caller supplies the quotes: "'0x378'" is a quoted
        // text and "888" a bare number. An empty port leaves the Port line out altogether, which
        // is how the missing entry is tested.
        cf = std::make_unique<ConfigFile>("Display LCD {\n" + (port.empty() ? "" : "Port " + port + "\n") + extra + "}\n");
        EXPECT_EQ(cf->status(), 0);
        fp = &fake_port_install("/dev/parport0");
        return drv_generic_parport_open("Display:LCD", "HD44780");
    }
    std::unique_ptr<ConfigFile> cf;
    FakePort *fp = nullptr;
};

// Keeps the texts(0) messages without the "udelay:" ones. The "using ppdev" line is not among
// them, so a successful ppdev open gives an empty list, whereas the warnings about raw ports do
// show up.
std::vector<std::string> errors(const MessageCapture &mc)
{
    std::vector<std::string> out;
    for (auto &t : mc.texts(0))
        if (t.compare(0, 7, "udelay:") != 0)
            out.push_back(t);
    return out;
}

}  // namespace

TEST_F(Parport, PpdevOpensReadWriteClaimsAndReleases)
{
    MessageCapture mc;
    ASSERT_EQ(open_with("'/dev/parport0'"), 0);
    EXPECT_TRUE(mc.has("HD44780: using ppdev /dev/parport0"));
    EXPECT_EQ(fp->log, (std::vector<std::string>{"open /dev/parport0 rw", "PPCLAIM"}));
    EXPECT_EQ(drv_generic_parport_close(), 0);
    EXPECT_TRUE(mc.has("drv_generic_parport: closing ppdev /dev/parport0"));
    EXPECT_EQ(fp->log.back(), "close 42");
    EXPECT_EQ(fp->open_fds, 0);
    EXPECT_TRUE(errors(mc).empty());
}

TEST_F(Parport, RawAddressesInAnyBaseAndThePrivilegeCallAboveTheLegacyRange)
{
    // 888 is 3 * 256 + 7 * 16 + 8, the same port as 0x378. Three registers are requested from the
    // base up, so 0x3fc needs 0x3fc to 0x3fe and still fits below 0x400, where ioperm is used.
    // 0xbc00 lies above that and takes iopl instead. Closing must give back the same kind of
    // permission that opening obtained.
    struct {
        const char *port;
        const char *msg;
        const char *first;
        const char *last;
    } cases[] = {
        {"'0x378'", "using raw port 0x378 (deprecated!)", "ioperm 378 3 1", "ioperm 378 3 0"},
        {"888", "using raw port 0x378 (deprecated!)", "ioperm 378 3 1", "ioperm 378 3 0"},
        {"'0x3fc'", "using raw port 0x3fc (deprecated!)", "ioperm 3fc 3 1", "ioperm 3fc 3 0"},
        {"'0xbc00'", "using raw port 0xbc00 (deprecated!)", "iopl 3", "iopl 0"},
    };
    for (const auto &c : cases) {
        MessageCapture mc;
        ASSERT_EQ(open_with(c.port), 0) << c.port;
        EXPECT_EQ(errors(mc), (std::vector<std::string>{c.msg, "You *really* should change your setup and use ppdev!"}))
            << c.port;
        // The whole log is compared: opening a raw port asks for the permission and touches no
        // register yet.
        EXPECT_EQ(fp->log, (std::vector<std::string>{c.first})) << c.port;
        EXPECT_EQ(drv_generic_parport_close(), 0);
        EXPECT_EQ(fp->log.back(), c.last) << c.port;
    }
}

TEST_F(Parport, OpenFailuresAreReportedAndLeaveNothingOpen)
{
    {
        MessageCapture mc;
        EXPECT_EQ(open_with(""), -1);
        EXPECT_EQ(errors(mc), (std::vector<std::string>{"HD44780: no 'Display:LCD.Port' entry from " + cf->path()}));
    }
    {
        MessageCapture mc;
        // The trailing x makes the whole text a path; the digits in front of it are not taken as
        // port 0x378.
        EXPECT_EQ(open_with("'0x378x'"), -1);  // not a number: a device path that does not exist
        EXPECT_EQ(errors(mc), (std::vector<std::string>{"HD44780: open(0x378x) failed: No such file or directory"}));
    }
    {
        cf.reset();
        cf = std::make_unique<ConfigFile>("Display LCD {\nPort '/dev/parport0'\n}\n");
        fp = &fake_port_install("/dev/parport0");
        // The claim comes after the device is opened, so this failure path has a descriptor to
        // give back; the open_fds check below would catch a leak.
        fp->fail_claim = EBUSY;
        MessageCapture mc;
        EXPECT_EQ(drv_generic_parport_open("Display:LCD", "HD44780"), -1);
        EXPECT_EQ(errors(mc), (std::vector<std::string>{"HD44780: ioctl(/dev/parport0, PPCLAIM) failed: 16 Device or resource busy"}));
        EXPECT_EQ(fp->open_fds, 0);
    }
    {
        cf.reset();
        cf = std::make_unique<ConfigFile>("Display LCD {\nPort '0x378'\n}\n");
        fp = &fake_port_install("/dev/parport0");
        fp->fail_ioperm = EPERM;
        MessageCapture mc;
        EXPECT_EQ(drv_generic_parport_open("Display:LCD", "HD44780"), -1);
        EXPECT_EQ(errors(mc).back(), "HD44780: ioperm(0x378) failed: Operation not permitted");
    }
    {
        cf.reset();
        cf = std::make_unique<ConfigFile>("Display LCD {\nPort '0xbc00'\n}\n");
        fp = &fake_port_install("/dev/parport0");
        fp->fail_iopl = EPERM;
        MessageCapture mc;
        EXPECT_EQ(drv_generic_parport_open("Display:LCD", "HD44780"), -1);
        EXPECT_EQ(errors(mc).back(), "HD44780: iopl(1) failed: Operation not permitted");
    }
}

TEST_F(Parport, CloseFailures)
{
    ASSERT_EQ(open_with("'/dev/parport0'"), 0);
    // Both steps are made to fail to show that a failed release does not stop the close from being
    // tried: two messages in that order, and one -1 for the pair.
    fp->fail_release = EIO;
    fp->fail_close = EIO;
    MessageCapture mc;
    EXPECT_EQ(drv_generic_parport_close(), -1);
    EXPECT_EQ(errors(mc), (std::vector<std::string>{"HD44780: ioctl(/dev/parport0, PPRELEASE) failed: Input/output error",
                                                    "HD44780: close(/dev/parport0) failed: Input/output error"}));
}

TEST_F(Parport, WiringTextsGiveTheirMasksAndMessages)
{
    // Each kind of line has its own set of names, so the same text can mean different things:
    // SELECT is an old name for SLCTIN (0x08) among the control lines, but a signal of its own
    // (0x10) among the status lines. Data line DBn has mask 1 << n and sits on pin n + 2, so DB4
    // is 0x10 on pin 6. DB44 is refused, which shows that the whole name has to match and not just
    // its start.
    struct {
        int kind;  // 0 control, 1 data, 2 status
        const char *value;
        unsigned char mask;
        std::vector<std::string> msgs;
    } cases[] = {
        {0, "STROBE", 0x01, {"HD44780: wiring: DISPLAY:RS        - PARPORT:STROBE (Pin  1)"}},
        {0, "autofd", 0x02, {"HD44780: wiring: DISPLAY:RS        - PARPORT:AUTOFD (Pin 14)"}},
        {0, "INIT", 0x04, {"HD44780: wiring: DISPLAY:RS        - PARPORT:INIT   (Pin 16)"}},
        {0, "SLCTIN", 0x08, {"HD44780: wiring: DISPLAY:RS        - PARPORT:SLCTIN (Pin 17)"}},
        {0, "SELECT", 0x08, {"HD44780: SELECT is deprecated. Please use SLCTIN instead!", "HD44780: wiring: DISPLAY:RS        - PARPORT:SLCTIN (Pin 17)"}},
        {0, "GND", 0, {"HD44780: wiring: DISPLAY:RS        - PARPORT:GND"}},
        {0, "DB4", 0xff, {"HD44780: unknown signal <DB4> for control line <RS>", "HD44780: should be STROBE, AUTOFD, INIT, SLCTIN or GND"}},
        {1, "DB4", 0x10, {"HD44780: wiring: DISPLAY:RS        - PARPORT:DB4 (Pin  6)"}},
        {1, "db4", 0x10, {"HD44780: wiring: DISPLAY:RS        - PARPORT:DB4 (Pin  6)"}},
        {1, "DB0", 0x01, {"HD44780: wiring: DISPLAY:RS        - PARPORT:DB0 (Pin  2)"}},
        {1, "DB7", 0x80, {"HD44780: wiring: DISPLAY:RS        - PARPORT:DB7 (Pin  9)"}},
        {1, "GND", 0, {"HD44780: wiring: DISPLAY:RS        - PARPORT:GND"}},
        {1, "DB8", 0xff, {"HD44780: unknown signal <DB8> for data line <RS>", "HD44780: should be DB0..7 or GND"}},
        {1, "DB44", 0xff, {"HD44780: unknown signal <DB44> for data line <RS>", "HD44780: should be DB0..7 or GND"}},
        {2, "ERROR", 0x08, {"HD44780: wiring: DISPLAY:RS        - PARPORT:ERROR    (Pin 15)"}},
        {2, "SELECT", 0x10, {"HD44780: wiring: DISPLAY:RS        - PARPORT:SELECT   (Pin 13)"}},
        {2, "PAPEROUT", 0x20, {"HD44780: wiring: DISPLAY:RS        - PARPORT:PAPEROUT (Pin 12)"}},
        {2, "ack", 0x40, {"HD44780: wiring: DISPLAY:RS        - PARPORT:ACK      (Pin 10)"}},
        {2, "BUSY", 0x80, {"HD44780: wiring: DISPLAY:RS        - PARPORT:BUSY     (Pin 11)"}},
        {2, "GND", 0, {"HD44780: wiring: DISPLAY:RS        - PARPORT:GND"}},
        {2, "STROBE", 0xff, {"HD44780: unknown signal <STROBE> for status line <RS>", "HD44780: should be ERROR, SELECT, PAPEROUT, ACK, BUSY or GND"}},
    };
    for (const auto &c : cases) {
        // The port is opened again for each row because the wiring is read from the configuration.
        // The capture starts after that, so the messages of opening are not counted.
        ASSERT_EQ(open_with("'/dev/parport0'", std::string("Wire.RS '") + c.value + "'\n"), 0);
        MessageCapture mc;
        // GND is only the default here. Each row sets Wire.RS, so a nonzero mask proves that the
        // configured value was used.
        unsigned char m = c.kind == 0   ? drv_generic_parport_wire_ctrl("RS", "GND")
                          : c.kind == 1 ? drv_generic_parport_wire_data("RS", "GND")
                                        : drv_generic_parport_wire_status("RS", "GND");
        EXPECT_EQ(m, c.mask) << c.kind << " " << c.value;
        EXPECT_EQ(mc.texts(), c.msgs) << c.kind << " " << c.value;
        drv_generic_parport_close();
    }
}

TEST_F(Parport, WiringDefaultsAndTheFixedWiringWarning)
{
    // RW names another signal than the fixed one, so it is ignored with a warning and SLCTIN is
    // used. ENABLE names the same signal in small letters and passes without a warning, as does
    // POWER, which is not configured at all.
    ASSERT_EQ(open_with("'/dev/parport0'", "Wire.RW 'AUTOFD'\nWire.ENABLE 'slctin'\n"), 0);
    MessageCapture mc;
    EXPECT_EQ(drv_generic_parport_wire_ctrl("RS", "AUTOFD"), 0x02);  // not configured: the default
    EXPECT_EQ(drv_generic_parport_hardwire_ctrl("RW", "SLCTIN"), 0x08);
    EXPECT_EQ(drv_generic_parport_hardwire_ctrl("ENABLE", "SLCTIN"), 0x08);
    EXPECT_EQ(drv_generic_parport_hardwire_ctrl("POWER", "GND"), 0);
    EXPECT_EQ(mc.texts(), (std::vector<std::string>{
                              "HD44780: wiring: DISPLAY:RS        - PARPORT:AUTOFD (Pin 14)",
                              "HD44780: ignoring configured signal <AUTOFD> for control line <RW>",
                              "HD44780: wiring: DISPLAY:RW        - PARPORT:SLCTIN (Pin 17)",
                              "HD44780: wiring: DISPLAY:ENABLE    - PARPORT:SLCTIN (Pin 17)",
                              "HD44780: wiring: DISPLAY:POWER     - PARPORT:GND",
                          }));
}

TEST_F(Parport, ControlSpeaksPinLevelsThroughTheInvertedLines)
{
    ASSERT_EQ(open_with("'/dev/parport0'"), 0);
    fp->log.clear();
    // The first argument selects lines and the second gives their pin levels. The register value
    // is the level with STROBE, AUTOFD and SLCTIN (together 0x0b) flipped, cut to the mask: 0x02
    // becomes 0x00, 0x04 stays 0x04, and all four low gives 0x0b. An empty mask makes no call, so
    // the fourth line leaves nothing in the log.
    drv_generic_parport_control(0x02, 0x02);  // AUTOFD high: register bit clear
    drv_generic_parport_control(0x04, 0x04);  // INIT high: register bit set
    drv_generic_parport_control(0x0f, 0x00);  // all low
    drv_generic_parport_control(0x00, 0xff);  // nothing
    drv_generic_parport_direction(1);
    drv_generic_parport_direction(0);
    drv_generic_parport_data(0xa5);
    EXPECT_EQ(fp->log, (std::vector<std::string>{"PPFCONTROL 02 00", "PPFCONTROL 04 04", "PPFCONTROL 0f 0b", "PPDATADIR 1",
                                                 "PPDATADIR 0", "PPWDATA a5"}));
}

TEST_F(Parport, RawControlKeepsTheRegisterCopy)
{
    // With raw access each change writes the whole control byte to 0x37a, built from a copy kept
    // in memory, as the log has no read of that port. From 0x0c, STROBE low sets bit 0 (0x0d),
    // direction 1 sets 0x20 (0x2d), INIT low clears 0x04 (0x29), and direction 0 clears 0x20
    // (0x09). A change that lost the copy would disturb the other lines or the direction.
    ASSERT_EQ(open_with("'0x378'"), 0);
    fp->log.clear();
    drv_generic_parport_control(0x02, 0x02);  // 0x0c stays: AUTOFD bit already clear
    drv_generic_parport_control(0x01, 0x00);  // STROBE low: bit set
    drv_generic_parport_direction(1);
    drv_generic_parport_control(0x04, 0x00);  // INIT low: bit clear, direction kept
    drv_generic_parport_direction(0);
    drv_generic_parport_data(0x41);
    fp->data = 0x7e;
    fp->status = 0xff;
    EXPECT_EQ(drv_generic_parport_read(), 0x7e);
    // Only the five upper bits of the status port are signals, so 0xff is cut to 0xf8.
    EXPECT_EQ(drv_generic_parport_status(), 0xf8);
    EXPECT_EQ(fp->log, (std::vector<std::string>{"outb 0c 37a", "outb 0d 37a", "outb 2d 37a", "outb 29 37a",
                                                 "outb 09 37a", "outb 41 378", "inb 378", "inb 379"}));
}

TEST_F(Parport, ToggleWaitsBetweenItsTwoWritesAndMaskZeroDoesNothing)
{
    ASSERT_EQ(open_with("'/dev/parport0'"), 0);
    struct timeval start = {1000, 0}, tv;
    clock_fake(&start);
    fp->log.clear();
    // A wait of 450000 ns would move the fake clock by 450 µs, so the unchanged time proves that
    // an empty mask skips the delay as well as the writes.
    drv_generic_parport_toggle(0x00, 1, 450000);
    clock_now(&tv);
    EXPECT_EQ(tv.tv_usec, 0);
    EXPECT_TRUE(fp->log.empty());

    drv_generic_parport_toggle(0x01, 1, 450);   // STROBE high, then low
    drv_generic_parport_toggle(0x04, 0, 2500);  // INIT low, then high
    clock_now(&tv);
    // Delays are given in nanoseconds and rounded up to whole microseconds: 450 becomes 1 and 2500
    // becomes 3. Rounding down would make pulses shorter than asked for.
    EXPECT_EQ(tv.tv_usec, 1 + 3);
    // The second argument of toggle is the level of the first write, and the second write restores
    // the opposite. STROBE is inverted, so high then low reads 00, 01; INIT is not, so low then
    // high reads 00, 04.
    EXPECT_EQ(fp->log, (std::vector<std::string>{"PPFCONTROL 01 00", "PPFCONTROL 01 01", "PPFCONTROL 04 00",
                                                 "PPFCONTROL 04 04"}));
}

TEST_F(Parport, StatusAndDebug)
{
    ASSERT_EQ(open_with("'/dev/parport0'"), 0);
    fp->status = 0x5f;
    // 0x5f & 0xf8 = 0x58. The bits come back as the register holds them; BUSY, which the port
    // hardware inverts, is not flipped back.
    EXPECT_EQ(drv_generic_parport_status(), 0x58);
    fp->control = 0x05;  // STROBE low, AUTOFD high, INIT high, SLCTIN high
    MessageCapture mc;
    drv_generic_parport_debug();
    EXPECT_EQ(mc.texts(), (std::vector<std::string>{"drv_generic_parport: -STROBE +AUTOFD +INIT +SLCTIN"}));
}
