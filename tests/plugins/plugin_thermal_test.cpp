/*
 * Checks thermal zone temperatures and trip points read from sysfs trees, either captured hosts or
 * files a test writes itself. Zones and trip points can be named by type or by number. The plugin
 * keeps readings and reported failures between evaluations, so the tests steer a fake clock and
 * reset the plugin when the host changes.
 */
#include "plugins/plugin_thermal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Thermal : ::testing::Test {
    FakeClock clock;
    void SetUp() override { plugin_init_thermal(); }
    // The functions can still be evaluated after plugin_exit_thermal(), so they are removed here
    // separately. Clearing the sysroot keeps a host chosen by one test from leaking into the next.
    void TearDown() override
    {
        plugin_exit_thermal();
        DeleteFunctions();
        sysroot_set(nullptr);
    }
    static void host(const char *name) { sysroot_set((std::string(VELMORA_FIXTURES "/hosts/") + name).c_str()); }
};

TEST_F(Thermal, ZonesByTypeOrNumberWithTheirTripPoints)
{
    const struct {
        const char *host, *expression;
        double value;
    } cases[] = {
        {"desktop", "thermal::temp('x86_pkg_temp')", 45.0},
        {"desktop", "thermal::temp('ACPITZ')", 27.8},
        {"desktop", "thermal::temp(1)", 45.0},
        {"desktop", "thermal::trip('acpitz', 'critical')", 119.0},
        {"desktop", "thermal::trip(1, 1)", 0.0},
        {"laptop", "thermal::trip('acpitz', 0)", 105.0},
        {"rpi4", "thermal::temp('cpu-thermal')", 48.686},
        {"rpi4", "thermal::trip('cpu-thermal', 'critical')", 110.0},
    };
    MessageCapture messages;
    for (const auto &c : cases) {
        host(c.host);
        // Drops what was held from the previous host: desktop and laptop both have an acpitz zone,
        // and the clock does not move between rows.
        plugin_exit_thermal();
        EXPECT_EQ(eval_number(c.expression), c.value) << c.host << ": " << c.expression;
    }
    EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

TEST_F(Thermal, MissingZonesAndTripsAreToldOnce)
{
    host("desktop");
    MessageCapture messages;
    // Six failing calls yield three messages, so the second pass must stay silent.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(eval_text("thermal::temp('cpu-thermal')"), "");
        EXPECT_EQ(eval_text("thermal::temp(2)"), "");
        EXPECT_EQ(eval_text("thermal::trip('x86_pkg_temp', 'critical')"), "");
    }
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{
                                    "thermal: no zone 'cpu-thermal'; there are: 0 acpitz, 1 x86_pkg_temp",
                                    "thermal: no zone '2'; there are: 0 acpitz, 1 x86_pkg_temp",
                                    "thermal: no trip point 'critical' in zone x86_pkg_temp; there are: 0 passive, "
                                    "1 passive"}));
}

TEST_F(Thermal, CachedForTheWindowAndAZoneAddedLaterIsFound)
{
    SysrootDir root;
    root.write("/sys/class/thermal/thermal_zone0/type", "acpitz\n");
    // The file holds thousandths of a degree, so 40000 reads as 40.0.
    root.write("/sys/class/thermal/thermal_zone0/temp", "40000\n");
    EXPECT_EQ(eval_number("thermal::temp('acpitz')"), 40.0);
    root.write("/sys/class/thermal/thermal_zone0/temp", "41500\n");
    // The cached 40.0 still holds at exactly 250 ms and is replaced at 251 ms.
    clock.advance(250);
    EXPECT_EQ(eval_number("thermal::temp('acpitz')"), 40.0);
    clock.advance(1);
    EXPECT_EQ(eval_number("thermal::temp('acpitz')"), 41.5);

    EXPECT_EQ(eval_text("thermal::temp('iwlwifi_1')"), "");
    root.write("/sys/class/thermal/thermal_zone1/type", "iwlwifi_1\n");
    root.write("/sys/class/thermal/thermal_zone1/temp", "39000\n");
    // A failed lookup is not final: five seconds later the new zone is found.
    clock.advance(5000);
    EXPECT_EQ(eval_number("thermal::temp('iwlwifi_1')"), 39.0);
}

}  // namespace
