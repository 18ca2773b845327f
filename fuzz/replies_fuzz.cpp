// Feeds arbitrary server replies to the POP3 line reader and STAT count, the imond
// answer rules and the telmond call record; the same bytes then serve as the phone
// book in which the call's numbers are looked up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "plugins/plugin_imon.h"
#include "plugins/plugin_pop3.h"

namespace {

std::string book;
int book_fd = -1;

void cleanup()
{
    if (book_fd >= 0)
        close(book_fd);
    if (!book.empty())
        unlink(book.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char templ[] = "/dev/shm/velmora-phonebook-XXXXXX";
    char templ_tmp[] = "/tmp/velmora-phonebook-XXXXXX";
    book_fd = mkstemp(templ);
    book = templ;
    if (book_fd < 0) {
        book_fd = mkstemp(templ_tmp);
        book = templ_tmp;
    }
    if (book_fd < 0)
        abort();
    atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    // POP3: the reply arrives in pieces of up to 7 bytes into a small buffer
    char line[64];
    memset(line, 0, sizeof(line));
    size_t len = 0;
    for (size_t at = 0; at < size;) {
        size_t room = sizeof(line) - 1 - len;
        // a full buffer is an overlong line: the reader drops its tail from the socket
        if (room == 0)
            break;
        size_t n = size - at < 7 ? size - at : 7;
        if (n > room)
            n = room;
        memcpy(line + len, data + at, n);
        at += n;
        if (pop3_reply_add(line, sizeof(line), &len, n))
            break;
    }
    if (len >= sizeof(line) || line[len] != '\0')
        __builtin_trap();
    pop3_stat_count(text.data());

    std::vector<char> reply = text;
    const char *answer = imon_answer(reply.data());
    if (answer != nullptr && (answer < reply.data() || answer > reply.data() + reply.size()))
        __builtin_trap();

    IMON_CALL call;
    imon_telmon_call(text.data(), &call);
    if (strnlen(call.date, sizeof(call.date)) == sizeof(call.date) ||
        strnlen(call.msn, sizeof(call.msn)) == sizeof(call.msn))
        __builtin_trap();

    if (ftruncate(book_fd, 0) < 0 || pwrite(book_fd, data, size, 0) != (ssize_t)size)
        abort();
    imon_phonebook(book.c_str(), call.number, sizeof(call.number));
    imon_phonebook(book.c_str(), call.msn, sizeof(call.msn));
    if (strnlen(call.number, sizeof(call.number)) == sizeof(call.number) ||
        strnlen(call.msn, sizeof(call.msn)) == sizeof(call.msn))
        __builtin_trap();
    return 0;
}
