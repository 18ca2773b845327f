/*
 * Runs a line-based TCP protocol server inside the program's poller and timer callbacks, letting
 * clients put screens, widgets and menu items on the display and reserve keys. Bytes read in
 * client_event become lines in take_input; command looks each one up in a table and calls a
 * handler, which answers through reply. Answers wait in the client's buffer, normally until settle
 * sends them. A failing or leaving client is marked dead along the way, and settle frees it once
 * no handler holds its pointer any more. The key functions do nothing until server_start has
 * succeeded.
 */
#include "server/server.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/cfg.h"
#include "core/debug.h"
#include "core/poller.h"
#include "core/timer.h"
#include "drivers/drv.h"
#include "drivers/drv_HD44780.h"
#include "server/menu.h"
#include "server/screen.h"
#include "server/token.h"
#include "widgets/widget.h"
#include "widgets/widget_keypad.h"

#define LINE_MAX_BYTES 8192          // longest command line; longer ones are refused, the client kept
#define OUT_MAX_BYTES (64 * 1024UL)  // replies a client may leave unread before it is dropped
#define READ_BUDGET (64 * 1024UL)    // bytes taken from one client per wake-up, so that none starves the rest
#define SCREENS_MAX 32               // per client
#define WIDGETS_MAX 128              // per screen
#define TEXT_MAX 1024                // bytes a widget keeps of its text
#define KEYS_MAX 64                  // per client
// Period of the frame timer, and the divisor that turns Server.Duration from seconds into frames:
// 4 s gives 4000 / 125 = 32, the same as the initial value of Duration.
#define FRAME_MS 125

// One key name reserved by a client, or by the server itself in ServerKeys. An exclusive hold
// rules out every other holder of that key.
typedef struct KEY_HOLD {
    std::string key;
    int exclusive;
} KEY_HOLD;

// One connection. It lives on the heap because the poller keeps its address as callback data,
// which must stay valid while the Clients vector grows and shrinks.
typedef struct CLIENT {
    int fd;
    // Counts up from 1 and is not reused, so a late notice cannot reach a newer client. It is also
    // the owner number of the client's screens, where 0 means the layout.
    int id;
    int hello;
    // Set when the connection has to end. Reading, parsing and queueing stop at once, but the
    // object stays until settle drops it, because callers further up may still use the pointer.
    int dead;
    int discarding;  // inside a line that was too long
    std::string name;
    std::string in, out;
    // Bytes at the front of out that the socket has already taken. Moving this offset avoids
    // shifting the whole string after each partial send.
    size_t out_off;
    BACKLIGHT backlight;
    std::vector<KEY_HOLD> keys;
} CLIENT;

static int Listener = -1;
static int Port = 0;
static int MaxClients = 16;
static int Duration = 32;  // frames
static int Running = 0;
static int NextId = 0;
static std::vector<CLIENT *> Clients;
// Last state given to the driver by frame; -1 while the server has not touched the backlight.
static int LastBacklight = -1;

/* ---------------- output ---------------- */

static CLIENT *client_by_id(int id)
{
    for (CLIENT *c : Clients)
        if (c->id == id) return c;
    // Owners that are no client, such as the layout or the server's menu, end here, and callers
    // treat null as nobody to tell.
    return nullptr;
}

static void flush(CLIENT *c)
{
    // Sends until the buffer is empty or the socket takes no more. MSG_NOSIGNAL turns a closed
    // peer into an error return instead of a SIGPIPE that would end the process.
    while (!c->dead && c->out_off < c->out.size()) {
        ssize_t n = send(c->fd, c->out.data() + c->out_off, c->out.size() - c->out_off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->out_off += (size_t)n;
            continue;
        }
        // A full socket is no failure: the rest stays queued and POLLOUT, requested below, brings
        // flush back. Other errors, and a send that takes nothing, end the client.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        c->dead = 1;
    }
    if (c->out_off >= c->out.size()) {
        c->out.clear();
        c->out_off = 0;
    } else if (c->out_off > OUT_MAX_BYTES) {
        // A client that keeps reading slowly may never empty the buffer, so the sent part is cut
        // off once it passes 64 KB; otherwise the string would grow for as long as the connection
        // lasts.
        c->out.erase(0, c->out_off);
        c->out_off = 0;
    }
    // POLLOUT is asked for only while something is queued. An idle socket is nearly always
    // writable and would otherwise wake the poller constantly.
    if (!c->dead) poller_events(c->fd, (short)(c->out.empty() ? POLLIN : POLLIN | POLLOUT));
}

// Queues one line; a client that lets its replies pile up is dropped, never waited for.
static void reply(CLIENT *c, const std::string &line)
{
    if (c->dead) return;
    c->out += line;
    c->out += '\n';
    // a long batch of commands may queue much: what the socket takes does not count
    if (c->out.size() - c->out_off > OUT_MAX_BYTES) flush(c);
    // Still above the limit after the flush attempt means the peer is not reading. The client is
    // only marked here, since the handler that called reply goes on using it.
    if (!c->dead && c->out.size() - c->out_off > OUT_MAX_BYTES) {
        message(1, "server: client %d does not read its replies, dropped", c->id);
        c->dead = 1;
    }
}

