/*
 * Converts text between character sets for the evaluator, opening a conversion descriptor for each
 * call. Bad input bytes are skipped, while other errors end the conversion and keep what was
 * converted up to there.
 */
#include "plugins/plugin_iconv.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

#include "core/debug.h"
#include "expr/evaluator.h"

int plugin_iconv_convert(const char *from, const char *to, const char *text, size_t len, std::string *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        message(0, "plugin_iconv: could not open conversion descriptor. Check if your charsets are supported!");
        return -1;
    }
    // The extra byte keeps the buffer from being empty for len 0; it is not offered to iconv.
    std::vector<char> dest(2 * len + 1);
    char *source = const_cast<char *>(text);
    size_t source_left = len;
    char *target = dest.data();
    size_t target_left = 2 * len;
    // iconv moves both pointers and both counts itself, so after an error the loop resumes exactly
    // where it stopped.
    while (source_left > 0) {
        if (iconv(cd, &source, &source_left, &target, &target_left) != (size_t)-1)
            continue;
        // The input ends within a multibyte character, which no further call could complete.
        if (errno == EINVAL) {
            message(1, "plugin_iconv: illegal character at end of input");
            break;
        }
        if (errno == EILSEQ) {
            message(1, "plugin_iconv: illegal character in input string: %c", *source);
            // Stepping over one byte guarantees progress; without it the same byte would fail
            // forever.
            source++;
            source_left--;
            continue;
        }
        if (errno == E2BIG)
            message(0, "plugin_iconv: out of memory in destination buffer. Seems like Orvin was too lazy, complain to him!");
        else
            message(0, "plugin_iconv: strange errno state (%d) occured", errno);
        break;
    }
    // a stateful target gets back to its initial shift state, where room is left
    iconv(cd, nullptr, nullptr, &target, &target_left);
    iconv_close(cd);
    out->assign(dest.data(), (size_t)(target - dest.data()));
    return 0;
}

static void my_iconv(RESULT *result, RESULT *charset_from, RESULT *charset_to, RESULT *arg)
{
    const char *from = R2S(charset_from);
    const char *to = R2S(charset_to);
    const char *text = R2S(arg);
    if (text == nullptr)
        text = "";
    std::string converted;
    if (plugin_iconv_convert(from ? from : "", to ? to : "", text, strlen(text), &converted) != 0) {
        // Without a descriptor the text is shown unconverted.
        SetResult(&result, R_STRING, text);
        return;
    }
    SetResult(&result, R_STRING, converted.c_str());
}

int plugin_init_iconv()
{
    return AddFunction("iconv", my_iconv);
}

void plugin_exit_iconv()
{
}
