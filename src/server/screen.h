// Screens of the protocol server: each client's screens and the layout's own in one
// list that rotates by priority class and duration, and how a client screen with its
// widgets is drawn through the text layer, one frame (1/8 s) at a time.
#pragma once
#include <string>
#include <vector>

struct TEXT_SCREEN;

/// Priority classes, lowest first.
typedef enum : int { PRI_HIDDEN,
                     PRI_BACKGROUND,
                     PRI_INFO,
                     PRI_FOREGROUND,
                     PRI_ALERT,
                     PRI_INPUT } PRIORITY;

typedef enum : int { SW_STRING,
                     SW_TITLE,
                     SW_HBAR,
                     SW_VBAR,
                     SW_ICON,
                     SW_SCROLLER,
                     SW_FRAME,
                     SW_NUM,
                     SW_PBAR } SW_TYPE;

/// Backlight request: a base state (open: no opinion) and the blink and flash flags.
typedef enum : int { BL_OPEN = -1,
                     BL_OFF = 0,
                     BL_ON = 1 } BL_BASE;
typedef struct BACKLIGHT {
    int base;  // BL_BASE
    int blink, flash;
} BACKLIGHT;

typedef struct SCREEN_WIDGET {
    std::string id;
    SW_TYPE type;
    std::string frame;  // the frame it lies in; empty: the screen
    int set;            // drawn only after its first valid widget_set
    int x, y, right, bottom;
    int length;  // bar pixels; frame width; pbar width
    int height;  // frame height
    int value;   // digit; icon number; pbar promille
    char dir;
    int speed;
    std::string text;
} SCREEN_WIDGET;

typedef struct SCREEN {
    int owner;  // client number; 0: the layout; below 0: the server's own (its menu)
    std::string id, name;
    PRIORITY priority;
    int duration;   // frames
    int timeout;    // frames left while shown; -1: none
    int heartbeat;  // 0 off, 1 on, 2 open
    BACKLIGHT backlight;
    int cursor, cursor_x, cursor_y;
    int wid, hgt;
    unsigned long serial;
    std::vector<SCREEN_WIDGET> widgets;
    TEXT_SCREEN *fb;
} SCREEN;

/// Where listen and ignore go: what is "listen" or "ignore", owner never 0.
void screen_notify(void (*tell)(int owner, const char *what, const std::string &sid));
/// The layout's own screen with its class and duration in frames; its owner is 0.
SCREEN *screen_layout(PRIORITY priority, int duration);
/// A new screen of owner with the default duration (frames); null if the id is taken or memory ran out.
SCREEN *screen_add(int owner, const std::string &id, int duration);
SCREEN *screen_find(int owner, const std::string &id);
/// Deletes a screen; if it was shown, ignore and listen go out first and the next one shows.
void screen_del(SCREEN *s);
/// Screens of owner.
int screen_count(int owner);
/// Deletes every screen of owner.
void screen_del_owner(int owner);
/// The screen on the display (null: the layout without a screen record).
SCREEN *screen_current();
/// Switches at once to the next (step > 0) or previous screen of the shown class.
void screen_step(int step);
/// Stops or resumes rotation (pre-emption and timeouts go on).
void screen_rotate(int on);
/// One frame: the rotation step, then the shown client screen drawn and sent where it changed.
void screen_frame();
/// The frame counter (tests).
unsigned long screen_frames();
/// A client-wide backlight request (BL_OPEN: none).
void screen_owner_backlight(int owner, BACKLIGHT b);
/// Applies a backlight word (on off toggle blink flash open) to b; -1 for an unknown word.
int screen_backlight_word(BACKLIGHT *b, const std::string &word);
/// The backlight state the shown screen asks for now: 1 on, 0 off.
int screen_backlight_now();
/// The glyph of an icon name (any case): its number, or -1.
int screen_icon(const std::string &name);
/// Frees every screen.
void screen_exit();