static void tell_owner(int owner, const char *what, const std::string &sid)
{
    // Runs from inside the screen code, possibly while another client is being dropped, so it just
    // queues the line; the settle that follows sends it.
    CLIENT *c = client_by_id(owner);
    if (c != nullptr) reply(c, std::string(what) + " " + sid);
}

static void send_owner(int owner, const std::string &line)
{
    CLIENT *c = client_by_id(owner);
    if (c != nullptr) reply(c, line);
}

/* ---------------- argument helpers ---------------- */

typedef std::vector<std::string> ARGS;

// Numbers as atoi reads them: leading digits after an optional sign, 0 if none.
static int number(const std::string &s)
{
    return atoi(s.c_str());
}

static bool coordinate(const std::string &s)
{
    // Looks at the first character only: "12abc" passes and is later read as 12, while "-3", "+3"
    // and an empty argument are refused.
    return !s.empty() && s[0] >= '0' && s[0] <= '9';
}

static std::string option_name(const std::string &s)
{
    // Strips a single dash, so "-name" and "name" are the same option, while "--name" becomes
    // "-name" and matches nothing.
    return (!s.empty() && s[0] == '-') ? s.substr(1) : s;
}

/* ---------------- commands ---------------- */

static void cmd_hello(CLIENT *c, const ARGS &)
{
    // Unlocks the other commands, which command refuses until this is set. The answer gives the
    // display size in characters and the cell size in pixels, for clients to lay out their
    // screens.
    c->hello = 1;
    reply(c, "connect LCDproc 0.5.9 protocol 0.3 lcd wid " + std::to_string(DCOLS) + " hgt " + std::to_string(DROWS) +
                 " cellwid " + std::to_string(XRES) + " cellhgt " + std::to_string(YRES));
}

static void cmd_client_set(CLIENT *c, const ARGS &a)
{
    if (a.size() < 2) {
        reply(c, "huh? What do you want to set?");
        return;
    }
    // Takes option and value in pairs and stops at the first bad one. Pairs before it have already
    // been applied, and a single success is sent only when all were good.
    for (size_t i = 1; i < a.size(); i += 2) {
        std::string opt = option_name(a[i]);
        if (i + 1 >= a.size()) {
            reply(c, "huh? -" + opt + " requires a parameter");
            return;
        }
        if (opt == "name") {
            c->name = a[i + 1];
            menu_rename(c->id, c->name);
        } else {
            reply(c, "huh? invalid parameter (" + opt + ")");
            return;
        }
    }
    reply(c, "success");
}

static void cmd_noop(CLIENT *c, const ARGS &)
{
    reply(c, "noop complete");
}

static void cmd_info(CLIENT *c, const ARGS &)
{
    reply(c, "HD44780 " + std::to_string(DCOLS) + "x" + std::to_string(DROWS));
}

static void cmd_sleep(CLIENT *c, const ARGS &)
{
    // the server never blocks for a client
    reply(c, "huh? ignored (not fully implemented)");
}

// The screen a command names in a[1], after checking the argument count; null (with the
// reply sent) when the count is wrong or there is no such screen.
static SCREEN *screen_arg(CLIENT *c, const ARGS &a, size_t min, size_t max, const char *usage, const char *unknown)
{
    if (a.size() < min || a.size() > max) {
        reply(c, std::string("huh? Usage: ") + usage);
        return nullptr;
    }
    // The search is limited to the caller's own id, so two clients can use the same screen id
    // without reaching each other's screens. Reading a[1] relies on callers passing a min of at
    // least 2.
    SCREEN *s = screen_find(c->id, a[1]);
    if (s == nullptr) reply(c, std::string("huh? ") + unknown);
    return s;
}

static void cmd_screen_add(CLIENT *c, const ARGS &a)
{
    if (a.size() != 2) {
        reply(c, "huh? Usage: screen_add <screenid>");
        return;
    }
    // screen_add returns null for a taken id as well as for lack of memory, so the duplicate is
    // looked for first to give it its own answer.
    if (screen_find(c->id, a[1]) != nullptr) {
        reply(c, "huh? Screen already exists");
        return;
    }
    // bounded per client: a screen costs a framebuffer
    if (screen_count(c->id) >= SCREENS_MAX) {
        reply(c, "huh? Too many screens");
        return;
    }
    if (screen_add(c->id, a[1], Duration) == nullptr) {
        reply(c, "huh? Could not add screen");
        return;
    }
    reply(c, "success");
}

static void cmd_screen_del(CLIENT *c, const ARGS &a)
{
    SCREEN *s = screen_arg(c, a, 2, 2, "screen_del <screenid>", "Unknown screen id");
    if (s == nullptr) return;
    screen_del(s);
    reply(c, "success");
}

