// Runs a program as a child process with a given standard input and collects its
// standard output, standard error and exit status, within a bounded time.
#pragma once
#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status; 128 + signal if killed by one; -1 if it timed out
    std::string out, err;
};

/// Runs argv[0] (a path) with argv, feeding input on standard input; kills it after timeout_ms.
/// The child gets the environment of the test, minus nothing, and the current directory.
RunResult run_process(const std::vector<std::string> &argv, const std::string &input = "",
                      int timeout_ms = 10000);

/// In a forked child: replaces it with argv[0] (a path) run with argv; _exit(127) if that fails.
[[noreturn]] void exec_argv(const std::vector<std::string> &argv);
