/* Measurement-only LD_PRELOAD library: /dev/parport* opens a port that accepts
 * every ppdev ioctl at once and counts what an HD44780 on the default 8-bit
 * wiring (RS on AUTOFD, enable on STROBE) would latch, so that the daemon's own
 * cost can be measured without a display. Written in C with no C++ runtime so it
 * adds next to nothing to the process it measures.
 *
 * Environment: VELMORA_COUNT_OUT, a file that receives one line of counts when
 * the port is closed:
 *   ioctls=N instr=N data=N first_open_us=N first_frame_us=N waits_us=N frame_waits_us=N
 *   frame_bytes=N close_us=N
 * Times are microseconds since the library was loaded (process start);
 * frame_bytes counts the transfers up to the end of the first frame.
 * first_frame_us is the time of the last byte of the first burst of the main loop
 * (the first byte after the controller start, up to a pause of 20 ms or more).
 * waits_us is the sum of the waits that the default timing table mandates after
 * each transfer up to the end of the first frame. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "../tests/preload/device_intercept.h"

static unsigned char data_reg, ctrl_reg = 0x0b; /* all pins low at rest: inverted lines read 1 */
static unsigned long n_ioctl, n_instr, n_data;
static long long t_load, t_open, t_last_byte, t_frame_end, t_frame_start;
static long long waits, frame_waits;
static unsigned long frame_bytes;
static int init_seen, cgram, frame_done, started;

static long long now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

__attribute__((constructor)) static void loaded(void)
{
    t_load = now_us();
}

/* The default timing table's wait after one transfer. */
static long wait_after(int rs, unsigned char b)
{
    if (rs)
        return cgram ? 120 : 80;
    if (b == 0x30)
        return init_seen++ == 0 ? 4100 : 100;
    if (b == 0x01 || b == 0x02 || b == 0x03 || b == 0x0c)
        return 2250;
    return 80;
}

/* Falling edge of the enable pin: the controller latches the data lines. */
static void latch(void)
{
    unsigned char pins = ctrl_reg ^ 0x0b;
    int rs = (pins & 0x02) != 0;
    long long t = now_us();
    if (rs)
        n_data++;
    else {
        n_instr++;
        if ((data_reg & 0xc0) == 0x40)
            cgram = 1;
        else if (data_reg & 0x80)
            cgram = 0;
    }
    /* the controller start ends with return home; the first frame follows and
     * ends at the first pause of 20 ms (the main loop sleeping) */
    if (!frame_done && t_frame_start && t - t_last_byte >= 20000) {
        frame_done = 1;
        t_frame_end = t_last_byte;
        frame_bytes = n_instr + n_data - 1;
    }
    if (!frame_done) {
        long w = wait_after(rs, data_reg);
        waits += w;
        if (started) {
            if (!t_frame_start)
                t_frame_start = t;
            frame_waits += w;
        }
        if (!rs && data_reg == 0x03)
            started = 1;
    }
    t_last_byte = t;
}

static void set_ctrl(unsigned char v)
{
    unsigned char old_pins = ctrl_reg ^ 0x0b, pins = v ^ 0x0b;
    ctrl_reg = v;
    if ((old_pins & 0x01) && !(pins & 0x01))
        latch();
}

static void report(void)
{
    const char *out = getenv("VELMORA_COUNT_OUT");
    if (!out)
        return;
    long long t_close = now_us();
    if (!frame_done) {
        t_frame_end = t_last_byte;
        frame_bytes = n_instr + n_data;
    }
    int fd = real_open(out, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    char line[256];
    int n = snprintf(line, sizeof line,
                     "ioctls=%lu instr=%lu data=%lu first_open_us=%lld first_frame_us=%lld waits_us=%lld "
                     "frame_waits_us=%lld frame_bytes=%lu close_us=%lld\n",
                     n_ioctl, n_instr, n_data, t_open - t_load, t_frame_end - t_load, waits, frame_waits,
                     frame_bytes, t_close - t_load);
    if (n > 0 && write(fd, line, (size_t)n) < 0)
        n = 0;
    real_close(fd);
}

static int device_claims(const char *path)
{
    return strncmp(path, "/dev/parport", 12) == 0;
}

static void device_opened(const char *path)
{
    (void)path;
    if (!t_open)
        t_open = now_us();
}

static void device_closing(void)
{
    report();
}

static int device_ioctl(unsigned long req, void *arg)
{
    n_ioctl++;
    switch (req) {
    case PPWDATA:
        data_reg = *(unsigned char *)arg;
        break;
    case PPRDATA:
        *(unsigned char *)arg = 0; /* never busy */
        break;
    case PPRSTATUS:
        *(unsigned char *)arg = 0x80;
        break;
    case PPWCONTROL:
        set_ctrl(*(unsigned char *)arg);
        break;
    case PPRCONTROL:
        *(unsigned char *)arg = ctrl_reg;
        break;
    case PPFCONTROL: {
        struct ppdev_frob_struct *f = (struct ppdev_frob_struct *)arg;
        set_ctrl((unsigned char)((ctrl_reg & ~f->mask) ^ f->val));
        break;
    }
    default:
        break;
    }
    return 0;
}