static int priority_word(const std::string &v, PRIORITY *p)
{
    static const struct {
        const char *word;
        PRIORITY p;
    } words[] = {{"hidden", PRI_HIDDEN}, {"background", PRI_BACKGROUND}, {"info", PRI_INFO}, {"foreground", PRI_FOREGROUND}, {"alert", PRI_ALERT}, {"input", PRI_INPUT}};
    for (const auto &w : words)
        if (v == w.word) {
            *p = w.p;
            return 0;
        }
    // Without this test a misspelt word would be read as the number 0. Only text that starts like
    // a number goes on, and zero or negative values are then refused.
    if (v.empty() || !(v[0] == '-' || v[0] == '+' || (v[0] >= '0' && v[0] <= '9'))) return -1;
    // Numeric priorities run the other way from the classes, small meaning important: 1 to 64 is
    // foreground, 65 to 191 info, 192 and up background. So "64" gives PRI_FOREGROUND and "65"
    // gives PRI_INFO.
    int n = number(v);
    if (n <= 0) return -1;
    *p = n < 65 ? PRI_FOREGROUND : n < 192 ? PRI_INFO
                                           : PRI_BACKGROUND;
    return 0;
}

static void cmd_screen_set(CLIENT *c, const ARGS &a)
{
    SCREEN *s = screen_arg(c, a, 2, TOKEN_MAX, "screen_set <id> {-<option> <value>}+", "Unknown screen id");
    if (s == nullptr) return;
    if (a.size() < 3) {
        reply(c, "huh? What do you want to set?");
        return;
    }
    // Each pair is applied and answered on its own, so "-name A -foo 1" gives one success and one
    // huh. Only a missing value ends the loop, as nothing can follow it.
    for (size_t i = 2; i < a.size(); i += 2) {
        std::string opt = option_name(a[i]);
        if (i + 1 >= a.size()) {
            reply(c, "huh? -" + opt + " requires a parameter");
            break;
        }
        const std::string &v = a[i + 1];
        if (opt == "name") {
            s->name = v;
        } else if (opt == "priority") {
            PRIORITY p;
            if (priority_word(v, &p) < 0) {
                reply(c, "huh? invalid argument at -priority");
                continue;
            }
            s->priority = p;
        } else if (opt == "duration") {
            // A value of zero or less leaves the old duration in place and is still answered with
            // success; timeout, wid and hgt work the same way.
            if (number(v) > 0) s->duration = number(v);
        } else if (opt == "timeout") {
            if (number(v) > 0) s->timeout = number(v);
        } else if (opt == "heartbeat") {
            if (v == "on") s->heartbeat = 1;
            if (v == "off") s->heartbeat = 0;
            if (v == "open") s->heartbeat = 2;
        } else if (opt == "backlight") {
            if (screen_backlight_word(&s->backlight, v) < 0) {
                reply(c, "huh? unknown backlight mode");
                continue;
            }
        } else if (opt == "cursor") {
            static const char *const shapes[] = {"off", "on", "under", "block"};
            // The index in shapes is the value stored in cursor, so the order of the names
            // matters. An unknown shape keeps the old cursor.
            for (int k = 0; k < 4; k++)
                if (v == shapes[k]) s->cursor = k;
        } else if (opt == "cursor_x" || opt == "cursor_y") {
            // Positions count from 1 and are checked against the screen's size at this moment, so
            // a -wid or -hgt earlier in the same command already counts.
            int n = number(v), max = opt == "cursor_x" ? s->wid : s->hgt;
            if (n < 1 || n > max) {
                reply(c, "huh? Cursor position outside screen");
                continue;
            }
            (opt == "cursor_x" ? s->cursor_x : s->cursor_y) = n;
        } else if (opt == "wid" || opt == "hgt") {
            int n = number(v);
            if (n > 0) (opt == "wid" ? s->wid : s->hgt) = n;
        } else {
            reply(c, "huh? invalid parameter");
            continue;
        }
        reply(c, "success");
    }
}

static SCREEN_WIDGET *find_widget(SCREEN *s, const std::string &id)
{
    // The pointer returned leads into the vector and is good only until a widget is added or
    // erased. Callers finish with it before changing the list.
    for (SCREEN_WIDGET &w : s->widgets)
        if (w.id == id) return &w;
    return nullptr;
}

