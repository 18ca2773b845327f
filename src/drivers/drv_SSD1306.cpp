#include "drivers/drv_SSD1306.h"
#include "core/hot.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "config/cfg.h"
#include "core/clock.h"
#include "core/debug.h"
#include "core/timer.h"
#include "drivers/drv_generic.h"
#include "drivers/drv_generic_i2c.h"
#include "drivers/drv_generic_pixel.h"
#include "drivers/drv_generic_text.h"
#include "expr/evaluator.h"
#include "widgets/widget.h"
#include "widgets/widget_bar.h"
#include "widgets/widget_icon.h"
#include "widgets/widget_text.h"

typedef struct OLED_MODEL {
    int type;
    const char *name;
    int ram_cols;  // columns of the display RAM
    int offset;    // RAM column of the panel's leftmost pixel
} OLED_MODEL;

enum { MODEL_SSD1306 = 1,
       MODEL_SH1106 = 2 };

static const OLED_MODEL Models[] = {
    {MODEL_SSD1306, "SSD1306", 128, 0},
    {MODEL_SH1106, "SH1106", 132, 2},
    {0xff, "Unknown", 0, 0},
};

static const char Name[] = "SSD1306";
static const int WIDTH = 128;
enum { CTRL_COMMAND = 0x00,
       CTRL_DATA = 0x40,
       MAX_PAGES = 8,
       MAX_RAM = 132,
       MAX_SETUP = 32 };

static int Model = 0;
static int Height = 64;
static int Pages = 8;
static int Rotate = 0;
static int Contrast = 0x7f;
static int DisplayOn = 1;
static int Invert = 0;
static int Refresh = 0;  // seconds between two refreshes, 0 none
// What the controller's RAM holds, page by page, so that a steady screen sends nothing;
// a byte is known only once a write of it went through.
static unsigned char Shadow[MAX_PAGES][MAX_RAM];
static unsigned char Known[MAX_PAGES][MAX_RAM];

static void drv_SSD1306_restore();
static DRV_LOST Lost = {Name, drv_generic_i2c_lost, drv_generic_i2c_reopen, drv_SSD1306_restore, 0, 0};

static WIDGET_CLASS wc_text, wc_icon, wc_bar;

static void pause_seconds(unsigned s)
{
    if (clock_is_fake())
        clock_advance((long)s * 1000);
    else
        sleep(s);
}

// One I2C write: the control byte, then the bytes, all commands or all data; 0, or -1
// when the display did not take them (nothing is sent while it is gone).
HOT static int send(unsigned char control, const unsigned char *bytes, int n)
{
    unsigned char buf[1 + MAX_RAM];
    while (n > 0) {
        if (Lost.gone) return -1;
        int k = n < MAX_RAM ? n : MAX_RAM;
        buf[0] = control;
        memcpy(buf + 1, bytes, (size_t)k);
        int r = drv_generic_i2c_write(buf, k + 1);
        drv_generic_lost_check(&Lost);
        if (r != 0) return -1;
        bytes += k;
        n -= k;
    }
    return 0;
}

HOT static int commands(const unsigned char *cmd, int n)
{
    return send(CTRL_COMMAND, cmd, n);
}

// Points the controller at page p from RAM column col (to last, where it has windows).
HOT static int window(int page, int col, int last)
{
    if (Models[Model].type == MODEL_SH1106) {
        // page addressing only: the page, then the column's low and high nibble
        const unsigned char cmd[] = {(unsigned char)(0xb0 | page), (unsigned char)(col & 0x0f),
                                     (unsigned char)(0x10 | (col >> 4))};
        return commands(cmd, sizeof cmd);
    }
    const unsigned char cmd[] = {0x21, (unsigned char)col, (unsigned char)last, 0x22, (unsigned char)page,
                                 (unsigned char)page};
    return commands(cmd, sizeof cmd);
}

