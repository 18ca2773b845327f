// The subsystems in their start-up order, each with the function that starts it and the
// one that stops it. Start-up runs the table forwards; shutdown, a failed start-up and the
// restart run it backwards from the last one started; the tests stop every entry after
// each test, so every stop is also safe on a subsystem that never started.
#pragma once

/// What start-up reads from the command line, and what its steps pass on to later ones.
struct STARTUP {
    const char *cfg;      // configuration file
    const char *pidfile;  // PID file of a detached daemon
    int interactive;      // -i given this often
    int quiet;            // -q, or the key Quiet
    char section[32];     // Display:<name>
    char *driver;         // that section's Driver
};

extern STARTUP startup;

struct SUBSYSTEM {
    const char *name;
    int (*start)();  // 0, or -1 after saying why; null: the subsystem starts empty
    void (*stop)();  // undoes start; null: nothing to undo
};

/// The table, ended by an entry without name.
extern const SUBSYSTEM Subsystems[];

/// Starts the subsystems after the last one started, up to and including the one named
/// last; when one fails, stops those started and exits with status 1 (mainloop_abort).
void subsystem_start(const char *last);
/// Stops the started subsystems, the last one first.
void subsystem_stop();
/// Stops every subsystem of the table, the last one first, whether it started or not.
void subsystem_stop_all();