static void cmd_widget_add(CLIENT *c, const ARGS &a)
{
    static const char *const types[] = {"string", "title", "hbar", "vbar", "icon", "scroller", "frame", "num", "pbar"};
    // Runs parallel to types: the position of the matched name picks the code, so both lists have
    // to be extended together and in the same order.
    static const SW_TYPE codes[] = {SW_STRING, SW_TITLE, SW_HBAR, SW_VBAR, SW_ICON, SW_SCROLLER, SW_FRAME, SW_NUM, SW_PBAR};
    SCREEN *s = screen_arg(c, a, 4, TOKEN_MAX, "widget_add <screenid> <widgetid> <widgettype> [-in <id>]",
                           "Invalid screen id");
    if (s == nullptr) return;
    int type = -1;
    for (int i = 0; i < 9; i++)
        if (a[3] == types[i]) type = i;
    if (type < 0) {
        reply(c, "huh? Invalid widget type");
        return;
    }
    std::string frame;
    if (a.size() > 4) {
        // The frame clause is all or nothing: either four arguments, or exactly six with "-in" and
        // the id of a frame that already exists on this screen.
        if (a[4] != "-in" || a.size() != 6) {
            reply(c, "huh? Specify a frame to place widget in");
            return;
        }
        SCREEN_WIDGET *f = find_widget(s, a[5]);
        if (f == nullptr) {
            reply(c, "huh? Error finding frame");
            return;
        }
        if (f->type != SW_FRAME) {
            reply(c, "huh? Widget is not a frame");
            return;
        }
        frame = a[5];
    }
    if (find_widget(s, a[2]) != nullptr) {
        reply(c, "huh? Widget already exists");
        return;
    }
    if (s->widgets.size() >= WIDGETS_MAX) {
        reply(c, "huh? Too many widgets");
        return;
    }
    // Value initialisation zeroes set along with the numbers, so the new widget stays undrawn
    // until its first accepted widget_set.
    SCREEN_WIDGET w{};
    w.id = a[2];
    w.type = codes[type];
    w.frame = frame;
    w.dir = 'h';
    s->widgets.push_back(w);
    reply(c, "success");
}

// Removes a widget and, for a frame, everything inside it.
static void remove_widget(SCREEN *s, const std::string &id)
{
    std::vector<std::string> inside;
    // The index moves on only when nothing was erased, because erase shifts the next widget into
    // slot i.
    for (size_t i = 0; i < s->widgets.size();) {
        if (s->widgets[i].id == id) {
            s->widgets.erase(s->widgets.begin() + (long)i);
            continue;
        }
        // Ids are copied rather than pointers kept, since the erasures here and in the recursive
        // calls move the widgets. Frames inside frames are emptied by the recursion: deleting A,
        // which holds B, which holds a string, removes all three.
        if (s->widgets[i].frame == id) inside.push_back(s->widgets[i].id);
        i++;
    }
    for (const std::string &child : inside) remove_widget(s, child);
}

static void cmd_widget_del(CLIENT *c, const ARGS &a)
{
    SCREEN *s = screen_arg(c, a, 3, 3, "widget_del <screenid> <widgetid>", "Invalid screen id");
    if (s == nullptr) return;
    if (find_widget(s, a[2]) == nullptr) {
        reply(c, "huh? Invalid widget id");
        return;
    }
    remove_widget(s, a[2]);
    reply(c, "success");
}

static void cmd_widget_set(CLIENT *c, const ARGS &a)
{
    SCREEN *s = screen_arg(c, a, 3, TOKEN_MAX, "widget_set <screenid> <widgetid> <widget-SPECIFIC-data>",
                           "Unknown screen id");
    if (s == nullptr) return;
    SCREEN_WIDGET *w = find_widget(s, a[2]);
    if (w == nullptr) {
        reply(c, "huh? Unknown widget id");
        return;
    }
    // per type (in SW_TYPE order): the arguments, and how many of them lead as coordinates
    static const struct {
        size_t min, max, coords;
    } form[] = {{3, 3, 2}, {1, 1, 0}, {3, 3, 3}, {3, 3, 3}, {3, 3, 2}, {7, 7, 4}, {8, 8, 6}, {2, 2, 1}, {4, 6, 4}};
    ARGS p(a.begin() + 3, a.end());
    // Has to come before the fixed p[...] accesses below, which rely on the minimum count for the
    // type. A scroller, for instance, needs exactly 7 arguments, so p[4] and p[6] exist.
    if (p.size() < form[w->type].min || p.size() > form[w->type].max) {
        reply(c, "huh? Wrong number of arguments");
        return;
    }
    for (size_t i = 0; i < form[w->type].coords; i++)
        if (!coordinate(p[i])) {
            reply(c, "huh? Invalid coordinates");
            return;
        }
    // Every check is made before the widget is written, so a refused command leaves its previous
    // contents on the display.
    const char *error = nullptr;
    int icon = w->type == SW_ICON ? screen_icon(p[2]) : 0;
    if (w->type == SW_ICON && icon < 0) error = "huh? Invalid icon name";
    // The test for an empty argument is needed because strchr also finds the terminating zero,
    // which would let an empty direction through. Only the first letter counts, and only a
    // scroller may use 'm'.
    if ((w->type == SW_SCROLLER && (p[4].empty() || strchr("hvm", p[4][0]) == nullptr)) ||
        (w->type == SW_FRAME && (p[6].empty() || strchr("hv", p[6][0]) == nullptr)))
        error = "huh? Invalid direction";
    if (w->type == SW_NUM && !coordinate(p[1])) error = "huh? Invalid number";
    if (error != nullptr) {
        reply(c, error);
        return;
    }
    // Eight is the largest argument count in form. All arguments are converted, including words
    // and text, and each case below picks the ones that are numbers for its type.
    int n[8] = {0};
    for (size_t i = 0; i < p.size() && i < 8; i++) n[i] = number(p[i]);
    w->x = n[0];
    w->y = n[1];
    switch (w->type) {
    case SW_STRING:
        // Cuts by bytes to 1024. A command line may be up to 8192 bytes long, so this limits what
        // each widget holds on to.
        w->text = p[2].substr(0, TEXT_MAX);
        break;
    case SW_TITLE:
        w->text = p[0].substr(0, TEXT_MAX);
        break;
    case SW_HBAR:
    case SW_VBAR:
        w->length = n[2];
        break;
    case SW_ICON:
        w->value = icon;
        break;
    case SW_SCROLLER:
    case SW_FRAME:
        w->right = n[2];
        w->bottom = n[3];
        w->dir = p[w->type == SW_SCROLLER ? 4 : 6][0];
        if (w->type == SW_SCROLLER) {
            w->speed = n[5];
            w->text = p[6].substr(0, TEXT_MAX);
        } else {
            w->length = n[4];
            w->height = n[5];
            w->speed = n[7];
        }
        break;
    case SW_NUM:
        w->value = n[1];
        break;
    case SW_PBAR:
        w->length = n[2];
        w->value = n[3];
        break;
    }
    w->set = 1;
    reply(c, "success");
}