// Bus bytes a new span costs beyond its data: both writes' address and control bytes
// and the window commands. A gap of unchanged columns no longer than that is sent, not skipped.
HOT static int span_cost()
{
    return 4 + (Models[Model].type == MODEL_SH1106 ? 3 : 6);
}

HOT static void send_span(int page, int x0, int x1, const unsigned char *bytes)
{
    int col = x0 + Models[Model].offset;
    size_t n = (size_t)x1 - (size_t)x0 + 1;
    // after a failed write the RAM holds the old bytes, the new ones or a part of each
    int ok = window(page, col, x1 + Models[Model].offset) == 0 && send(CTRL_DATA, bytes, (int)n) == 0;
    memcpy(&Shadow[page][col], bytes, n);
    memset(&Known[page][col], ok, n);
}

HOT void drv_SSD1306_blit(const int x, const int y, const int w, const int h)
{
    if (w <= 0 || h <= 0 || Lost.gone) return;  // the framebuffer keeps it for the restore
    int xend = x + w > WIDTH ? WIDTH : x + w;
    int x0 = x < 0 ? 0 : x;
    int first = y < 0 ? 0 : y / 8, last = (y + h - 1) / 8;
    if (last >= Pages) last = Pages - 1;
    if (xend <= x0) return;
    unsigned char bytes[MAX_RAM];
    const int off = Models[Model].offset;
    for (int page = first; page <= last; page++) {
        drv_generic_pixel_page(x0, page * 8, xend - x0, bytes + x0);
        int start = -1, end = -1;
        for (int c = x0; c < xend; c++) {
            if (Known[page][c + off] && bytes[c] == Shadow[page][c + off]) continue;
            if (start >= 0 && c - end - 1 > span_cost()) {
                send_span(page, start, end, bytes + start);
                start = -1;
            }
            if (start < 0) start = c;
            end = c;
        }
        if (start >= 0) send_span(page, start, end, bytes + start);
    }
}

int drv_SSD1306_contrast(int level)
{
    Contrast = level < 0 ? 0 : level > 255 ? 255
                                           : level;
    const unsigned char cmd[] = {0x81, (unsigned char)Contrast};
    commands(cmd, sizeof cmd);  // a display that is away gets it with the restore
    return Contrast;
}

int drv_SSD1306_display(int on)
{
    DisplayOn = on > 0;
    const unsigned char cmd = DisplayOn ? 0xaf : 0xae;
    commands(&cmd, 1);
    return DisplayOn;
}

static void plugin_backlight(RESULT *result, RESULT *arg1)
{
    double value = drv_SSD1306_display(widget_trunc(R2N(arg1), 0));
    SetResult(&result, R_NUMBER, &value);
}

static void plugin_brightness(RESULT *result, RESULT *arg1)
{
    double value = drv_SSD1306_contrast(widget_trunc(R2N(arg1), 0));
    SetResult(&result, R_NUMBER, &value);
}

// Zeroes the whole RAM, the columns outside the panel too, and the shadow with it.
static void clear_ram()
{
    static const unsigned char zero[MAX_RAM] = {0};
    int cols = Models[Model].ram_cols;
    for (int page = 0; page < Pages; page++) {
        int ok = window(page, 0, cols - 1) == 0 && send(CTRL_DATA, zero, cols) == 0;
        memset(Shadow[page], 0, sizeof Shadow[page]);
        memset(Known[page], ok, sizeof Known[page]);
    }
}

