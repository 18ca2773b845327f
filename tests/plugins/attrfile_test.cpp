/*
 * Checks the cached reading of small attribute files and the lookup of numbered directories, both
 * inside a private root. An ATTR_FILE keeps its descriptor and last outcome between calls, and the
 * fake clock decides when that outcome is too old.
 */
#include "plugins/attrfile.h"

#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/plugin_env.h"

namespace {

TEST(Attrfile, ReadAgainOnlyAfterTheWindowAndFailuresCachedAsLong)
{
    FakeClock clock;
    SysrootDir root;
    root.write("/sys/x/temp1_input", "45000\n");
    ATTR_FILE f;
    f.path = "/sys/x/temp1_input";
    long long v = 0;
    ASSERT_TRUE(attr_integer(&f, 100, &v));
    EXPECT_EQ(v, 45000);
    int fd = f.fd;
    root.write("/sys/x/temp1_input", "-7\n");
    // An age equal to the window still gives the old value; the file is read again at 101.
    clock.advance(100);
    ASSERT_TRUE(attr_integer(&f, 100, &v));
    EXPECT_EQ(v, 45000);
    clock.advance(1);
    ASSERT_TRUE(attr_integer(&f, 100, &v));
    EXPECT_EQ(v, -7);
    EXPECT_EQ(f.fd, fd) << "one descriptor, re-read in place";

    // Refused are an empty file, trailing letters, a number beyond long long and a second line.
    const char *bad[] = {"", "12abc\n", "99999999999999999999\n", "1\n2\n"};
    for (const char *text : bad) {
        root.write("/sys/x/temp1_input", text);
        clock.advance(101);
        EXPECT_FALSE(attr_integer(&f, 100, &v)) << text;
    }
    attr_close(&f);

    ATTR_FILE missing;
    missing.path = "/sys/x/none";
    EXPECT_FALSE(attr_load(&missing, 100));
    EXPECT_TRUE(attr_gone(&missing));
    root.write("/sys/x/none", "1\n");
    EXPECT_FALSE(attr_load(&missing, 100)) << "the failure holds for the window";
    clock.advance(101);
    EXPECT_TRUE(attr_load(&missing, 100));
    attr_close(&missing);
}

TEST(Attrfile, NumberedEntriesInNumericOrderAndRealPathsWithoutTheRoot)
{
    SysrootDir root;
    // Sorting as text would put hwmon10 before hwmon2. Names without a number or with another
    // prefix are left out.
    for (const char *n : {"hwmon10", "hwmon2", "hwmon0", "hwmonx", "hwmon", "other1"})
        root.write(std::string("/sys/class/hwmon/") + n + "/name", "n\n");
    EXPECT_EQ(attr_numbered("/sys/class/hwmon", "hwmon"), (std::vector<int>{0, 2, 10}));
    root.write("/sys/devices/platform/coretemp.0/hwmon/hwmon3/name", "coretemp\n");
    // The link is relative, so it resolves inside the private root.
    ASSERT_EQ(symlink("../../devices/platform/coretemp.0/hwmon/hwmon3",
                      (root.path() + "/sys/class/hwmon/hwmon3").c_str()),
              0);
    EXPECT_EQ(attr_real_path("/sys/class/hwmon/hwmon3"), "/sys/devices/platform/coretemp.0/hwmon/hwmon3");
    EXPECT_EQ(attr_read_text("/sys/class/hwmon/hwmon3/name"), "coretemp");
    // A path that does not exist comes back unchanged.
    EXPECT_EQ(attr_real_path("/sys/class/hwmon/hwmon9"), "/sys/class/hwmon/hwmon9");
}

}  // namespace
