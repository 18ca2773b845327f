// The main of every test program: after each test, also one that failed an ASSERT half-way,
// every subsystem of the daemon's table is stopped, so the next test starts from the same
// empty state (no function, variable, configuration entry, widget, timer, driver or fake
// display left).
#include <gtest/gtest.h>

#include "daemon/subsystem.h"
#include "support/fake_text_driver.h"

namespace {

class SubsystemReset : public testing::EmptyTestEventListener {
    // runs after the fixture's TearDown and destructor
    void OnTestEnd(const testing::TestInfo &) override
    {
        subsystem_stop_all();
        fake_text_remove();
    }
};

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new SubsystemReset);
    return RUN_ALL_TESTS();
}
