#include "daemon/mainloop.h"
#include "daemon/subsystem.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/timer.h"
#include "expr/evaluator.h"
#include "plugins/plugin.h"
#include "support/messages.h"
#include "widgets/layout.h"
#include "widgets/widget.h"
#include "widgets/widget_timer.h"

namespace {

// Puts the four signals back to their defaults and clears the recorded signal.
struct Signals {
    Signals() { got_signal = 0; }
    ~Signals()
    {
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            signal(s, SIG_DFL);
        got_signal = 0;
    }
};

void send_signal(void *data)
{
    raise((int)(long)data);
}

std::string eval(const char *expr)
{
    void *tree = nullptr;
    std::string out = "<compile failed>";
    if (Compile(expr, &tree) == 0) {
        RESULT r = {0, 0, 0.0, nullptr};
        Eval(tree, &r);
        const char *s = R2S(&r);
        out = s ? s : "";
        DelResult(&r);
    }
    DelTree(tree);
    return out;
}

// Runs the evaluator over input and returns what it printed.
std::string session(const std::string &input)
{
    FILE *in = fmemopen((void *)input.data(), input.size(), "r");
    if (input.empty())
        in = fopen("/dev/null", "r");
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    interactive_mode(in, out);
    fclose(in);
    fclose(out);
    std::string s(buf, len);
    free(buf);
    return s;
}

void no_value(RESULT *)
{
}

}  // namespace

TEST(Mainloop, EmptyTimerTableEndsTheLoopAtOnce)
{
    Signals keep;
    MessageCapture cap;
    EXPECT_EQ(mainloop_run(), 0);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"huh? not one single timer to process? dazed and confused...",
                                                     "velmora: leaving main loop"}));
}

TEST(Mainloop, SignalsEndTheLoopWithTheirNumber)
{
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
        Signals keep;
        mainloop_signals();
        timer_add(nullptr, nullptr, 1000, 0);  // keeps the loop asleep
        timer_add(send_signal, (void *)(long)sig, 20, 1);
        MessageCapture cap;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(mainloop_run(), sig);
        // raised inside a callback: the loop must not sleep out the 1000 ms first
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(cap.texts(), (std::vector<std::string>{"velmora: got signal " + std::to_string(sig),
                                                         "velmora: leaving main loop"}));
        // the handler stays installed after it ran
        got_signal = 0;
        raise(sig);
        EXPECT_EQ(got_signal, sig);
    }
}

TEST(Mainloop, SignalFromOutsideCutsTheSleepShort)
{
    Signals keep;
    mainloop_signals();
    timer_add(nullptr, nullptr, 10000, 0);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        usleep(50000);
        kill(parent, SIGTERM);
        _exit(0);
    }
    MessageCapture cap;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mainloop_run(), SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    waitpid(child, nullptr, 0);
}

TEST(Mainloop, StopSignalEndsABlockingCall)
{
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        // the call blocks in a child, so that a call the signal fails to end costs only time
        pid_t child = fork();
        if (child == 0) {
            mainloop_signals();
            int fds[2];
            if (pipe(fds) != 0)
                _exit(2);
            pid_t self = getpid();
            if (fork() == 0) {
                usleep(50000);
                kill(self, sig);
                _exit(0);
            }
            char c;
            ssize_t n = read(fds[0], &c, 1);  // nobody writes: only a signal ends it
            _exit(n == -1 && errno == EINTR && got_signal == sig ? 0 : 1);
        }
        int status = -1;
        for (int waited = 0; waited < 3000 && waitpid(child, &status, WNOHANG) == 0; waited += 10)
            usleep(10000);
        if (status == -1) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

TEST(Mainloop, TimerWidgetsRunUntilSignalledThenShutDown)
{
    Signals keep;
    char tmpl[] = "/tmp/velmora-loop-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    std::string text =
        "Variables {\n n 0\n}\n"
        "Widget Count {\n class 'timer'\n expression n = n + 1\n update 10\n}\n"
        "Widget Idle {\n class 'timer'\n expression m = 1\n active 0\n}\n"
        "Layout L {\n Timer1 'Count'\n Timer2 'Idle'\n}\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);

    MessageCapture cap;
    ASSERT_EQ(cfg_init(tmpl), 0);
    unlink(tmpl);
    ASSERT_EQ(plugin_init(), 0);
    widget_timer_register();
    layout_init("L");
    timer_add(send_signal, (void *)(long)SIGTERM, 200, 1);
    mainloop_signals();
    EXPECT_EQ(mainloop_run(), SIGTERM);

    int n = atoi(eval("n").c_str());
    EXPECT_GE(n, 5);  // every 10 ms for 200 ms, give or take a loaded machine
    EXPECT_LE(n, 21);
    EXPECT_EQ(eval("m"), "");  // an inactive timer never evaluates

    widget_unregister();
    running_background = 0;
    subsystem_stop_all();
    EXPECT_STREQ(cfg_source(), "");
    EXPECT_EQ(eval("n"), "");  // variables released with the plugins
    int active = -1;
    EXPECT_EQ(timer_slots(&active), 0);
    EXPECT_EQ(cap.texts(0), std::vector<std::string>{});
}

TEST(Mainloop, InteractiveSessions)
{
    MessageCapture cap;  // the evaluator's own complaints
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", "\neval> \n"},
        {"1+2\n", "\neval> 3\neval> \n"},
        {"\n\n", "\neval> eval> eval> \n"},
        {"1+2", "\neval> \n"},  // a last line without line feed is not evaluated
        {"'a' . 'b'\n2*3\n", "\neval> 'ab'\neval> 6\neval> \n"},
        {"1 2\n", "\neval> eval> \n"},  // compile failure prints nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(session(c.in), c.out) << c.in;

    // a function that sets no value
    AddFunction("novalue", no_value);
    EXPECT_EQ(session("novalue()\n"), "\neval> internal error: unknown result type 0\neval> \n");
    DeleteFunctions();

    // a line longer than the 1023 characters of one read is evaluated in pieces
    std::string longline = std::string(1022, ' ') + "1" + "+2\n";
    EXPECT_EQ(session(longline), "\neval> 1\neval> 2\neval> \n");
}
