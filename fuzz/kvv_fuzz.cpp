// Feeds arbitrary bytes to the departure-page parser and to the stop-name conversion.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/plugin_kvv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    kvv_shm_t shm;
    memset(&shm, 0, sizeof(shm));
    kvv_parse_page(text.data(), &shm, (int)(size & 1));
    if (shm.entries < 0 || shm.entries > 4)
        __builtin_trap();
    for (int i = 0; i < shm.entries; i++)
        if (strnlen(shm.entry[i].line, sizeof(shm.entry[i].line)) == sizeof(shm.entry[i].line) ||
            strnlen(shm.entry[i].station, sizeof(shm.entry[i].station)) == sizeof(shm.entry[i].station))
            __builtin_trap();

    // the conversion works in place and never grows the text
    size_t before = strlen(text.data());
    kvv_process_station_string(text.data(), 1);
    if (strlen(text.data()) > before)
        __builtin_trap();
    return 0;
}
