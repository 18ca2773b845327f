/*
 * Starts the simulator and the daemon as children and follows them through files in a temporary
 * directory: the socket, the logs and the text dump. Children collected by the waits here are
 * noted in a locked set shared by all sessions, which the stop and kill functions consult before
 * they signal. Waiting is done by polling against a monotonic deadline. A test starts the
 * simulator, writes the configuration, starts the daemon and then reads its effect from the parsed
 * dump.
 */
#include "support/sim_session.h"

#include "support/run_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#ifndef VELMORA_SIM_BIN
#define VELMORA_SIM_BIN ""  // configured before the simulator existed: re-run cmake
#endif

// Children a wait here has collected: their ids may already name another process.
// Tests run sessions from several threads at once, hence the lock.
static std::set<pid_t> reaped;
static std::mutex reaped_lock;

static void note_reaped(pid_t pid)
{
    std::lock_guard<std::mutex> hold(reaped_lock);
    reaped.insert(pid);
}

static bool was_reaped(pid_t pid)
{
    std::lock_guard<std::mutex> hold(reaped_lock);
    return reaped.count(pid) != 0;
}

// Our child and not yet collected (perhaps a zombie): only then is a signal safe.
static bool unreaped_child(pid_t pid)
{
    if (pid <= 0 || was_reaped(pid))
        return false;
    // WNOWAIT leaves the exit status in place for a later waitpid, and WNOHANG makes the call
    // return 0 for a child that is still running as well.
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // collected behind our back (a plain waitpid) shows as ECHILD
    return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

static long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

pid_t spawn_process(const std::vector<std::string> &argv, const std::string &log)
{
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // 126 tells a failed redirection apart from the 127 that exec_argv gives when the program
        // cannot be run.
        if (in < 0 || out < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        exec_argv(argv);
    }
    if (pid > 0) {
        std::lock_guard<std::mutex> hold(reaped_lock);
        reaped.erase(pid);  // a new child that happens to reuse an old id
    }
    return pid;
}

int wait_process(pid_t pid, int ms)
{
    // The child is checked before the clock, so ms = 0 still collects one that has already ended.
    // A waitpid error, such as no such child, gives -1 at once.
    long long deadline = now_ms() + ms;
    for (;;) {
        int st;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            note_reaped(pid);
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (r < 0 || now_ms() >= deadline)
            return -1;
        usleep(10000);
    }
}

void kill_process(pid_t pid)
{
    if (!unreaped_child(pid))
        return;
    // A child that has already ended is collected here without a signal. Otherwise SIGKILL
    // guarantees that the blocking wait comes back.
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    note_reaped(pid);
}

int stop_process(pid_t pid, int ms)
{
    if (!unreaped_child(pid))
        return -1;
    kill(pid, SIGTERM);
    // A child that does not handle SIGTERM (15) gives 143. On -1 it is killed, and the caller
    // still gets -1 and not the status of that kill.
    int st = wait_process(pid, ms);
    if (st < 0)
        kill_process(pid);
    return st;
}

bool process_alive(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // The second field is the program name in parentheses and may itself hold spaces or a ')', so
    // the last ')' is the one that ends it. The state letter stands two characters further on: in
    // "12 (a) b) S 1" it is S.
    size_t p = line.rfind(')');
    return p != std::string::npos && p + 2 < line.size() && line[p + 2] != 'Z';
}

bool wait_until(const std::function<bool()> &cond, int ms)
{
    long long deadline = now_ms() + ms;
    for (;;) {
        if (cond())
            return true;
        if (now_ms() >= deadline)
            return false;
        usleep(20000);
    }
}

std::string sim_read_file(const std::string &path)
{
    // A file that is missing or empty gives "", which start_sim takes as not ready yet.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Rows look like " 1 |ab?d| [2]=0x07"; glyph lines like "c0 glyphs: 7=[10 10 ...]".
SimDump parse_dump(const std::string &text)
{
    SimDump d;
    d.text = text;
    std::istringstream in(text);
    std::string line;
    int cols = 0;
    while (std::getline(in, line)) {
        int a, b;
        // The size line has to come before the rows: while cols is 0 no line is accepted as a row.
        if (sscanf(line.c_str(), "LCD %dx%d", &a, &b) == 2)
            cols = a;
        else if (line.rfind("backlight ", 0) == 0)
            d.backlight = line.substr(10);
        else if (line.rfind("gpo ", 0) == 0)
            d.gpo = line.substr(4);
        else if (line.rfind("bus ", 0) == 0 && line.find("clients ") != std::string::npos)
            d.clients = atoi(line.c_str() + line.find("clients ") + 8);
        else if (line.size() > 4 && line[3] == '|' && cols > 0 && line.size() >= (size_t)cols + 5) {
            // Four characters precede the cells and one bar follows them, so the notes start at
            // cols + 5. With cols = 4, " 1 |ab?d| [2]=0x07" gives the row "ab?d", the search
            // starts at 9, and cell 2 becomes the byte 0x07.
            std::string row = line.substr(4, (size_t)cols);
            size_t at = (size_t)cols + 5;
            while ((at = line.find(" [", at)) != std::string::npos) {
                int x;
                unsigned v;
                if (sscanf(line.c_str() + at, " [%d]=0x%x", &x, &v) == 2 && x >= 0 && x < cols)
                    row[(size_t)x] = (char)v;
                // Steps past this " [" even when it did not parse, or the loop would find it again
                // for ever.
                at += 2;
            }
            d.rows.push_back(row);
        }
    }
    return d;
}

std::vector<int> SimDump::glyph(int c, int code) const
{
    std::vector<int> g(8, 0);
    std::string head = "c" + std::to_string(c) + " glyphs:";
    size_t at = text.find(head);
    if (at == std::string::npos)
        return g;
    std::string line = text.substr(at, text.find('\n', at) - at);
    // The leading space keeps code 7 from matching inside "17=[".
    std::string key = " " + std::to_string(code) + "=[";
    size_t k = line.find(key);
    if (k == std::string::npos)
        return g;
    std::istringstream in(line.substr(k + key.size()));
    // The values are hexadecimal, so 1f is read as 31. The ']' ends the last number, and rows
    // missing from the dump stay 0.
    for (int r = 0; r < 8; r++)
        in >> std::hex >> g[(size_t)r];
    return g;
}

SimSession::SimSession()
{
    char tmpl[] = "/tmp/velmora-e2e-XXXXXX";
    if (mkdtemp(tmpl))
        dir_ = tmpl;
}

SimSession::~SimSession()
{
    // An id of -1, for a child never started, is refused by stop_process. This also has to come
    // before the directory goes, since both children use files in it.
    stop_process(daemon_, 3000);
    stop_process(sim_, 3000);
    if (!dir_.empty()) {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "cannot remove %s\n", dir_.c_str());
    }
}

bool SimSession::start_sim(const std::vector<std::string> &options)
{
    std::vector<std::string> argv = {VELMORA_SIM_BIN, "--text", "--dump", dir_ + "/dump.txt"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(socket());
    sim_ = spawn_process(argv, dir_ + "/sim.log");
    // Both conditions are needed: the socket shows that a client can connect, the non-empty dump
    // that dump() has something to parse.
    return wait_until(
        [&] {
            struct stat st;
            return stat(socket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && sim_read_file(dir_ + "/dump.txt") != "";
        },
        5000);
}

int SimSession::stop_sim()
{
    if (!unreaped_child(sim_))
        return -1;
    int st = stop_process(sim_, 5000);
    // Forgetting the id makes a second call return -1 and leaves the destructor nothing to stop.
    sim_ = -1;
    return st;
}

void SimSession::config(const std::string &text)
{
    // The text goes to a second file that is then renamed over the real one, so a running daemon
    // that rereads its configuration finds either the old file or the new one, not a half-written
    // one.
    std::string tmp = conf() + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    if (write(fd, text.data(), text.size()) != (ssize_t)text.size())
        fprintf(stderr, "short write of %s\n", tmp.c_str());
    close(fd);
    rename(tmp.c_str(), conf().c_str());
}

pid_t SimSession::start_daemon(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {VELMORA_BIN, "-f", conf()};
    argv.insert(argv.end(), args.begin(), args.end());
    // One daemon id is kept, so an earlier daemon must be stopped before another is started: the
    // destructor ends just the latest.
    daemon_ = spawn_process(argv, log());
    return daemon_;
}

SimDump SimSession::dump() const
{
    return parse_dump(sim_read_file(dir_ + "/dump.txt"));
}

SimDump SimSession::wait_dump(const std::function<bool(const SimDump &)> &cond, int ms) const
{
    // The last dump is returned even if cond never held, so the caller still has to check it.
    SimDump d;
    wait_until(
        [&] {
            d = dump();
            return cond(d);
        },
        ms);
    return d;
}

std::string sim_display(const std::string &socket, const std::string &lines)
{
    return "Display 'LCD'\nDisplay LCD {\n  Driver 'HD44780'\n  Port '" + socket + "'\n" + lines + "}\n";
}
