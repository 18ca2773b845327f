/*
 * Runs one table of lines through prefix_is and prefix_is_ref and expects the same answer from
 * both for three words. A line shorter than the word, an empty line and a difference in case must
 * not match.
 */
#include "core/prefix.h"

#include <gtest/gtest.h>

namespace {

TEST(Prefix, MatchesAsStrncmp)
{
    const struct {
        const char *line;
        bool cpu, page, disk_io;
    } cases[] = {
        {"cpu  1 2 3", true, false, false},
        {"cpu0 1 2", true, false, false},
        {"cp", false, false, false},  // shorter than the word: stops at the terminator
        {"", false, false, false},
        {"CPU 1", false, false, false},
        {"page 1 2", false, true, false},
        {"pages 1", false, false, false},
        {"disk_io: (3,0)", false, false, true},
        {"disk_io", false, false, false},
    };
    // The space in "page " is part of the word, which is why "pages 1" fails while "page 1 2"
    // matches.
    for (const auto &c : cases) {
        EXPECT_EQ(prefix_is(c.line, "cpu"), c.cpu) << c.line;
        EXPECT_EQ(prefix_is_ref(c.line, "cpu"), c.cpu) << c.line;
        EXPECT_EQ(prefix_is(c.line, "page "), c.page) << c.line;
        EXPECT_EQ(prefix_is_ref(c.line, "page "), c.page) << c.line;
        EXPECT_EQ(prefix_is(c.line, "disk_io:"), c.disk_io) << c.line;
        EXPECT_EQ(prefix_is_ref(c.line, "disk_io:"), c.disk_io) << c.line;
    }
}

}  // namespace
