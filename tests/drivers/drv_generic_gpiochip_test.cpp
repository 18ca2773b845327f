// GPIO character-device access against the GPIO chip model: the one request, a
// set-values call only for lines that change, direction switches that keep every
// output's level, and reads of the pins.
#include <gtest/gtest.h>

#include <memory>

#include "drivers/drv_generic_gpiochip.h"
#include "support/config_file.h"
#include "support/gpio_backend.h"
#include "support/messages.h"

namespace {

// RS on 25, BACKLIGHT on 4, D7 on 22; the module's D7 is what the pins read back.
class Gpiochip : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<MODEL_GPIO>();
        gpio_backend_install(m.get());
        SIM_HD_CONFIG hd;
        sim_lcd_init(&m->lcd, 16, 2, 1, &hd);
        m->lcd.now = gpio_backend_now;
        SIM_WIRING w = sim_wiring_gpio(4);
        w.backlight = 4;
        sim_gpio_init(&m->chip, &m->lcd, &w, 58, "pinctrl-bcm2711");
        cf = std::make_unique<ConfigFile>("Display LCD {\n Port '/dev/gpiochip0'\n Wire.BACKLIGHT 'GPIO4'\n}\n");
        ASSERT_EQ(drv_generic_gpiochip_open("Display:LCD", "T"), 0);
        rs = drv_generic_gpiochip_wire("RS", "25");
        bl = drv_generic_gpiochip_wire("BACKLIGHT", "GND");
        d7 = drv_generic_gpiochip_wire("D7", "GPIO22");
        ASSERT_EQ(drv_generic_gpiochip_request(), 0);
        m->trace = 1;
    }
    void TearDown() override
    {
        drv_generic_gpiochip_close();
        EXPECT_EQ(gpio_backend_open_fds(), 0);
        gpio_backend_remove();
    }
    int level(int offset) { return sim_gpio_level(&m->chip, offset); }

    MessageCapture cap;
    std::unique_ptr<MODEL_GPIO> m;
    std::unique_ptr<ConfigFile> cf;
    uint32_t rs = 0, bl = 0, d7 = 0;
};

}  // namespace

TEST_F(Gpiochip, OneCallPerChangeOnlyForTheLinesThatChange)
{
    EXPECT_EQ(rs, 1u);
    EXPECT_EQ(bl, 2u);
    EXPECT_EQ(d7, 4u);
    drv_generic_gpiochip_set(rs | bl, rs | bl);
    drv_generic_gpiochip_set(rs | bl | d7, bl);  // only RS falls
    drv_generic_gpiochip_set(bl, bl);            // nothing changes: no call
    ASSERT_EQ(m->sets.size(), 2u);
    EXPECT_EQ(m->sets[0].mask, (1ULL << 25) | (1ULL << 4));
    EXPECT_EQ(m->sets[1].mask, 1ULL << 25);
    EXPECT_EQ(m->sets[1].bits, 0u);
    EXPECT_EQ(level(25), 0);
    EXPECT_EQ(level(4), 1);
    EXPECT_EQ(drv_generic_gpiochip_calls(), 2u);
}

TEST_F(Gpiochip, InputsAndBackKeepTheOutputsLevels)
{
    drv_generic_gpiochip_set(bl | d7, bl | d7);
    drv_generic_gpiochip_inputs(d7);
    EXPECT_FALSE(m->chip.line[22].output);
    EXPECT_TRUE(m->chip.line[4].output);
    EXPECT_EQ(level(4), 1);                       // the backlight stays on
    EXPECT_EQ(drv_generic_gpiochip_get(d7), d7);  // a released data line reads its pull-up
    drv_generic_gpiochip_set(d7, 0);              // an input is not driven
    EXPECT_EQ(m->set_calls, 1u);
    drv_generic_gpiochip_inputs(0);
    EXPECT_TRUE(m->chip.line[22].output);
    EXPECT_EQ(level(22), 0);
    EXPECT_EQ(level(4), 1);
    EXPECT_EQ(m->config_calls, 2u);
    drv_generic_gpiochip_inputs(0);  // already so: no call
    EXPECT_EQ(m->config_calls, 2u);
}

TEST_F(Gpiochip, ALostChipIsLeftAloneUntilReopened)
{
    gpio_backend_unplug(ENODEV);
    drv_generic_gpiochip_set(rs, rs);
    EXPECT_EQ(drv_generic_gpiochip_lost(), ENODEV);
    unsigned long before = m->set_calls;
    drv_generic_gpiochip_set(bl, bl);
    EXPECT_EQ(drv_generic_gpiochip_reopen(), -1);
    gpio_backend_unplug(0);
    EXPECT_EQ(drv_generic_gpiochip_reopen(), 0);
    EXPECT_EQ(drv_generic_gpiochip_lost(), 0);
    EXPECT_EQ(m->set_calls, before);
    drv_generic_gpiochip_set(bl, bl);
    EXPECT_EQ(level(4), 1);
    EXPECT_STREQ(m->chip.line[4].consumer, "velmora");
}
