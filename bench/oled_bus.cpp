// Bus time of a full 128x64 frame and of one changed character on the OLED model of sim/,
// as the driver sends them (bench/oled.sh builds and runs it).
#include "sim/oled.h"
#include <stdio.h>
#include <vector>
int main()
{
    for (int type : {SIM_OLED_SSD1306, SIM_OLED_SH1106})
        for (unsigned rate : {100000u, 400000u}) {
            SIM_OLED o;
            sim_oled_init(&o, type, 64, 0x3c);
            o.bit_rate = rate;
            unsigned long bytes = 0, writes = 0;
            for (int p = 0; p < 8; p++) {
                std::vector<uint8_t> w = type == SIM_OLED_SSD1306 ? std::vector<uint8_t>{0x00, 0x21, 0, 127, 0x22, (uint8_t)p, (uint8_t)p}
                                                                  : std::vector<uint8_t>{0x00, (uint8_t)(0xb0 | p), 0x02, 0x10};
                sim_oled_write(&o, 0x3c, w.data(), w.size(), 0);
                std::vector<uint8_t> d(129, 0x55);
                d[0] = 0x40;
                sim_oled_write(&o, 0x3c, d.data(), d.size(), 0);
                bytes += w.size() + d.size() + 2;
                writes += 2;
            }
            // one changed character: window of its 6 columns, then their bytes
            SIM_OLED c = o;
            c.bus_free = 0;
            std::vector<uint8_t> w = type == SIM_OLED_SSD1306 ? std::vector<uint8_t>{0x00, 0x21, 6, 11, 0x22, 2, 2}
                                                              : std::vector<uint8_t>{0x00, 0xb2, 0x08, 0x10};
            sim_oled_write(&c, 0x3c, w.data(), w.size(), 0);
            std::vector<uint8_t> d(7, 0x55);
            d[0] = 0x40;
            sim_oled_write(&c, 0x3c, d.data(), d.size(), 0);
            printf("%s %u Hz: full frame %lu writes %lu bus bytes %.1f ms; one character %zu bus bytes %.3f ms\n",
                   sim_oled_name(type), rate, writes, bytes, o.bus_free / 1e6, w.size() + d.size() + 2, c.bus_free / 1e6);
        }
}
