/*
 * Checks the shared plugin helpers: rereading files through a kept descriptor, cutting text into
 * lines and pieces, judging the age of a table, building keys, trimming, converting numbers and
 * opening paths a user names. File tests work in a SysrootDir, which maps paths such as /proc/x
 * into a private tree. A stream is loaded first, then emptied piece by piece until a null pointer,
 * and the next load starts again from the beginning of the file.
 */
#include "plugins/helpers.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "hash/hash.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

TEST(PluginHelpers, StreamOpensOnceAndRereads)
{
    SysrootDir root;
    PLUGIN_STREAM s = {"/proc/x"};
    {
        MessageCapture messages;
        EXPECT_FALSE(plugin_stream_load(&s));
        EXPECT_EQ(messages.texts(), (std::vector<std::string>{"fopen(/proc/x) failed: No such file or directory"}));
    }
    // The failed open is not remembered: once the file exists, the next load of the same stream
    // succeeds.
    root.write("/proc/x", "first\n");
    ASSERT_TRUE(plugin_stream_load(&s));
    int fd = s.fd;
    EXPECT_STREQ(plugin_stream_piece(&s, 16), "first\n");
    // a longer text, then a shorter one, through the descriptor kept open
    std::string big(20000, 'x');
    root.write("/proc/x", big + "\nend");
    ASSERT_TRUE(plugin_stream_load(&s));
    EXPECT_EQ(s.fd, fd);
    size_t total = 0;
    while (const char *piece = plugin_stream_piece(&s, 1024))
        total += strlen(piece);
    // The 4 are the line feed and "end", giving 20004 characters over all pieces; none may be lost
    // where a long line is cut.
    EXPECT_EQ(total, big.size() + 4);
    root.write("/proc/x", "second\n");
    ASSERT_TRUE(plugin_stream_load(&s));
    EXPECT_STREQ(plugin_stream_piece(&s, 16), "second\n");
    EXPECT_EQ(plugin_stream_piece(&s, 16), nullptr);
    plugin_stream_close(&s);
    EXPECT_EQ(s.fd, -1);
    EXPECT_EQ(s.buffer, nullptr);
}

// The pieces are those fgets gives into a buffer of the same size, whatever the
// shape of the text: cut long lines, no final line feed, NUL bytes, carriage returns.
TEST(PluginHelpers, StreamPiecesAreThoseOfFgets)
{
    // The explicit length 14 keeps the NUL bytes, including the literal's own terminator as the
    // last one.
    const std::string texts[] = {
        "",
        "a\nbc\n",
        "abcdefghij\nxy",
        std::string("n\0ul\nafter\0\n\0", 14),
        "\n\n\r\nx\r\n",
        "exactly7\n1234567\n12345678",
        std::string(3000, 'w') + "\n" + std::string(5000, 'v'),
    };
    for (const std::string &text : texts) {
        // The sizes lie around the line lengths: "1234567" and its line feed are 8 bytes, so size
        // 8 gives the digits and then a lone line feed, while size 9 holds the whole line.
        for (size_t size : {2, 5, 8, 9, 256, 1024}) {
            SysrootDir root;
            root.write("/f", text);
            FILE *f = fopen((root.path() + "/f").c_str(), "r");
            ASSERT_NE(f, nullptr);
            std::vector<std::string> expected;
            std::vector<char> buf(size);
            // push_back copies only up to the first NUL, so a line "n\0ul" is expected as "n".
            while (fgets(buf.data(), (int)size, f) != nullptr)
                expected.push_back(buf.data());
            fclose(f);

            PLUGIN_STREAM s = {"/f"};
            // twice: a second load hands out the same pieces although callers changed the first
            for (int pass = 0; pass < 2; pass++) {
                ASSERT_TRUE(plugin_stream_load(&s));
                std::vector<std::string> got;
                size_t length = 0;
                while (char *piece = plugin_stream_piece(&s, size, &length)) {
                    EXPECT_EQ(length, strlen(piece));
                    got.push_back(piece);
                    // Overwriting a piece must not reach the next one, or the first pass would
                    // already differ.
                    memset(piece, '#', strlen(piece));
                }
                EXPECT_EQ(got, expected) << "size " << size << ", pass " << pass << ", text of " << text.size();
            }
            plugin_stream_close(&s);
        }
    }
}

