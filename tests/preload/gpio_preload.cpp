// Test-only LD_PRELOAD library: /dev/gpiochip0 is a GPIO chip model (58 lines named
// GPIO0..GPIO57, labelled "pinctrl-bcm2711") with an HD44780 module on its lines, so
// the built daemon drives a simulated display through the GPIO character device's ioctls.
// Environment: VELMORA_MODEL_SIZE ("16x2"), VELMORA_MODEL_BITS (4 or 8: default wiring),
// VELMORA_GPIO_WIRE ("RW=16,BACKLIGHT=4": wiring besides the defaults), VELMORA_GPIO_HELD
// ("24=spi0": lines another consumer holds), VELMORA_MODEL_OUT (file that receives every
// new screen, appended), VELMORA_MODEL_STATS (file rewritten at each close of the chip:
// "key value" lines with the counts of calls, violations and per-character figures).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#define DEVICE_INTERCEPT_SECOND 1
#include "tests/preload/device_intercept.h"
#include "tests/support/model_gpio.h"

namespace {

MODEL_GPIO *model = nullptr;
std::string last_screen;
int dirty = 0;  // a transfer completed since the screen was last published
// Per character written back to back: ns and set-values calls since the previous one.
std::vector<uint64_t> char_ns;
std::vector<unsigned long> char_calls;
uint64_t last_data_ns = 0;
unsigned long last_data_calls = 0;
unsigned long data_events = 0, instr_events = 0;

void on_event(void *, const SIM_HD_EVENT *ev)
{
    dirty = 1;
    if (ev->kind == SIM_HD_INSTR) {
        instr_events++;
        last_data_ns = 0;
        return;
    }
    if (ev->kind != SIM_HD_DATA)
        return;
    data_events++;
    if (last_data_ns && ev->t_ns - last_data_ns < 1000000 && char_ns.size() < 100000) {
        char_ns.push_back(ev->t_ns - last_data_ns);
        char_calls.push_back(model->set_calls - last_data_calls);
    }
    last_data_ns = ev->t_ns;
    last_data_calls = model->set_calls;
}

// "A=x,B=y" pairs of an environment variable.
std::vector<std::pair<std::string, std::string>> pairs(const char *env)
{
    std::vector<std::pair<std::string, std::string>> out;
    const char *v = getenv(env);
    std::string s = v ? v : "";
    size_t at = 0;
    while (at < s.size()) {
        size_t comma = s.find(',', at);
        std::string one = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t eq = one.find('=');
        if (eq != std::string::npos)
            out.emplace_back(one.substr(0, eq), one.substr(eq + 1));
        at = comma == std::string::npos ? s.size() : comma + 1;
    }
    return out;
}

void build()
{
    int cols = 16, rows = 2, bits = 4;
    const char *size = getenv("VELMORA_MODEL_SIZE");
    if (size)
        sscanf(size, "%dx%d", &cols, &rows);
    const char *b = getenv("VELMORA_MODEL_BITS");
    if (b)
        bits = atoi(b) == 8 ? 8 : 4;
    model = new MODEL_GPIO();
    SIM_HD_CONFIG cfg;
    cfg.check_bus_timing = 1;
    sim_lcd_init(&model->lcd, cols, rows, 1, &cfg);
    model->lcd.now = sim_monotonic_ns;
    sim_lcd_set_hook(&model->lcd, on_event, nullptr);
    SIM_WIRING w = sim_wiring_gpio(bits);
    for (const auto &p : pairs("VELMORA_GPIO_WIRE"))
        sim_wiring_set_gpio(&w, p.first.c_str(), p.second.c_str());
    sim_gpio_init(&model->chip, &model->lcd, &w, 58, "pinctrl-bcm2711");
    for (const auto &p : pairs("VELMORA_GPIO_HELD"))
        model_gpio_hold(model, (unsigned)atoi(p.first.c_str()), p.second.c_str());
}

void append(const char *env, const std::string &text, int truncate)
{
    const char *out = getenv(env);
    if (!out)
        return;
    resolve();
    int fd = real_open(out, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND), 0600);
    if (fd < 0)
        return;
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    real_close(fd);
}

// Appends the screen to the output file when it changed: printable characters as
// they are, 255 as '#', anything else as '?'; a line "--" ends each screen.
void publish()
{
    if (!model || !dirty)
        return;
    dirty = 0;
    std::string screen;
    for (const std::string &r : sim_lcd_rows(&model->lcd)) {
        for (unsigned char c : r)
            screen += c == 0xff ? '#' : (c >= 0x20 && c < 0x7f) ? (char)c
                                                                : '?';
        screen += '\n';
    }
    if (screen == last_screen)
        return;
    last_screen = screen;
    append("VELMORA_MODEL_OUT", screen + "--\n", 0);
}

template <typename T>
T median(std::vector<T> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void write_stats()
{
    if (!model)
        return;
    char buf[1024];
    snprintf(buf, sizeof buf,
             "set_calls %lu\nget_calls %lu\nconfig_calls %lu\nviolations %lu\ncontention %lu\n"
             "instructions %lu\ncharacters %lu\nchar_pairs %zu\nchar_ns_median %llu\nchar_calls_median %lu\n"
             "backlight %d\n",
             model->set_calls, model->get_calls, model->config_calls, sim_lcd_violations(&model->lcd),
             model->chip.contention, instr_events, data_events, char_ns.size(),
             (unsigned long long)median(char_ns), median(char_calls), model->lcd.backlight);
    std::string text = buf;
    for (int o = 0; o < model->chip.nlines; o++)
        if (model->chip.line[o].used)
            text += "held " + std::to_string(o) + " " + model->chip.line[o].consumer + "\n";
    append("VELMORA_MODEL_STATS", text + sim_lcd_violation_text(&model->lcd), 1);
}

}  // namespace

static int device_claims(const char *path)
{
    return path && strcmp(path, "/dev/gpiochip0") == 0;
}

static void device_opened(const char *)
{
    if (!model)
        build();
}

static void device_closing()
{
    publish();
    write_stats();
}

static int device_ioctl(unsigned long request, void *arg)
{
    if (request == GPIO_V2_GET_LINE_IOCTL) {
        if (device_fd2 >= 0) {
            errno = EBUSY;
            return -1;
        }
        int fd = real_open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (model_gpio_chip_ioctl(model, request, arg, fd) != 0) {
            int err = errno;
            real_close(fd);
            errno = err;
            return -1;
        }
        device_fd2 = fd;
        return 0;
    }
    return model_gpio_chip_ioctl(model, request, arg, -1);
}

static int device_ioctl2(unsigned long request, void *arg)
{
    int r = model_gpio_line_ioctl(model, request, arg);
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL)
        publish();
    return r;
}

static void device_closing2()
{
    model_gpio_release(model);
    publish();
    write_stats();
}
