// The parallel port's queue: while the main loop runs the pump, characters and glyphs
// wait for it and go out one controller wait apart; anything else goes after them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/pump.h"
#include "core/timer.h"
#include "drivers/drv_HD44780.h"
#include "support/hd_session.h"

namespace {

std::string display(const std::string &lines)
{
    return "Display LCD {\nDriver 'HD44780'\nPort '/dev/parport0'\n" + lines + "}\n";
}

// The main loop's part: run the pump and sleep what it asks, until it asks nothing.
// Returns the waits it asked for, in microseconds.
std::vector<long> pump_until_empty()
{
    std::vector<long> waits;
    for (int guard = 0; guard < 1000; guard++) {
        struct timespec d = {1, 0};
        pump_run(&d);
        if (d.tv_sec == 1)
            break;
        waits.push_back(d.tv_nsec / 1000);
        clock_advance_us(d.tv_nsec / 1000 + 1);
    }
    return waits;
}

struct Queued : ::testing::Test {
    ModelSetup setup;
    std::unique_ptr<HdSession> hs;
    void SetUp() override
    {
        setup.wires = {{"GPO", "INIT"}};
        hs = std::make_unique<HdSession>(display("Size '20x4'\nGPOs 1\nWire.GPO 'INIT'\n"), setup);
        ASSERT_EQ(hs->status(), 0);
        clock_advance_us(10000);  // the start's last wait is over
        model_clear_traffic();
        pump_attach(1);
    }
    void TearDown() override
    {
        pump_attach(0);
        hs.reset();
    }
    size_t sent() { return model_count(0); }
};

TEST_F(Queued, TextWaitsForThePumpAndGoesOutOneWaitApart)
{
    drv_HD_write(1, 2, "abc", 3);
    EXPECT_EQ(sent(), 0u) << "nothing goes out while the driver is drawing";
    std::vector<long> waits = pump_until_empty();
    // the address and three characters: the loop sleeps through the three waits between them
    ASSERT_EQ(waits.size(), 3u);
    for (long w : waits) {
        EXPECT_GT(w, 20) << "a wait this short is spun, not slept";
        EXPECT_LE(w, 80);
    }
    EXPECT_EQ(sent(), 4u);
    EXPECT_EQ(model_rows()[1].substr(0, 6), "  abc ");
    EXPECT_EQ(sim_lcd_violations(&model().port.lcd), 0u) << sim_lcd_violation_text(&model().port.lcd);
}

TEST_F(Queued, OtherOutputAndTheNextPassGoAfterWhatWaits)
{
    // the GPO latch shares the data lines: the queue is emptied first, in order
    drv_HD_write(0, 0, "xy", 2);
    EXPECT_EQ(drv_HD_GPO(0, 1), 1);
    EXPECT_EQ(model().port.pp.gpo, 0x01);
    EXPECT_EQ(model_rows()[0].substr(0, 2), "xy");
    EXPECT_TRUE(pump_until_empty().empty());

    // a timer pass sends what the last one left before its first callback runs
    drv_HD_write(2, 0, "pq", 2);
    static std::string seen;
    seen.clear();
    timer_add([](void *) { seen = model_rows()[2].substr(0, 2); }, nullptr, 0, 1);
    clock_advance_us(1000);
    struct timespec d;
    timer_process(&d);
    EXPECT_EQ(seen, "pq");

    // and the driver's end sends everything still waiting, before it clears the display
    drv_HD_write(3, 0, "zz", 2);
    model_clear_traffic();
    EXPECT_EQ(hs->quit(), 0);
    std::string t = model_traffic();
    size_t z = t.find("'z'"), clear = t.find("clear");
    EXPECT_NE(z, std::string::npos) << t;
    EXPECT_NE(clear, std::string::npos) << t;
    EXPECT_LT(z, clear) << t;
}

TEST_F(Queued, WithoutTheMainLoopBytesGoOutAtOnce)
{
    pump_attach(0);
    drv_HD_write(0, 0, "now", 3);
    EXPECT_EQ(sent(), 4u);
    EXPECT_EQ(model_rows()[0].substr(0, 3), "now");
}

}  // namespace