static void cmd_backlight(CLIENT *c, const ARGS &a)
{
    if (a.size() != 2) {
        reply(c, "huh? Usage: backlight {on|off|toggle|blink|flash}");
        return;
    }
    // an unknown word changes nothing
    if (screen_backlight_word(&c->backlight, a[1]) == 0) screen_owner_backlight(c->id, c->backlight);
    reply(c, "success");
}

static void cmd_output(CLIENT *c, const ARGS &a)
{
    if (a.size() != 2) {
        reply(c, "huh? Usage: output {on|off|<num>}");
        return;
    }
    // Only the form of the value is checked; no output state is stored. Base 0 lets strtol take
    // hex and octal as well, and *end rejects trailing characters: "0x1f" passes, "12z" does not.
    char *end = nullptr;
    if (a[1] != "on" && a[1] != "off") {
        (void)strtol(a[1].c_str(), &end, 0);
        if (end == a[1].c_str() || *end != '\0') {
            reply(c, "huh? invalid parameter...");
            return;
        }
    }
    reply(c, "success");
}

// The server's own: the menu key alone, the navigation keys shared.
static const KEY_HOLD ServerKeys[] = {{"Escape", 1}, {"Up", 0}, {"Down", 0}, {"Left", 0}, {"Right", 0}, {"Enter", 0}};

// A reservation is refused if the key is held exclusively, or if it would be and is held at all.
static bool key_refused(const std::string &key, int exclusive)
{
    // With the table above, "Up" can be shared by several clients but not taken exclusively, and
    // "Escape" cannot be reserved at all.
    for (const KEY_HOLD &k : ServerKeys)
        if (k.key == key && (k.exclusive || exclusive)) return true;
    for (const CLIENT *o : Clients)
        for (const KEY_HOLD &k : o->keys)
            if (k.key == key && (k.exclusive || exclusive)) return true;
    return false;
}

static void cmd_client_add_key(CLIENT *c, const ARGS &a)
{
    if (a.size() < 2) {
        reply(c, "huh? Usage: client_add_key [-exclusively|-shared] {<key>}+");
        return;
    }
    size_t i = 1;
    int exclusive = 0;
    if (a[1][0] == '-') {
        if (a[1] == "-exclusively")
            exclusive = 1;
        else if (a[1] != "-shared")
            reply(c, "huh? Invalid option: " + a[1]);
        i = 2;
    }
    for (; i < a.size(); i++) {
        bool held = false;
        for (const KEY_HOLD &k : c->keys) held = held || k.key == a[i];
        // Repeating a key the client already holds is quietly accepted and does not change its
        // mode; it has to be deleted first to switch between shared and exclusive.
        if (held) continue;
        if (key_refused(a[i], exclusive) || c->keys.size() >= KEYS_MAX) {
            reply(c, "huh? Could not reserve key \"" + a[i] + "\"");
            continue;
        }
        c->keys.push_back({a[i], exclusive});
    }
    reply(c, "success");
}

static void cmd_client_del_key(CLIENT *c, const ARGS &a)
{
    // The k-- after an erase makes the loop look at the same slot again, where the next entry has
    // moved. At slot 0 the unsigned index wraps round and the loop's k++ brings it back to 0.
    for (size_t i = 1; i < a.size(); i++)
        for (size_t k = 0; k < c->keys.size(); k++)
            if (c->keys[k].key == a[i]) c->keys.erase(c->keys.begin() + (long)k--);
    reply(c, "success");
}

static void run_menu(CLIENT *c, const ARGS &a, void (*fn)(int, const ARGS &, ARGS *))
{
    // The menu functions know nothing of sockets: they fill a list of lines, which is then queued
    // as this client's answer.
    ARGS out;
    fn(c->id, a, &out);
    for (const std::string &line : out) reply(c, line);
}

