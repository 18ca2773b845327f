// Collects the daemon's messages for assertions: while a MessageCapture lives,
// message() hands every text (all levels) to it instead of the terminal and syslog.
#pragma once
#include <string>
#include <vector>

struct CapturedMessage {
    int level;
    std::string text;
};

class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    /// Every message since construction (or the last clear), in order.
    const std::vector<CapturedMessage> &all() const;
    /// The texts of the messages with a level of at most max_level, in order.
    std::vector<std::string> texts(int max_level = 1000) const;
    /// True when some message's text is exactly text.
    bool has(const std::string &text) const;
    void clear();
};
