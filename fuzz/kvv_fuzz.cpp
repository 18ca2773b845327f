// Feeds arbitrary bytes to the response check and chunk decoder, to the departure-page parser, to the form and cookie reader of
// the first response, and to the stop-name conversion.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/plugin_kvv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    // decoding works in place, within the received bytes
    for (bool cut : {false, true}) {
        std::vector<char> copy = text;
        int status = kvv_http_decode(copy.data(), (int)size, cut);
        if (status < KVV_HTTP_TRUNCATED || status > 999)
            __builtin_trap();
    }

    kvv_shm_t shm;
    memset(&shm, 0, sizeof(shm));
    kvv_parse_page(text.data(), &shm, (int)(size & 1));
    if (shm.entries < 0 || shm.entries > 4)
        __builtin_trap();
    for (int i = 0; i < shm.entries; i++)
        if (strnlen(shm.entry[i].line, sizeof(shm.entry[i].line)) == sizeof(shm.entry[i].line) ||
            strnlen(shm.entry[i].station, sizeof(shm.entry[i].station)) == sizeof(shm.entry[i].station))
            __builtin_trap();

    // the form value is sent as it is encoded: letters, digits and whole %XX escapes only
    for (size_t value_size : {(size_t)512, (size_t)8}) {
        char cookie[512], value[512];
        std::string name;
        kvv_parse_form(text.data(), cookie, sizeof(cookie), &name, value, value_size);
        size_t n = strnlen(value, value_size);
        if (strnlen(cookie, sizeof(cookie)) == sizeof(cookie) || n == value_size)
            __builtin_trap();
        for (size_t i = 0; i < n; i++) {
            unsigned char c = (unsigned char)value[i];
            if (c == '%') {
                if (i + 2 >= n || !strchr("0123456789ABCDEF", value[i + 1]) || !strchr("0123456789ABCDEF", value[i + 2]))
                    __builtin_trap();
                i += 2;
            } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
                __builtin_trap();
            }
        }
    }

    // the conversion works in place and never grows the text
    size_t before = strlen(text.data());
    kvv_process_station_string(text.data(), 1);
    if (strlen(text.data()) > before)
        __builtin_trap();
    return 0;
}