// The set-up of the controller's power-on sequence, after the display off that begins it:
// the commands written to cmd, their number returned.
static int setup_commands(unsigned char *cmd)
{
    const unsigned char mux = (unsigned char)(Height - 1);
    // the glass sits upside down on the usual modules: remapped segments and COM scan
    const unsigned char seg = Rotate ? 0xa0 : 0xa1, com = Rotate ? 0xc0 : 0xc8;
    // 64-row panels are wired for the alternative COM pin layout, 32-row panels for the sequential one
    const unsigned char pins = Height == 64 ? 0x12 : 0x02;
    const unsigned char contrast = (unsigned char)Contrast, mode = Invert ? 0xa7 : 0xa6;
    if (Models[Model].type == MODEL_SH1106) {
        const unsigned char c[] = {0xd5, 0x80, 0xa8, mux, 0xd3, 0x00, 0x40, 0xad, 0x8b, seg, com, 0xda,
                                   pins, 0x81, contrast, 0xd9, 0x22, 0xdb, 0x35, 0xa4, mode};
        static_assert(sizeof c <= MAX_SETUP);
        memcpy(cmd, c, sizeof c);
        return (int)sizeof c;
    }
    const unsigned char c[] = {0xd5, 0x80, 0xa8, mux, 0xd3, 0x00, 0x40, 0x8d, 0x14, 0x20, 0x00, seg,
                               com, 0xda, pins, 0x81, contrast, 0xd9, 0xf1, 0xdb, 0x20, 0xa4, mode};
    static_assert(sizeof c <= MAX_SETUP);
    memcpy(cmd, c, sizeof c);
    return (int)sizeof c;
}

// The power-on sequence of the controller's datasheet, display off until the RAM is clear.
static void init_controller()
{
    unsigned char cmd[1 + MAX_SETUP] = {0xae};
    commands(cmd, 1 + setup_commands(cmd + 1));
    clear_ram();
    if (DisplayOn) drv_SSD1306_display(1);
}

// A display that was away has lost its set-up and its RAM: started as at start-up, it gets the whole frame.
static void drv_SSD1306_restore()
{
    memset(Known, 0, sizeof Known);
    init_controller();
    drv_SSD1306_blit(0, 0, WIDTH, Height);
}

// Against a controller upset by noise: the set-up with the display's state, then every byte of
// the frame. The display is never switched off nor its RAM cleared on the way, so nothing blinks.
static void drv_SSD1306_refresh(void *)
{
    if (!Lost.running) return;
    timer_add(drv_SSD1306_refresh, nullptr, Refresh * 1000, 1);
    if (Lost.gone) return;  // the restore sends everything once it is back
    unsigned char cmd[MAX_SETUP + 1];
    int n = setup_commands(cmd);
    cmd[n++] = DisplayOn ? 0xaf : 0xae;
    if (commands(cmd, n) != 0) return;
    memset(Known, 0, sizeof Known);
    drv_SSD1306_blit(0, 0, WIDTH, Height);
}

static int drv_SSD1306_start(const char *section)
{
    char *s = cfg_get(section, "Model", "SSD1306");
    if (s == nullptr || *s == '\0') {
        message(0, "%s: empty '%s.Model' entry from %s", Name, section, cfg_source());
        free(s);
        return -1;
    }
    int i;
    for (i = 0; Models[i].type != 0xff; i++)
        if (strcasecmp(Models[i].name, s) == 0) break;
    if (Models[i].type == 0xff) {
        message(0, "%s: %s.Model '%s' is unknown from %s", Name, section, s, cfg_source());
        free(s);
        return -1;
    }
    free(s);
    Model = i;
    message(1, "%s: using model '%s'", Name, Models[Model].name);

    s = cfg_get(section, "Size", "128x64");
    int cols = 0, rows = 0;
    char extra;
    if (s == nullptr || sscanf(s, "%dx%d%c", &cols, &rows, &extra) != 2 || cols != WIDTH || (rows != 64 && rows != 32)) {
        message(0, "%s: bad %s.Size '%s' from %s, should be '128x64' or '128x32'", Name, section, s ? s : "",
                cfg_source());
        free(s);
        return -1;
    }
    free(s);
    Height = rows;
    Pages = rows / 8;

    int on = 1;
    if (cfg_number(section, "Rotate", 0, 0, 1, &Rotate) < 0 || cfg_number(section, "Invert", 0, 0, 1, &Invert) < 0 ||
        cfg_number(section, "Backlight", 1, 0, 1, &on) < 0 || cfg_number(section, "Refresh", 0, 0, 86400, &Refresh) < 0)
        return -1;
    // Contrast, or the character displays' Brightness under its other name
    int r = cfg_number(section, "Contrast", 0x7f, 0, 255, &Contrast);
    if (r == 0) r = cfg_number(section, "Brightness", 0x7f, 0, 255, &Contrast);
    if (r < 0) return -1;
    DisplayOn = on;

    XRES = 6;
    YRES = 8;
    DCOLS = WIDTH / XRES;
    DROWS = Height / YRES;
    message(1, "%s: %dx%d pixels, %dx%d characters%s", Name, WIDTH, Height, DCOLS, DROWS, Rotate ? ", rotated" : "");

    if (drv_generic_i2c_open(section, Name) != 0) {
        message(0, "%s: could not initialize i2c attached device!", Name);
        return -1;
    }
    if (drv_generic_pixel_init(section, Name, WIDTH, Height) != 0) return -1;
    init_controller();
    return 0;
}

