// Collects messages from this process and from the workers it forks: while a
// WorkerMessages lives, message() appends every text to a temporary file that the
// forked workers inherit, so the test sees what a worker reported.
#pragma once
#include <string>
#include <vector>

class WorkerMessages {
public:
    WorkerMessages();
    ~WorkerMessages();
    WorkerMessages(const WorkerMessages &) = delete;
    WorkerMessages &operator=(const WorkerMessages &) = delete;

    /// Every text so far, in the order written, from every process.
    std::vector<std::string> texts() const;
    /// How many texts are exactly text.
    int count(const std::string &text) const;
    /// Waits up to ms milliseconds until count(text) reaches n; true if it did.
    bool wait_for(const std::string &text, int n, int ms) const;
};