// With 5 bytes a line keeps 4 characters and its rest is skipped: "abcdefgh" gives "abcd" and the
// next read starts at "xy". Line ends are dropped, a NUL ends the text, and a last line without a
// line feed still counts.
TEST(PluginHelpers, ReadLineCutsSkipsAndSurvivesNul)
{
    SysrootDir root;
    root.write("/f", std::string("abcdefgh\nxy\r\n") + std::string("n\0ul\nafter\n", 11) + "tail");
    FILE *f = fopen((root.path() + "/f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[5];
    std::vector<std::string> lines;
    while (plugin_read_line(f, buf, sizeof(buf)))
        lines.push_back(buf);
    fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"abcd", "xy", "n", "afte", "tail"}));
}

TEST(PluginHelpers, DescriptorReadsFromTheStart)
{
    SysrootDir root;
    // -2 stands for a file not opened yet and -1 for an open that failed. The buffer has one byte
    // more than the 8 asked for, to hold the terminator.
    int fd = -2;
    const char *step = "";
    char buf[9];
    EXPECT_EQ(plugin_fd_read(&fd, "/proc/y", 0, buf, 8, &step), -1);
    EXPECT_STREQ(step, "open");
    EXPECT_EQ(fd, -1);
    root.write("/proc/y", "1234567890");
    // The file exists by now, but the descriptor is still -1, so lseek fails with EBADF until the
    // caller sets it back to -2.
    EXPECT_EQ(plugin_fd_read(&fd, "/proc/y", 0, buf, 8, &step), -1) << "a failed open is not retried";
    EXPECT_STREQ(step, "lseek");
    EXPECT_EQ(errno, EBADF);
    fd = -2;
    EXPECT_EQ(plugin_fd_read(&fd, "/proc/y", 0, buf, 8, &step), 8);
    EXPECT_STREQ(buf, "12345678");
    // The same descriptor is read again from offset 0, and the text is terminated after 2 bytes;
    // otherwise "345678" would remain behind "ab".
    root.write("/proc/y", "ab");
    EXPECT_EQ(plugin_fd_read(&fd, "/proc/y", 0, buf, 8, &step), 2);
    EXPECT_STREQ(buf, "ab");
    plugin_fd_close(&fd);
    EXPECT_EQ(fd, -2);
}

TEST(PluginHelpers, FreshWindow)
{
    FakeClock clock;
    HASH h;
    hash_create(&h);
    EXPECT_FALSE(plugin_fresh(&h, 10)) << "never stored";
    hash_put(&h, "k", "v");
    EXPECT_TRUE(plugin_fresh(&h, 10)) << "age 0";
    clock.advance(1);
    EXPECT_TRUE(plugin_fresh(&h, 10));
    // The age is now 10, which still counts as fresh; the window includes its bound and ends at
    // 11.
    clock.advance(9);
    EXPECT_TRUE(plugin_fresh(&h, 10));
    clock.advance(1);
    EXPECT_FALSE(plugin_fresh(&h, 10));
    hash_destroy(&h);
}

