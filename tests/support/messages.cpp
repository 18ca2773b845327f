/*
 * Gathers messages into one static list through the message hook, which stays installed while at
 * least one capture lives. Because the list is shared, an inner capture also sees what the outer
 * one already gathered, and clearing through either empties it for both.
 */
#include "support/messages.h"

#include "core/debug.h"

static std::vector<CapturedMessage> collected;
static int live = 0;

static void collect(int level, const char *text)
{
    collected.push_back({level, text});
}

MessageCapture::MessageCapture()
{
    // nested captures share one list; the outermost owns the hook
    if (live++ == 0) {
        collected.clear();
        message_hook(collect);
    }
}

MessageCapture::~MessageCapture()
{
    if (--live == 0) {
        message_hook(nullptr);
        collected.clear();
    }
}

// The reference is to the shared list itself, so later messages and clears show through it.
const std::vector<CapturedMessage> &MessageCapture::all() const
{
    return collected;
}

std::vector<std::string> MessageCapture::texts(int max_level) const
{
    std::vector<std::string> out;
    for (const auto &m : collected)
        if (m.level <= max_level)
            out.push_back(m.text);
    return out;
}

bool MessageCapture::has(const std::string &text) const
{
    for (const auto &m : collected)
        if (m.text == text)
            return true;
    return false;
}

void MessageCapture::clear()
{
    collected.clear();
}
