#include "plugins/helpers.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hash/hash.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

TEST(PluginHelpers, StreamOpensOnceAndRewinds)
{
    SysrootDir root;
    PLUGIN_STREAM s = {"/proc/x", nullptr};
    {
        MessageCapture messages;
        EXPECT_EQ(plugin_stream_rewind(&s), nullptr);
        EXPECT_EQ(messages.texts(), (std::vector<std::string>{"fopen(/proc/x) failed: No such file or directory"}));
    }
    root.write("/proc/x", "first\n");
    FILE *f = plugin_stream_rewind(&s);
    ASSERT_NE(f, nullptr);
    char buf[16];
    ASSERT_TRUE(plugin_read_piece(f, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "first\n");
    root.write("/proc/x", "second\n");
    EXPECT_EQ(plugin_stream_rewind(&s), f);
    ASSERT_TRUE(plugin_read_piece(f, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "second\n");
    EXPECT_FALSE(plugin_read_piece(f, buf, sizeof(buf)));
    plugin_stream_close(&s);
    EXPECT_EQ(s.file, nullptr);
}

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
    int fd = -2;
    const char *step = "";
    char buf[9];
    EXPECT_EQ(plugin_fd_read(&fd, "/proc/y", 0, buf, 8, &step), -1);
    EXPECT_STREQ(step, "open");
    EXPECT_EQ(fd, -1);
    root.write("/proc/y", "1234567890");
    EXPECT_EQ(plugin_fd_read(&fd, "/proc/y", 0, buf, 8, &step), -1) << "a failed open is not retried";
    EXPECT_STREQ(step, "lseek");
    EXPECT_EQ(errno, EBADF);
    fd = -2;
    EXPECT_EQ(plugin_fd_read(&fd, "/proc/y", 0, buf, 8, &step), 8);
    EXPECT_STREQ(buf, "12345678");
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
    EXPECT_FALSE(plugin_fresh(&h, 10)) << "age 0";
    clock.advance(1);
    EXPECT_TRUE(plugin_fresh(&h, 10));
    clock.advance(9);
    EXPECT_TRUE(plugin_fresh(&h, 10));
    clock.advance(1);
    EXPECT_FALSE(plugin_fresh(&h, 10));
    hash_destroy(&h);
}

TEST(PluginHelpers, KeysTrimsNumbersAndNames)
{
    char key[8];
    EXPECT_EQ(plugin_key(key, sizeof(key), "ab", "cd"), 5);
    EXPECT_STREQ(key, "ab.cd");
    plugin_key(key, sizeof(key), "disk", "3:0", "io");
    EXPECT_STREQ(key, "disk.3:");
    char text[] = " \t name \n";
    EXPECT_STREQ(plugin_trim(text), "name");
    EXPECT_EQ(plugin_trunc(2.9), 2);
    EXPECT_EQ(plugin_trunc(-2.9), -2);
    EXPECT_EQ(plugin_trunc(NAN), 0);
    EXPECT_EQ(plugin_trunc(1e300), INT_MAX);
    EXPECT_EQ(plugin_trunc(-1e300), INT_MIN);
    static const char *const names[] = {"user", "Busy"};
    EXPECT_EQ(plugin_lookup("BUSY", names, 2), 1);
    EXPECT_EQ(plugin_lookup("idle", names, 2), -1);
}

}  // namespace
