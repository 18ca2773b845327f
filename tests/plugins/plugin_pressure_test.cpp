/*
 * Checks pressure::cpu, pressure::memory and pressure::io, which return one field of a resource's
 * "some" or "full" line under /proc/pressure. One test reads a stored host tree; the other writes
 * its own files and steps the clock to cover caching and missing data.
 */
#include "plugins/plugin_pressure.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

// Sets no system root of its own, so each test picks one; TearDown() resets it, or the next test
// would read the wrong tree.
struct Pressure : ::testing::Test {
    FakeClock clock;
    void SetUp() override { plugin_init_pressure(); }
    void TearDown() override
    {
        plugin_exit_pressure();
        DeleteFunctions();
        sysroot_set(nullptr);
    }
};

TEST_F(Pressure, FieldsOfEachResource)
{
    sysroot_set(VELMORA_FIXTURES "/hosts/desktop");
    // The field can be a number or a name, so 10 and 'avg60' both work, and letter case is
    // ignored.
    const struct {
        const char *expression;
        double value;
    } cases[] = {
        {"pressure::cpu('some', 10)", 1.53},
        {"pressure::cpu('SOME', 'avg60')", 0.87},
        {"pressure::cpu('some', 300)", 0.42},
        {"pressure::cpu('some', 'total')", 123456789},
        {"pressure::cpu('full', 10)", 0},
        {"pressure::memory('some', 60)", 0.12},
        {"pressure::memory('full', 'total')", 2100456},
        {"pressure::io('full', 10)", 10.10},
        {"pressure::io('some', 300)", 2.31},
    };
    MessageCapture messages;
    for (const auto &c : cases)
        EXPECT_EQ(eval_number(c.expression), c.value) << c.expression;
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
    // Wrong arguments give empty text and a message that quotes them, the number 15 appearing as
    // '15'.
    EXPECT_EQ(eval_text("pressure::io('some', 15)"), "");
    EXPECT_EQ(eval_text("pressure::io('half', 10)"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "pressure::io('some', '15'): use 'some' or 'full' and 10, 60, 300 or 'total'",
                                    "pressure::io('half', '10'): use 'some' or 'full' and 10, 60, 300 or 'total'"}));
}

TEST_F(Pressure, ReadAgainAfterTenMillisecondsAndMissingPartsTold)
{
    SysrootDir root;
    root.write("/proc/pressure/cpu", "some avg10=5.00 avg60=1.00 avg300=0.20 total=100\n");
    EXPECT_EQ(eval_number("pressure::cpu('some', 10)"), 5.0);
    root.write("/proc/pressure/cpu", "some avg10=7.25 avg60=1.00 avg300=0.20 total=200\n");
    // At 10 ms the first contents still serve, giving 5.0; the next millisecond brings in 7.25.
    clock.advance(10);
    EXPECT_EQ(eval_number("pressure::cpu('some', 10)"), 5.0);
    clock.advance(1);
    EXPECT_EQ(eval_number("pressure::cpu('some', 10)"), 7.25);

    MessageCapture messages;
    EXPECT_EQ(eval_text("pressure::cpu('full', 10)"), "");  // before Linux 5.13
    // The 11 ms steps pass the cache window, so each round could fail and report anew. The list
    // below has a single memory message, which shows that the failure is reported once.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(eval_text("pressure::memory('some', 10)"), "");  // a kernel without PSI
        clock.advance(11);
    }
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "pressure: no full avg10 in /proc/pressure/cpu",
                                    "pressure: read(/proc/pressure/memory) failed: No such file or directory"}));
}

}  // namespace
