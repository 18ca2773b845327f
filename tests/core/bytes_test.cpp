#include "core/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every length across the word widths, a difference at every position of it, and the bytes
// just outside the n neither compared nor written.
TEST(Bytes, SameAndCopyAgreeWithTheLoopsAtEveryLengthAndPosition)
{
    for (size_t n = 0; n <= 40; n++) {
        std::string a(n + 2, 'k'), b(n + 2, 'k');
        a[0] = '<';
        b[0] = '>';  // before the span: must not count
        a[n + 1] = '[';
        b[n + 1] = ']';  // after it
        EXPECT_TRUE(bytes_same(a.data() + 1, b.data() + 1, n)) << n;
        EXPECT_TRUE(bytes_same_ref(a.data() + 1, b.data() + 1, n)) << n;
        for (size_t i = 0; i < n; i++) {
            std::string c = b;
            c[1 + i] = (char)0x80;
            EXPECT_FALSE(bytes_same(a.data() + 1, c.data() + 1, n)) << n << " at " << i;
            EXPECT_FALSE(bytes_same_ref(a.data() + 1, c.data() + 1, n)) << n << " at " << i;
        }

        std::string from(n, '\0'), to(n + 2, '#'), ref(n + 2, '#');
        for (size_t i = 0; i < n; i++)
            from[i] = (char)('a' + i % 26);
        bytes_copy(&to[1], from.data(), n);
        bytes_copy_ref(&ref[1], from.data(), n);
        EXPECT_EQ(to, "#" + from + "#") << n;
        EXPECT_EQ(ref, to) << n;
    }
}

}  // namespace
