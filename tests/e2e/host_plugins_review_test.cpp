// The interactive evaluator without a display reads this host's real /proc.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace {

// What the evaluator printed after each prompt, in order.
std::vector<std::string> answers(const std::string &out)
{
    std::vector<std::string> lines;
    const std::string prompt = "eval> ";
    size_t pos = out.find(prompt);
    while (pos != std::string::npos) {
        pos += prompt.size();
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            break;
        lines.push_back(out.substr(pos, end - pos));
        pos = out.find(prompt, end);
    }
    return lines;
}

double first_number_of(const std::string &path, const std::string &key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            std::istringstream rest(line.substr(key.size()));
            double value = -1;
            rest >> value;
            return value;
        }
    }
    return -1;
}

}  // namespace

TEST(HostPlugins, InteractiveEvaluatorReadsThisHost)
{
    char tmpl[] = "/tmp/velmora-host-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, conf = dir + "/velmora.conf";
    std::string text = "Display 'LCD'\nDisplay LCD {\n Driver 'NoSuchDriver'\n}\n";
    int fd = open(conf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);

    // the pause gives the second CPU evaluation a window with ticks in it
    const char *script = "{ printf \"meminfo('MemTotal')\\nloadavg(1)\\nuptime()\\nproc_stat::cpu('busy', 500)\\n\";"
                         " sleep 0.3; printf \"proc_stat::cpu('busy', 500)\\n\"; } | \"$0\" -i -i -f \"$1\"";
    RunResult r = run_process({"/bin/sh", "-c", script, VELMORA_BIN, conf});
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> got = answers(r.out);
    ASSERT_EQ(got.size(), 6u) << r.out;  // five answers and the prompt at end of input

    // a string in kB, the same as the kernel's line
    double total = first_number_of("/proc/meminfo", "MemTotal:");
    ASSERT_GT(total, 0);
    char expect[32];
    snprintf(expect, sizeof(expect), "'%lld'", (long long)total);
    EXPECT_EQ(got[0], expect);

    double load = std::stod(got[1]);
    EXPECT_GE(load, 0);
    EXPECT_LT(load, 10000);

    double up = std::stod(got[2]);
    double now = first_number_of("/proc/uptime", "");
    EXPECT_GT(up, 0);
    EXPECT_LE(up, now);
    EXPECT_GT(up, now - 60);

    double busy = std::stod(got[4]);
    EXPECT_GE(busy, 0);
    EXPECT_LE(busy, 100);
    EXPECT_EQ(got[5], "");
}
