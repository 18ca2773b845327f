// Glue from the kernel's GPIO character device to the GPIO chip model: the chip's
// ioctls (chip info, line info, the line request) and the line request's (set and get
// values, set config), decoded onto a SIM_GPIOCHIP. Header-only, so the in-process
// backend and the LD_PRELOAD library share it.
#pragma once
#include <errno.h>
#include <linux/gpio.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "sim/gpiochip.h"
#include "sim/lcd.h"

/// One set-values call as the lines saw it: chip offsets changed and their new levels.
struct MODEL_GPIO_SET {
    uint64_t t_ns;
    uint64_t mask;  // bit n: chip offset n
    uint64_t bits;
};

struct MODEL_GPIO {
    SIM_LCD lcd;
    SIM_GPIOCHIP chip;
    int req_fd = -1;                    // the one line request, -1 none
    std::vector<unsigned> req_offsets;  // its lines in request order
    unsigned long set_calls = 0, get_calls = 0, config_calls = 0;
    std::vector<MODEL_GPIO_SET> sets;  // every set-values call while trace is set
    int trace = 0;
};

/// Another consumer holds the line (as the kernel's line info tells).
inline void model_gpio_hold(MODEL_GPIO *m, unsigned offset, const char *consumer)
{
    if (offset >= (unsigned)m->chip.nlines)
        return;
    m->chip.line[offset].used = 1;
    snprintf(m->chip.line[offset].consumer, sizeof m->chip.line[offset].consumer, "%s", consumer);
}

inline void model_gpio_release(MODEL_GPIO *m)
{
    for (unsigned o : m->req_offsets) {
        m->chip.line[o].used = 0;
        m->chip.line[o].consumer[0] = '\0';  // a released line keeps its direction and level
    }
    m->req_offsets.clear();
    m->req_fd = -1;
    sim_gpio_update(&m->chip);
}