TEST(PluginHelpers, KeysTrimsNumbersAndNames)
{
    char key[PLUGIN_KEY_MAX + 1];
    EXPECT_EQ(plugin_key(key, "ab", "cd"), 5);
    EXPECT_STREQ(key, "ab.cd");
    EXPECT_EQ(plugin_key(key, "disk_io", "3:0", "io"), 14);
    EXPECT_STREQ(key, "disk_io.3:0.io");
    // cut at 31 characters wherever the parts reach it
    const std::string a(29, 'a');
    // 29 letters, the dot and "b" make 31. The return value is the length after the cut, and a
    // first part that fills the key alone leaves no room for a dot.
    EXPECT_EQ(plugin_key(key, a.c_str(), "bcd", "e"), 31);
    EXPECT_EQ(std::string(key), a + ".b");
    EXPECT_EQ(plugin_key(key, (a + "aa").c_str(), "b"), 31);
    EXPECT_EQ(std::string(key), a + "aa");
    char text[] = " \t name \n";
    EXPECT_STREQ(plugin_trim(text), "name");
    struct {
        std::string text, trimmed;
    } spans[] = {{"", ""}, {"   ", ""}, {"x", "x"}, {" \t x y \r\n", "x y"}, {std::string(8, ' ') + "7 kB\n", "7 kB"}, {std::string(19, ' ') + "123", "123"}, {std::string(16, ' '), ""}};
    for (const auto &c : spans) {
        // trim_span gives a start and a length and leaves the text as it is. The preset 99 exposes
        // a length that was not written, as for text made of blanks only.
        size_t length = 99;
        const char *start = trim_span(c.text.data(), c.text.size(), &length);
        EXPECT_EQ(std::string(start, length), c.trimmed) << "'" << c.text << "'";
    }
    // Fractions are dropped toward zero, NaN gives 0, and values beyond int stop at its limits,
    // where a plain cast would be undefined.
    EXPECT_EQ(plugin_trunc(2.9), 2);
    EXPECT_EQ(plugin_trunc(-2.9), -2);
    EXPECT_EQ(plugin_trunc(NAN), 0);
    EXPECT_EQ(plugin_trunc(1e300), INT_MAX);
    EXPECT_EQ(plugin_trunc(-1e300), INT_MIN);
    static const char *const names[] = {"user", "Busy"};
    EXPECT_EQ(plugin_lookup("BUSY", names, 2), 1);
    EXPECT_EQ(plugin_lookup("idle", names, 2), -1);
}

// fstat calls the kernel's /proc and /sys files regular (of size 0 or 4096), so they are
// read; what a private tree puts under /proc is judged by what it is.
TEST(PluginHelpers, UserPathsOpenOnlyRegularFilesWithoutBlocking)
{
    struct Case {
        const char *path;
        bool opens;
    } real[] = {{"/proc/self/stat", true}, {"/proc/self/fd/0", false}, {"/dev/zero", false}, {"/", false}};
    for (const Case &c : real) {
        const char *why = "unset";
        FILE *f = plugin_open_user(sysroot_path(c.path).c_str(), &why);
        EXPECT_EQ(f != nullptr, c.opens) << c.path;
        if (f != nullptr) {
            EXPECT_EQ(why, nullptr);
            fclose(f);
        } else if (strcmp(c.path, "/proc/self/fd/0") != 0) {  // standard input may be anything
            EXPECT_EQ(why, plugin_not_regular) << c.path;
        }
    }
    // The private tree begins here; the paths in the loop above were looked up before it existed.
    SysrootDir root;
    root.write("/proc/stat", "cpu 1\n");
    std::string fifo = root.path() + "/proc/kmsg";
    // Opening a FIFO for reading normally waits for a writer, and this one has none, so the helper
    // must refuse it without waiting.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    alarm(10);  // an open that blocks ends the test here
    const char *why = nullptr;
    FILE *f = plugin_open_user(sysroot_path("/proc/stat").c_str(), &why);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(plugin_open_user(sysroot_path("/proc/kmsg").c_str(), &why), nullptr);
    EXPECT_EQ(why, plugin_not_regular);
    // The second refusal of the same path sets why to null, which tells the caller not to report
    // it again.
    EXPECT_EQ(plugin_open_user(sysroot_path("/proc/kmsg").c_str(), &why), nullptr);
    EXPECT_EQ(why, nullptr) << "reported once";
    EXPECT_EQ(plugin_open_user(sysroot_path("/proc/none").c_str(), &why), nullptr);
    EXPECT_STREQ(why, "No such file or directory");
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
}

}  // namespace