static void cmd_menu_add_item(CLIENT *c, const ARGS &a)
{
    ARGS out;
    // Calls the menu directly because this function also takes the client's name, which does not
    // fit the signature run_menu expects.
    menu_add_item(c->id, c->name, a, &out);
    for (const std::string &line : out) reply(c, line);
}
static void cmd_menu_set_item(CLIENT *c, const ARGS &a)
{
    run_menu(c, a, menu_set_item);
}
static void cmd_menu_del_item(CLIENT *c, const ARGS &a)
{
    run_menu(c, a, menu_del_item);
}
static void cmd_menu_goto(CLIENT *c, const ARGS &a)
{
    run_menu(c, a, menu_goto);
}
static void cmd_menu_set_main(CLIENT *c, const ARGS &a)
{
    run_menu(c, a, menu_set_main);
}

typedef struct COMMAND {
    const char *name;
    void (*run)(CLIENT *c, const ARGS &a);
} COMMAND;

// Searched from top to bottom by exact name. "bye" is not listed because command handles it before
// the search, which also lets a client leave without saying hello.
static const COMMAND Commands[] = {
    {"hello", cmd_hello},
    {"client_set", cmd_client_set},
    {"client_add_key", cmd_client_add_key},
    {"client_del_key", cmd_client_del_key},
    {"screen_add", cmd_screen_add},
    {"screen_del", cmd_screen_del},
    {"screen_set", cmd_screen_set},
    {"widget_add", cmd_widget_add},
    {"widget_del", cmd_widget_del},
    {"widget_set", cmd_widget_set},
    {"menu_add_item", cmd_menu_add_item},
    {"menu_set_item", cmd_menu_set_item},
    {"menu_del_item", cmd_menu_del_item},
    {"menu_goto", cmd_menu_goto},
    {"menu_set_main", cmd_menu_set_main},
    {"backlight", cmd_backlight},
    {"output", cmd_output},
    {"noop", cmd_noop},
    {"info", cmd_info},
    {"sleep", cmd_sleep},
};

static void command(CLIENT *c, const std::string &line)
{
    ARGS a;
    if (token_split(line.data(), line.size(), &a) < 0) {
        reply(c, "huh? Could not parse command");
        return;
    }
    if (a.empty()) return;  // blank lines are the clients' keep-alive
    if (a[0] == "bye") {
        c->dead = 1;
        return;
    }
    // The name is looked up before hello is checked, so an unknown command is reported as invalid
    // even from a client that has not introduced itself.
    for (const COMMAND &cmd : Commands) {
        if (a[0] != cmd.name) continue;
        if (!c->hello && a[0] != "hello") {
            reply(c, "huh? Say hello first (\"" + a[0] + "\")");
            return;
        }
        cmd.run(c, a);
        return;
    }
    reply(c, "huh? Invalid command \"" + a[0] + "\"");
}

/* ---------------- clients ---------------- */

static void drop(CLIENT *c)
{
    message(1, "server: client %d (%s) gone", c->id, c->name.c_str());
    // nothing more is written to it: its screens go, and others hear listen
    c->dead = 1;
    c->out.clear();
    // Must come after dead is set: deleting the shown screen sends ignore to its owner, who is
    // still in Clients, and reply throws the line away because of the flag. Another client may get
    // listen for the screen shown next.
    screen_del_owner(c->id);
    menu_owner_gone(c->id);
    // Leaves the poller before the close, because the system may hand the same descriptor number
    // to the next connection.
    poller_remove(c->fd);
    close(c->fd);
    for (size_t i = 0; i < Clients.size(); i++)
        if (Clients[i] == c) Clients.erase(Clients.begin() + (long)i);
    delete c;
}

// Sends what is queued and drops the dead, after anything that may have queued lines.
static void settle()
{
    for (size_t i = 0; i < Clients.size(); i++) {
        CLIENT *c = Clients[i];
        if (!c->dead) flush(c);
    }
    // Goes backwards by index, and checks the bound again, because drop erases from the vector
    // being walked.
    for (size_t i = Clients.size(); i-- > 0;)
        if (i < Clients.size() && Clients[i]->dead) drop(Clients[i]);
    // dropping a client may have sent listen to another
    for (CLIENT *c : Clients)
        if (!c->dead && !c->out.empty()) flush(c);
}

static void take_input(CLIENT *c, const char *data, size_t n)
{
    for (size_t i = 0; i < n && !c->dead; i++) {
        char ch = data[i];
        // Carriage return, newline and zero byte each end a line. "\r\n" therefore gives an extra
        // empty line, which command ignores.
        if (ch == '\n' || ch == '\r' || ch == '\0') {
            // The end of an overlong line only ends the discarding. Its stored start was cleared
            // when the limit was hit, so no part of it is run as a command.
            if (c->discarding)
                c->discarding = 0;
            else
                command(c, c->in);
            c->in.clear();
            continue;
        }
        if (c->discarding) continue;
        if (c->in.size() >= LINE_MAX_BYTES) {
            // refused, and the rest of the line with it; the connection stays
            reply(c, "huh? Line too long");
            c->in.clear();
            c->discarding = 1;
            continue;
        }
        c->in += ch;
    }
}