// Flags and output value of the request's line i under a configuration.
inline void model_gpio_line_config(const struct gpio_v2_line_config *c, size_t i, uint64_t *flags, uint64_t *value)
{
    *flags = c->flags;
    *value = 0;
    for (unsigned a = 0; a < c->num_attrs; a++) {
        if (!((c->attrs[a].mask >> i) & 1))
            continue;
        if (c->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS)
            *flags = c->attrs[a].attr.flags;
        else if (c->attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
            *value = (c->attrs[a].attr.values >> i) & 1;
    }
}

// Applies a line configuration to the request's lines: flags per line, output values.
inline int model_gpio_configure(MODEL_GPIO *m, const struct gpio_v2_line_config *c)
{
    if (c->num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) {
        errno = EINVAL;
        return -1;
    }
    for (size_t i = 0; i < m->req_offsets.size(); i++) {
        uint64_t flags, value;
        model_gpio_line_config(c, i, &flags, &value);
        int out = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0, in = (flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
        if (out == in) {
            errno = EINVAL;  // the kernel wants exactly one direction
            return -1;
        }
    }
    for (size_t i = 0; i < m->req_offsets.size(); i++) {
        uint64_t flags, value;
        model_gpio_line_config(c, i, &flags, &value);
        SIM_GPIO_LINE &l = m->chip.line[m->req_offsets[i]];
        l.output = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
        if (l.output)
            l.value = (int)value;
    }
    sim_gpio_update(&m->chip);
    return 0;
}

/// One ioctl on the chip's descriptor; a line request gets fd as its descriptor. 0 or -1 with errno.
inline int model_gpio_chip_ioctl(MODEL_GPIO *m, unsigned long req, void *arg, int fd)
{
    SIM_GPIOCHIP *g = &m->chip;
    switch (req) {
    case GPIO_GET_CHIPINFO_IOCTL: {
        auto *info = (struct gpiochip_info *)arg;
        memset(info, 0, sizeof *info);
        snprintf(info->name, sizeof info->name, "%s", g->name);
        snprintf(info->label, sizeof info->label, "%s", g->label);
        info->lines = (__u32)g->nlines;
        return 0;
    }
    case GPIO_V2_GET_LINEINFO_IOCTL: {
        auto *li = (struct gpio_v2_line_info *)arg;
        unsigned o = li->offset;
        if (o >= (unsigned)g->nlines) {
            errno = EINVAL;
            return -1;
        }
        memset(li, 0, sizeof *li);
        li->offset = o;
        snprintf(li->name, sizeof li->name, "%s", g->line[o].name);
        snprintf(li->consumer, sizeof li->consumer, "%s", g->line[o].consumer);
        li->flags = (g->line[o].used ? GPIO_V2_LINE_FLAG_USED : 0) |
                    (g->line[o].output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT);
        return 0;
    }
    case GPIO_V2_GET_LINE_IOCTL: {
        auto *r = (struct gpio_v2_line_request *)arg;
        if (r->num_lines < 1 || r->num_lines > GPIO_V2_LINES_MAX || m->req_fd >= 0) {
            errno = m->req_fd >= 0 ? EBUSY : EINVAL;
            return -1;
        }
        for (unsigned i = 0; i < r->num_lines; i++) {
            if (r->offsets[i] >= (unsigned)g->nlines) {
                errno = EINVAL;
                return -1;
            }
            for (unsigned j = 0; j < i; j++)
                if (r->offsets[j] == r->offsets[i]) {
                    errno = EBUSY;
                    return -1;
                }
            if (g->line[r->offsets[i]].used) {
                errno = EBUSY;
                return -1;
            }
        }
        m->req_offsets.assign(r->offsets, r->offsets + r->num_lines);
        if (model_gpio_configure(m, &r->config) != 0) {
            m->req_offsets.clear();
            return -1;
        }
        for (unsigned o : m->req_offsets) {
            g->line[o].used = 1;
            snprintf(g->line[o].consumer, sizeof g->line[o].consumer, "%.31s", r->consumer);
        }
        m->req_fd = fd;
        r->fd = fd;
        return 0;
    }
    }
    errno = ENOTTY;
    return -1;
}

/// One ioctl on the line request's descriptor. 0 or -1 with errno.
inline int model_gpio_line_ioctl(MODEL_GPIO *m, unsigned long req, void *arg)
{
    SIM_GPIOCHIP *g = &m->chip;
    size_t n = m->req_offsets.size();
    uint64_t all = n >= 64 ? ~0ULL : (1ULL << n) - 1;
    switch (req) {
    case GPIO_V2_LINE_SET_VALUES_IOCTL: {
        auto *v = (struct gpio_v2_line_values *)arg;
        if ((v->mask & all) == 0 || (v->mask & ~all)) {
            errno = EINVAL;
            return -1;
        }
        for (size_t i = 0; i < n; i++)
            if (((v->mask >> i) & 1) && !g->line[m->req_offsets[i]].output) {
                errno = EPERM;  // the kernel refuses to set an input
                return -1;
            }
        MODEL_GPIO_SET s = {sim_lcd_now(&m->lcd), 0, 0};
        for (size_t i = 0; i < n; i++) {
            if (!((v->mask >> i) & 1))
                continue;
            unsigned o = m->req_offsets[i];
            g->line[o].value = (int)((v->bits >> i) & 1);
            s.mask |= 1ULL << o;
            if (g->line[o].value)
                s.bits |= 1ULL << o;
        }
        m->set_calls++;
        if (m->trace)
            m->sets.push_back(s);
        sim_gpio_update(g);
        return 0;
    }
    case GPIO_V2_LINE_GET_VALUES_IOCTL: {
        auto *v = (struct gpio_v2_line_values *)arg;
        if ((v->mask & all) == 0 || (v->mask & ~all)) {
            errno = EINVAL;
            return -1;
        }
        uint64_t bits = 0;
        for (size_t i = 0; i < n; i++)
            if (((v->mask >> i) & 1) && sim_gpio_level(g, (int)m->req_offsets[i]))
                bits |= 1ULL << i;
        v->bits = bits;
        m->get_calls++;
        return 0;
    }
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
        m->config_calls++;
        return model_gpio_configure(m, (const struct gpio_v2_line_config *)arg);
    }
    errno = ENOTTY;
    return -1;
}