int drv_SSD1306_list()
{
    for (int i = 0; Models[i].type != 0xff; i++) printf("%s ", Models[i].name);
    return 0;
}

int drv_SSD1306_init(const char *section, const int quiet)
{
    drv_generic_pixel_real_blit = drv_SSD1306_blit;
    Lost.gone = Lost.running = 0;

    int ret = drv_SSD1306_start(section);
    if (ret != 0) return ret;
    // 6x8 cells and no user-defined characters: bars and icons are drawn in pixels
    TEXT_DISPLAY display = {Name, DROWS, DCOLS, 6, 8, 0, 0, 1, 0, CHARMAP_NONE, drv_generic_pixel_write, nullptr};
    if ((ret = drv_generic_text_charmap(section, Name, &display.charmap)) != 0) return ret;
    if ((ret = drv_generic_text_start(section, &display)) != 0) return ret;
    ICONS = 0;
    if (!quiet) {
        char buffer[40];
        snprintf(buffer, sizeof(buffer), "%s %dx%d", Models[Model].name, WIDTH, Height);
        if (drv_generic_text_greet(buffer, nullptr)) {
            pause_seconds(3);
            drv_generic_pixel_clear();
        }
    }

    wc_text = Widget_Text;
    wc_text.draw = drv_generic_text_draw;
    wc_icon = Widget_Icon;
    wc_icon.draw = drv_generic_pixel_icon_draw;
    wc_bar = Widget_Bar;
    wc_bar.draw = drv_generic_pixel_bar_draw;
    if (widget_register(&wc_text) < 0 || widget_register(&wc_icon) < 0 || widget_register(&wc_bar) < 0)
        return -1;
    if (AddFunction("LCD::backlight", plugin_backlight) < 0 || AddFunction("LCD::brightness", plugin_brightness) < 0)
        return -1;
    Lost.running = 1;
    if (Refresh > 0) {
        message(1, "%s: refreshing the display every %d seconds", Name, Refresh);
        timer_add(drv_SSD1306_refresh, nullptr, Refresh * 1000, 1);
    }
    return 0;
}

int drv_SSD1306_quit(const int quiet)
{
    message(1, "%s: shutting down display.", Name);
    Lost.running = 0;
    drv_generic_text_quit();
    drv_generic_pixel_clear();
    if (!quiet)
        drv_generic_text_greet("goodbye!", nullptr);
    else
        drv_SSD1306_display(0);  // nothing to show: a dark panel does not age
    drv_generic_pixel_quit();
    drv_generic_i2c_close();
    return 0;
}

DRIVER drv_SSD1306 = {
    "SSD1306",
    drv_SSD1306_list,
    drv_SSD1306_init,
    drv_SSD1306_quit,
};