static void client_event(int fd, int revents, void *data)
{
    CLIENT *c = (CLIENT *)data;
    (void)fd;
    if (revents & POLLOUT) flush(c);
    // Hang-ups and errors go through recv too, so data that arrived before the peer closed is
    // still read and the end shows up as a return of 0 or an error.
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        size_t taken = 0;
        // The budget is checked before each read of up to 4096 bytes, so 16 full reads use it up;
        // short reads can overshoot it by less than one buffer.
        while (!c->dead && taken < READ_BUDGET) {
            ssize_t n = recv(c->fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) {
                take_input(c, buf, (size_t)n);
                taken += (size_t)n;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            c->dead = 1;  // end of file or an error: queued input goes with it
        }
    }
    // Has to be the last step, since it may free c.
    settle();
}

static void accept_event(int fd, int, void *)
{
    for (int k = 0; k < 64; k++) {
        // The listener is non-blocking, so accept4 fails once no connection is waiting and the
        // loop ends. The bound of 64 keeps a rush of connections from holding up the rest of the
        // program.
        int s = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0) break;
        // Surplus connections are accepted and closed with a short answer, so the peer learns the
        // reason instead of waiting in the listen queue.
        if ((int)Clients.size() >= MaxClients) {
            static const char full[] = "huh? Too many clients\n";
            ssize_t ignored = send(s, full, sizeof(full) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            close(s);
            message(1, "server: client refused, %d connected already", MaxClients);
            continue;
        }
        CLIENT *c = new CLIENT();
        c->fd = s;
        c->id = ++NextId;
        c->hello = c->dead = c->discarding = 0;
        c->out_off = 0;
        c->backlight = {BL_OPEN, 0, 0};
        if (poller_add(s, POLLIN, client_event, c) < 0) {
            close(s);
            delete c;
            continue;
        }
        Clients.push_back(c);
        message(2, "server: client %d connected", c->id);
    }
}

static void frame(void *)
{
    // server_stop does not remove the timer, so a later tick has to end here.
    if (!Running) return;
    // Comes before the backlight query, because the rotation step in it can change the shown
    // screen and with it the state asked for.
    screen_frame();
    int on = screen_backlight_now();
    SCREEN *cur = screen_current();
    // only client screens (or undoing what they asked) touch the backlight
    if (on != LastBacklight && ((cur != nullptr && cur->owner != 0) || LastBacklight == 0)) {
        drv_HD_backlight(on);
        // Example: with only the layout shown, LastBacklight stays -1 and the driver is left
        // alone. A client screen asks for off, so 0 is sent and stored. When the layout returns
        // and asks for on, the stored 0 lets that one change through.
        LastBacklight = on;
    }
    settle();
}

/* ---------------- public ---------------- */

int server_start()
{
    char *list = cfg_list("Server");
    bool configured = list != nullptr && *list != '\0';
    free(list);
    // Without a Server section the server stays off, which counts as success.
    if (!configured) return 0;

    int port = 13666, clients = 16, seconds = 4;
    if (cfg_number("Server", "Port", 13666, 0, 65535, &port) < 0) return -1;
    if (cfg_number("Server", "Clients", 16, 1, 1024, &clients) < 0) return -1;
    if (cfg_number("Server", "Duration", 4, 1, 3600, &seconds) < 0) return -1;
    char *listen_at = cfg_get("Server", "Listen", "127.0.0.1");
    char *priority = cfg_get("Server", "Priority", "info");
    PRIORITY own = PRI_INFO;
    // The setting takes the same words and numbers as screen_set, except that the input class is
    // refused for the layout.
    if (priority_word(priority ? priority : "", &own) < 0 || own == PRI_INPUT) {
        message(0, "server: bad Server.Priority '%s' from %s, should be hidden, background, info, foreground or alert",
                priority ? priority : "", cfg_source());
        free(priority);
        free(listen_at);
        return -1;
    }
    free(priority);

    struct addrinfo hints, *ai = nullptr;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;  // no name lookup may block start-up
    std::string service = std::to_string(port);
    // An empty Listen passes a null host, which together with AI_PASSIVE means the wildcard
    // address, so connections on every interface are accepted.
    int rc = getaddrinfo(listen_at && *listen_at ? listen_at : nullptr, service.c_str(), &hints, &ai);
    if (rc != 0 || ai == nullptr) {
        message(0, "server: bad Server.Listen '%s' from %s: %s", listen_at ? listen_at : "", cfg_source(),
                gai_strerror(rc));
        free(listen_at);
        return -1;
    }
    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    // Allows binding again right after a restart, while old connections on the port are still in
    // TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (fd < 0 || bind(fd, ai->ai_addr, ai->ai_addrlen) < 0 || listen(fd, 64) < 0) {
        message(0, "server: cannot listen on %s port %d: %s", listen_at ? listen_at : "", port, strerror(errno));
        if (fd >= 0) close(fd);
        freeaddrinfo(ai);
        free(listen_at);
        return -1;
    }
    freeaddrinfo(ai);
    struct sockaddr_storage bound;
    socklen_t len = sizeof(bound);
    // With Port 0 the system picks a free port, so the real number is read back for the log and
    // for server_port.
    if (getsockname(fd, (struct sockaddr *)&bound, &len) == 0)
        port = ntohs(bound.ss_family == AF_INET6 ? ((struct sockaddr_in6 *)&bound)->sin6_port
                                                 : ((struct sockaddr_in *)&bound)->sin_port);
    if (poller_add(fd, POLLIN, accept_event, nullptr) < 0) {
        close(fd);
        free(listen_at);
        return -1;
    }
    message(1, "server: listening on %s port %d", listen_at ? listen_at : "", port);
    free(listen_at);

    // The shared state is set only after every step that can make the start fail, so a return of
    // -1 leaves Running at 0 and the other functions idle.
    Listener = fd;
    Port = port;
    MaxClients = clients;
    Duration = seconds * 1000 / FRAME_MS;
    Running = 1;
    LastBacklight = -1;
    screen_notify(tell_owner);
    menu_notify(send_owner);
    screen_layout(own, Duration);
    timer_add(frame, nullptr, FRAME_MS, 0);
    return 0;
}

