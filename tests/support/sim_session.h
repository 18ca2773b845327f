// End-to-end sessions: velmora-sim and velmora as real child processes in a private
// directory, with bounded waits, and readers for the simulator's text dump.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

/// Starts argv[0] with argv; standard input /dev/null, output and errors appended to log.
pid_t spawn_process(const std::vector<std::string> &argv, const std::string &log);
/// Waits up to ms for the child to end: its exit status, 128 + signal, or -1 (still running).
int wait_process(pid_t pid, int ms);
/// Ends a child that is still running (SIGKILL) and reaps it; nothing for one already reaped.
void kill_process(pid_t pid);
/// Asks a child to end (SIGTERM) and waits up to ms: its status as wait_process gives it, or -1
/// when it had to be killed or was reaped already (then it gets no signal).
int stop_process(pid_t pid, int ms);
/// True while a process with this id exists and is not a zombie.
bool process_alive(pid_t pid);
/// Polls cond every 20 ms for at most ms; true once it held.
bool wait_until(const std::function<bool()> &cond, int ms);
std::string sim_read_file(const std::string &path);

/// The simulator's dump, decoded.
struct SimDump {
    std::string text;               // as written
    std::vector<std::string> rows;  // character codes of each row
    std::string backlight;          // "on", "off", "not wired"
    std::string gpo;                // "0 1 0 0 0 0 0 0" or "not wired"
    int clients = -1;
    /// Glyph of a user character on controller c: 8 rows of 5 bits (zeros if undefined).
    std::vector<int> glyph(int c, int code) const;
};
SimDump parse_dump(const std::string &text);

class SimSession {
public:
    SimSession();   // private directory under /tmp
    ~SimSession();  // stops what still runs (never a child already reaped), removes the directory
    SimSession(const SimSession &) = delete;
    SimSession &operator=(const SimSession &) = delete;

    const std::string &dir() const { return dir_; }
    std::string socket() const { return dir_ + "/lcd.sock"; }
    std::string conf() const { return dir_ + "/velmora.conf"; }
    std::string pidfile() const { return dir_ + "/velmora.pid"; }
    std::string log() const { return dir_ + "/velmora.log"; }

    /// Starts velmora-sim in dump mode with these options; waits until it listens.
    bool start_sim(const std::vector<std::string> &options);
    /// Stops the simulator (SIGTERM); its exit status.
    int stop_sim();
    pid_t sim_pid() const { return sim_; }
    /// Writes the configuration (mode 0600).
    void config(const std::string &text);
    /// Starts velmora with these arguments (-f conf added) as our child.
    pid_t start_daemon(const std::vector<std::string> &args);
    pid_t daemon_pid() const { return daemon_; }

    SimDump dump() const;
    /// Waits up to ms for a dump that satisfies cond; returns the last one read.
    SimDump wait_dump(const std::function<bool(const SimDump &)> &cond, int ms = 5000) const;

private:
    std::string dir_;
    pid_t sim_ = -1, daemon_ = -1;
};

/// The display section for a simulator socket, with extra lines.
std::string sim_display(const std::string &socket, const std::string &lines);
