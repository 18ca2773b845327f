// tests/soak/valgrind.sh: 30 s of the daemon under valgrind --leak-check=full against
// velmora-sim; no error, no leak. Skipped where valgrind or a plain build is missing.
#include <gtest/gtest.h>

#include <string>

#include "support/run_process.h"

TEST(Valgrind, ThirtySecondsWithoutErrorsOrLeaks)
{
    RunResult r = run_process({"/bin/bash", VELMORA_SOURCE_DIR "/tests/soak/valgrind.sh", "-d", "30", "-b",
                               VELMORA_BINARY_DIR},
                              "", 120000);
    if (r.status == 2)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nvalgrind: PASS\n"), std::string::npos) << r.out << r.err;
}
