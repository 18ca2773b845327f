// The two-minute soak: tests/soak/soak.sh against the built daemon and simulator
// (40 widgets, 16 workers, a restart every 10 s); no growth, nothing left behind.
#include <gtest/gtest.h>

#include <string>

#include "support/run_process.h"

TEST(Soak, TwoMinutesWithRestartsNeitherGrowNorLeaveAnythingBehind)
{
    RunResult r = run_process({"/bin/bash", VELMORA_SOURCE_DIR "/tests/soak/soak.sh", "-d", "120", "-b",
                               VELMORA_BINARY_DIR, "-i", "3"},
                              "", 200000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nsoak: PASS\n"), std::string::npos) << r.out << r.err;
}
