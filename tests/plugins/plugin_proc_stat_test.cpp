#include "plugins/plugin_proc_stat.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sysroot.h"
#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct ProcStat : PluginTest<plugin_init_proc_stat, plugin_exit_proc_stat> {
    void stat(const std::string &text) { root.write("/proc/stat", text); }
};

// The n-th word of the first line of text that starts with prefix.
std::string word_of(const std::string &text, const std::string &prefix, int n)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) {
            std::istringstream words(line);
            std::string w;
            for (int i = 0; i <= n; i++)
                words >> w;
            return w;
        }
    return "<none>";
}

TEST(ProcStatHost, ReadsThisMachinesCapture)
{
    sysroot_set(VELMORA_FIXTURES "/proc/host");
    plugin_init_proc_stat();
    std::string text = read_file(VELMORA_FIXTURES "/proc/host/proc/stat");
    EXPECT_EQ(eval_text("proc_stat('cpu.user')"), word_of(text, "cpu ", 1));
    EXPECT_EQ(eval_text("proc_stat('cpu0.idle')"), word_of(text, "cpu0 ", 4));
    EXPECT_EQ(eval_text("proc_stat('btime')"), word_of(text, "btime ", 1));
    EXPECT_EQ(eval_text("proc_stat('intr.sum')"), word_of(text, "intr ", 1));
    EXPECT_EQ(eval_text("proc_stat('procs_running')"), word_of(text, "procs_running ", 1));
    // one sample only: no rate yet
    EXPECT_EQ(eval_number("proc_stat::cpu('busy', 500)"), 0);
    plugin_exit_proc_stat();
    sysroot_set(nullptr);
}

TEST_F(ProcStat, LinesBecomeKeys)
{
    stat("cpu  1 2 3 4 5 6 7 8 9 10\n"
         "cpu1 11 12 13 14\n"
         "page 21 22\n"
         "swap 31 32\n"
         "intr 100 1 2\n"
         "disk_io: (3,0):(10,4,80,6,96) (3,1):(1,1,8,0,0)\n"
         "ctxt 123456\n"
         "lonely\n");
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {
        {"cpu.user", "1"},
        {"cpu.sirq", "7"},
        {"cpu1.idle", "14"},
        {"cpu1.iow", ""},
        {"page.in", "21"},
        {"page.out", "22"},
        {"swap.in", "31"},
        {"swap.out", "32"},
        {"intr.sum", "100"},
        {"intr.0", "1"},
        {"intr.1", "2"},
        {"intr.2", ""},
        {"disk_io.3:0.io", "10"},
        {"disk_io.3:0.rblk", "80"},
        {"disk_io.3:0.wblk", "96"},
        {"disk_io.3:1.io", "1"},
        {"disk_io.3:1.rblk", "8"},
        {"ctxt", "123456"},
        {"CTXT", "123456"},
        {"lonely", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_text(std::string("proc_stat('") + c.key + "')"), c.value) << c.key;
    // numbers after the seventh are not kept under any name
    EXPECT_EQ(eval_text("proc_stat('cpu.8')"), "");
}

TEST_F(ProcStat, LongKeysAreCutAt31)
{
    std::string word(40, 'k');
    stat(word + " 5\ncpu" + std::string(30, 'x') + " 9\n");
    EXPECT_EQ(eval_text("proc_stat('" + word.substr(0, 31) + "')"), "5");
    // "cpu" + 30 x + ".user" cut to 31 characters
    EXPECT_EQ(eval_text("proc_stat('cpu" + std::string(28, 'x') + "')"), "9");
}

// Around the cut: "cpu" + 21 x + ".system" is 31 characters and kept whole,
// one x more and the key loses its last letter.
TEST_F(ProcStat, CpuKeysAtTheCut)
{
    std::string fits = "cpu" + std::string(21, 'x'), over = "cpu" + std::string(22, 'y');
    stat(fits + " 1 2 3 4\n" + over + " 5 6 7 8\n");
    EXPECT_EQ(eval_text("proc_stat('" + fits + ".system')"), "3");
    EXPECT_EQ(eval_text("proc_stat('" + fits + ".idle')"), "4");
    EXPECT_EQ(eval_text("proc_stat('" + over + ".syste')"), "7");
    EXPECT_EQ(eval_text("proc_stat('" + over + ".system')"), "");
    EXPECT_EQ(eval_text("proc_stat('" + over + ".idle')"), "8");
}

TEST_F(ProcStat, RatesAndSharesFromTwoSamples)
{
    stat("cpu 100 0 100 800 0 0 0\nctxt 1000\ndisk_io: (3,0):(10,4,80,6,96) (8,0):(1,1,8,0,0)\n");
    // the first pass of a layout asks every rate it shows: one sample, no rate yet
    for (const char *e : {"proc_stat::cpu('busy', 500)", "proc_stat('ctxt', 1000)", "proc_stat::disk('.*', 'rblk', 1000)",
                          "proc_stat::disk('.*', 'IO', 1000)"})
        EXPECT_EQ(eval_number(e), 0) << e;
    clock.advance(2000);
    stat("cpu 150 0 150 1100 0 100 0\nctxt 5000\ndisk_io: (3,0):(20,4,180,6,96) (8,0):(5,1,48,0,0)\n");
    // per second: user 25, system 25, idle 150, irq 50; total 250
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('user', 500)"), 10);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('idle', 500)"), 60);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('irq', 500)"), 20);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('BUSY', 500)"), 40);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('iowait', 500)"), 0);
    EXPECT_EQ(eval_number("proc_stat::cpu('steal', 500)"), 0);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat('ctxt', 1000)"), 2000);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat('ctxt', 0)"), 5000);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat('ctxt', 999.9)"), 2000);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::disk('3:0', 'rblk', 1000)"), 50);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::disk('.*', 'rblk', 1000)"), 70);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::disk('.*', 'IO', 1000)"), 7);
}