void server_stop()
{
    if (!Running) return;
    Running = 0;
    // Clients are freed directly instead of through drop, so no ignore or listen goes out during
    // shutdown; menu_exit and screen_exit then clear the menu and the screens in one go.
    while (!Clients.empty()) {
        CLIENT *c = Clients.back();
        poller_remove(c->fd);
        close(c->fd);
        Clients.pop_back();
        delete c;
    }
    poller_remove(Listener);
    close(Listener);
    Listener = -1;
    Port = 0;
    menu_exit();
    screen_exit();
    // Turns the light back on if a screen had it switched off last, since no further frame would
    // do so.
    if (LastBacklight == 0) drv_HD_backlight(1);
}

// The first reservation that is exclusive or belongs to the shown screen's owner wins.
static int to_client(const std::string &key)
{
    SCREEN *cur = screen_current();
    // Clients are asked in order of connection. An exclusive holder gets its key whatever is
    // shown; a shared holder gets it only while one of its own screens is on the display,
    // otherwise the key moves on to the next handler.
    for (CLIENT *c : Clients)
        for (const KEY_HOLD &k : c->keys)
            if (k.key == key && (k.exclusive || (cur != nullptr && cur->owner == c->id))) {
                reply(c, "key " + key);
                return 1;
            }
    return 0;
}

// What the server does with a key nobody holds: the menu, then the rotation.
static int to_server(const std::string &key)
{
    // The menu gets the key first, so that while it uses the arrows and Enter they do not also
    // switch screens or stop the rotation.
    if (menu_key(key)) return 1;
    if (key == "Left" || key == "Right") {
        screen_step(key == "Right" ? 1 : -1);
        return 1;
    }
    if (key == "Enter") {
        // Remembered between calls: the first Enter stops the rotation, the next resumes it.
        static int rotate = 1;
        rotate = !rotate;
        screen_rotate(rotate);
        return 1;
    }
    return 0;
}

// The layout's keypad binding of a key code, run while the layout is shown; 1 if there was one.
static int to_layout(int code)
{
    SCREEN *cur = screen_current();
    // A client's screen, the server's own screen or an open menu hides the layout, and its
    // bindings must not act unseen.
    if (menu_open() || (cur != nullptr && cur->owner != 0)) return 0;
    WIDGET *w = widget_find(PLACE_KEYPAD, &code);
    if (w == nullptr || w->class_ == nullptr || w->class_->draw == nullptr) return 0;
    w->class_->draw(w);
    return 1;
}

int server_key(const char *name)
{
    if (!Running || name == nullptr) return 0;
    // Stops at the first taker, so a key sent to a client does not also work the menu or the
    // rotation. The result is kept because settle must still run to send the queued key line.
    int used = to_client(name) || to_server(name);
    settle();
    return used;
}

int server_keypad(int code)
{
    static const struct {
        int bit;
        const char *name;
    } keys[] = {{WIDGET_KEY_UP, "Up"}, {WIDGET_KEY_DOWN, "Down"}, {WIDGET_KEY_LEFT, "Left"}, {WIDGET_KEY_RIGHT, "Right"}, {WIDGET_KEY_CONFIRM, "Enter"}, {WIDGET_KEY_CANCEL, "Escape"}};
    if (!Running) return 0;
    const char *name = nullptr;
    // If several key bits are set, the first in table order wins: Up together with Enter counts as
    // "Up".
    for (const auto &k : keys)
        if ((code & k.bit) && name == nullptr) name = k.name;
    // Releases, and codes without a known key bit, can only match a layout binding; clients and
    // the menu hear of presses alone.
    if (!(code & WIDGET_KEY_PRESSED) || name == nullptr) return to_layout(code);
    // The layout's binding comes before the server's own use, so while the layout is shown a bound
    // Left key runs its action instead of stepping to another screen.
    int used = to_client(name) || to_layout(code) || to_server(name);
    settle();
    return used;
}

int server_port()
{
    return Port;
}

int server_clients()
{
    return (int)Clients.size();
}