TEST_F(ProcStat, CacheWindowIsZeroToTenMilliseconds)
{
    stat("ctxt 1\n");
    EXPECT_EQ(eval_text("proc_stat('ctxt')"), "1");
    stat("ctxt 2\n");
    EXPECT_EQ(eval_text("proc_stat('ctxt')"), "1") << "age 0: cached";
    clock.advance(5);
    EXPECT_EQ(eval_text("proc_stat('ctxt')"), "1") << "5 ms: cached";
    clock.advance(5);
    EXPECT_EQ(eval_text("proc_stat('ctxt')"), "1") << "10 ms: cached";
    clock.advance(1);
    EXPECT_EQ(eval_text("proc_stat('ctxt')"), "2") << "11 ms: read";
}

TEST_F(ProcStat, CpuShareAsTextAndBarInOnePassReadsOnce)
{
    // one pass of a layout: the text and the bar both ask for the share; the file changes
    // between them, so a second read would add a sample 0 ms after the first and the
    // rate over the 500 ms window would change
    stat("cpu 100 0 100 800 0 0 0\n");
    eval_number("proc_stat::cpu('busy', 500)");
    clock.advance(1000);
    stat("cpu 150 0 150 900 0 0 0\n");
    double text = eval_number("proc_stat::cpu('busy', 500)");
    stat("cpu 900 0 900 900 0 0 0\n");
    double bar = eval_number("proc_stat::cpu('busy', 500)");
    EXPECT_DOUBLE_EQ(text, 50);
    EXPECT_DOUBLE_EQ(bar, text);
    clock.advance(100);
    EXPECT_GT(eval_number("proc_stat::cpu('busy', 500)"), 50) << "the next pass reads";
}

// Shares asked in one pass with other windows each take their own window, also when
// the same window is asked again after another.
TEST_F(ProcStat, CpuSharesOfOneReadFollowTheirWindows)
{
    stat("cpu 0 0 0 0 0 0 0\n");
    eval_number("proc_stat::cpu('busy', 500)");
    clock.advance(400);
    stat("cpu 100 0 0 300 0 0 0\n");  // 25 % busy over the first 400 ms
    eval_number("proc_stat::cpu('busy', 500)");
    clock.advance(400);
    stat("cpu 400 0 0 400 0 0 0\n");  // 75 % over the next 400 ms
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('busy', 300)"), 75);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('busy', 500)"), 50);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('idle', 300)"), 25);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('busy', 500)"), 50);
    clock.advance(100);
    stat("cpu 400 0 0 500 0 0 0\n");  // all idle for 100 ms
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('busy', 50)"), 0);
    EXPECT_DOUBLE_EQ(eval_number("proc_stat::cpu('busy', 300)"), 60) << "the next read's window: 300 of 500";
}

TEST_F(ProcStat, HistoryHoldsSixtyFourSamples)
{
    // ctxt = i*i at i*100 ms, 70 reads
    for (int i = 0; i < 70; i++) {
        if (i > 0)
            clock.advance(100);
        stat("ctxt " + std::to_string(i * i) + "\n");
        EXPECT_EQ(eval_text("proc_stat('ctxt')"), std::to_string(i * i));
        eval_number("proc_stat('ctxt', 250)");  // a rate shown on every pass keeps the history
    }
    clock.advance(5);
    // delay 250 ms: the newest sample older than that is 3 back (300 ms)
    EXPECT_DOUBLE_EQ(eval_number("proc_stat('ctxt', 250)"), (69.0 * 69 - 66 * 66) / 0.3);
    // no sample is 100 s old: the oldest kept is 63 back
    EXPECT_NEAR(eval_number("proc_stat('ctxt', 100000)"), (69.0 * 69 - 6 * 6) / 6.3, 1e-9);
}

TEST_F(ProcStat, FailuresGiveEmptyOrZero)
{
    MessageCapture messages;
    EvalResult r = eval_expr("proc_stat::cpu('busy', 500)");
    EXPECT_EQ(r.type, R_STRING);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(eval_text("proc_stat('ctxt')"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"fopen(/proc/stat) failed: No such file or directory",
                                                          "fopen(/proc/stat) failed: No such file or directory"}));
    messages.clear();
    stat("ctxt 7\n");
    EXPECT_EQ(eval_text("proc_stat('ctxt')"), "7") << "the next call tries again";
    EXPECT_EQ(eval_text("proc_stat('nothing')"), "");
    EXPECT_EQ(eval_number("proc_stat('nothing', 100)"), 0);
    EXPECT_EQ(eval_text("proc_stat()"), "");
    EXPECT_EQ(eval_text("proc_stat('ctxt', 1, 2)"), "");
    EXPECT_EQ(eval_number("proc_stat::disk('[', 'io', 100)"), 0);
    std::vector<std::string> texts = messages.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "proc_stat(): wrong number of parameters");
    EXPECT_EQ(texts[1], "proc_stat(): wrong number of parameters");
    EXPECT_EQ(texts[2].rfind("error in regular expression: ", 0), 0u) << texts[2];
}

TEST_F(ProcStat, OverlongLinesAreReadInPieces)
{
    // a 1023-character piece ends inside the line; the rest is a line of its own
    std::string intr = "intr 9";
    while (intr.size() < 1023)
        intr += " 1";
    intr.resize(1023);
    stat(intr + "77 88\nctxt 5\n");
    EXPECT_EQ(eval_text("proc_stat('intr.sum')"), "9");
    EXPECT_EQ(eval_text("proc_stat('77')"), "88");
    EXPECT_EQ(eval_text("proc_stat('ctxt')"), "5");
}

}  // namespace
