/*
 * Keeps the menu items of all clients in one flat list, where an item names its parent by id, and
 * draws the open level on a screen of the server's own. The commands check their arguments, change
 * Items and append reply lines. Keys move through Path, a stack whose last entry is the level on
 * display, and the owners hear of it through Send. A change to either is followed by show(), which
 * builds the widgets anew from Items and Path, so the widgets themselves hold no state.
 */
#include "server/menu.h"

#include <stdlib.h>

#include <map>

#include "drivers/drv.h"
#include "server/screen.h"

// Negative, so that it is neither a client (above 0) nor the layout (0, which screen_add()
// refuses).
#define MENU_OWNER (-1)    // the menu screen's owner: the server
#define ITEMS_MAX 256      // per client
#define EVENT_TEXT_MAX 40  // ids and string values in events are cut here

// The order is shared with TypeNames, whose index menu_add_item() casts to this type, and with the
// bit masks in options(). A new type has to be added in all three places.
typedef enum : int { MI_ACTION,
                     MI_CHECKBOX,
                     MI_RING,
                     MI_SLIDER,
                     MI_NUMERIC,
                     MI_ALPHA,
                     MI_IP,
                     MI_MENU } MI_TYPE;
static const char *const TypeNames[] = {"action", "checkbox", "ring", "slider", "numeric", "alpha", "ip", "menu"};

// One entry of any type; the type decides which value fields count. value is 0 to 2 for a
// checkbox, an index into strings for a ring and a number between min and max for a slider or
// numeric item. Alpha and ip items use svalue instead.
typedef struct ITEM {
    int owner;
    std::string id, parent;  // parent "": the client's top menu
    MI_TYPE type;
    std::string text;
    int hidden;
    int result;  // after a select: 0 stay, 1 close, 2 quit (both close the menu here)
    int value, min, max, step;
    std::vector<std::string> strings;
    std::string svalue, mintext, maxtext;
} ITEM;

// Where the menu screen stands: a client's menu (owner > 0) or the main menu (owner 0).
typedef struct LEVEL {
    int owner;
    std::string menu;
    // An index into the visible lines of the level, not into Items.
    size_t selected;
} LEVEL;

// In order of creation, which is also the order on screen. The pointers that find() and entries()
// return point into this vector and hold only until the next push_back or erase.
static std::vector<ITEM> Items;
static std::map<int, std::string> Names;
// The bottom entry is the main menu and the last one is the level on display.
static std::vector<LEVEL> Path;  // empty: closed
static SCREEN *Screen = nullptr;
static void (*Send)(int owner, const std::string &line) = nullptr;

// Ids are unique within one client only, so the owner is part of the key.
static ITEM *find(int owner, const std::string &id)
{
    for (ITEM &i : Items)
        if (i.owner == owner && i.id == id) return &i;
    return nullptr;
}

// Builds "menuevent <what> <id> <value>", leaving the value off when it is empty. Owners of 0 and
// below have no client to hear it.
static void event(int owner, const std::string &what, const std::string &id, const std::string &value = std::string())
{
    if (Send == nullptr || owner <= 0) return;
    std::string line = "menuevent ";
    line.append(what).append(" ").append(id, 0, EVENT_TEXT_MAX);
    if (!value.empty()) line.append(" ").append(value, 0, EVENT_TEXT_MAX);
    Send(owner, line);
}

// The value as a menu line shows it; a checkbox also reports it in its update event. A ring's
// index comes from the client unchecked, so one outside strings gives empty text here.
static std::string value_text(const ITEM &i)
{
    static const char *const checks[] = {"off", "on", "gray"};
    switch (i.type) {
    case MI_CHECKBOX:
        return checks[i.value >= 0 && i.value <= 2 ? i.value : 0];
    case MI_RING:
        return i.value >= 0 && (size_t)i.value < i.strings.size() ? i.strings[(size_t)i.value] : "";
    case MI_SLIDER:
    case MI_NUMERIC:
        return std::to_string(i.value);
    case MI_ALPHA:
    case MI_IP:
        return i.svalue;
    default:
        return "";
    }
}

// The entries a level shows: client items, or for the main menu one entry per client menu.
static std::vector<ITEM *> entries(const LEVEL &l)
{
    // For the main menu (owner 0) this stays empty; show() and menu_key() take its lines from
    // client_menus().
    std::vector<ITEM *> out;
    for (ITEM &i : Items)
        if (l.owner > 0 && i.owner == l.owner && i.parent == l.menu && !i.hidden) out.push_back(&i);
    return out;
}

// The owners in order of their first item. That is the line order of the main menu, and menu_key()
// depends on it to turn the selected line back into an owner. A client without items does not
// appear.
static std::vector<int> client_menus()
{
    std::vector<int> out;
    for (const ITEM &i : Items) {
        bool seen = false;
        for (int o : out) seen = seen || o == i.owner;
        if (!seen) out.push_back(i.owner);
    }
    return out;
}

static void set_string(SCREEN_WIDGET *w, int y, const std::string &text)
{
    w->type = SW_STRING;
    w->x = 1;
    w->y = y;
    w->text = text;
    // Widgets whose set is 0 are passed over when the screen is drawn.
    w->set = 1;
}

// Rebuilds the menu screen's widgets from where the menu stands.
static void show()
{
    if (Screen == nullptr) return;
    Screen->widgets.clear();
    if (Path.empty()) {
        // The screen stays in the list. At this priority first() passes it over, and the next
        // screen_frame() switches away from it.
        Screen->priority = PRI_HIDDEN;
        return;
    }
    // screen_frame() brings the menu up as soon as this beats the current screen's priority.
    Screen->priority = PRI_INPUT;
    LEVEL &l = Path.back();
    std::string title = "Main menu";
    std::vector<std::string> lines;
    if (l.owner == 0) {
        for (int o : client_menus()) lines.push_back(Names[o] + " >");
    } else {
        // A client's top menu has no item of its own, so the client's name serves as its title.
        const ITEM *m = l.menu.empty() ? nullptr : find(l.owner, l.menu);
        title = m ? m->text : Names[l.owner];
        for (const ITEM *i : entries(l)) {
            std::string v = i->type == MI_MENU ? ">" : value_text(*i);
            lines.push_back(v.empty() ? i->text : i->text + " " + v);
        }
    }
    // The Down key raises selected without a limit, and items may have gone since the last call.
    // With 3 lines a selected of 3 becomes 2; with none it becomes 0.
    if (l.selected >= lines.size()) l.selected = lines.empty() ? 0 : lines.size() - 1;
    SCREEN_WIDGET t{};
    t.id = "title";
    t.type = SW_TITLE;
    t.text = title;
    t.set = 1;
    Screen->widgets.push_back(t);
    // The title takes the first row.
    size_t rows = DROWS > 1 ? (size_t)DROWS - 1 : 1;
    size_t top = l.selected >= rows ? l.selected - rows + 1 : 0;
    for (size_t r = 0; r < rows && top + r < lines.size(); r++) {
        SCREEN_WIDGET w{};
        w.id = "line" + std::to_string(r);
        // y counts from 1 and the title has row 1, so the first line goes to 2.
        set_string(&w, (int)r + 2, std::string(top + r == l.selected ? ">" : " ") + lines[top + r]);
        Screen->widgets.push_back(w);
    }
}

// Called where a client first needs the menu. If screen_add() fails, Screen stays null, show()
// does nothing and the next call tries again.
static void ensure_screen()
{
    if (Screen == nullptr) {
        Screen = screen_add(MENU_OWNER, "_menu_", 1);
        if (Screen != nullptr) {
            // screen_add() starts a screen at PRI_INFO, which would put the closed menu into the
            // rotation.
            Screen->priority = PRI_HIDDEN;
            // The heart would cover the last cell of the title row.
            Screen->heartbeat = 0;
        }
    }
}

// Sends no leave event; the caller has already told the owner of the selection.
static void close_menu()
{
    Path.clear();
    show();
}

/* ---------------- options ---------------- */

static int boolean(const std::string &v, int *out)
{
    // Just these two words count. For anything else *out keeps its value and the caller reports
    // the error.
    if (v == "true")
        *out = 1;
    else if (v == "false")
        *out = 0;
    else
        return -1;
    return 0;
}

// Yields one entry more than there are tabs, so an empty value gives one empty string and "a",
// tab, "b", tab gives three. After this the list is never empty.
static void split_tabs(const std::string &v, std::vector<std::string> *out)
{
    out->clear();
    size_t start = 0;
    for (;;) {
        size_t tab = v.find('\t', start);
        out->push_back(v.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
}

// The upper limit is applied last, so with min above max the value ends at max.
static void clamp(ITEM *i)
{
    if (i->type == MI_SLIDER || i->type == MI_NUMERIC) {
        if (i->value < i->min) i->value = i->min;
        if (i->value > i->max) i->value = i->max;
    }
}

// The options from args[from]: an error line for each bad one; the good ones applied.
static void options(ITEM *i, const std::vector<std::string> &a, size_t from, std::vector<std::string> *out)
{
    // Options come in pairs of name and value. An error does not end the loop, and the callers
    // still answer "success" after the error lines.
    for (size_t k = from; k < a.size(); k++) {
        const std::string &o = a[k];
        if (o.empty() || o[0] != '-') {
            out->push_back("huh? Found non-option: \"" + o + "\"");
            continue;
        }
        std::string name = o.substr(1);
        // Bit t allows the option for type t: 0xff is all eight types, 0x7f all but MI_MENU, and
        // 0x7e leaves out MI_ACTION as well.
        static const struct {
            const char *name;
            unsigned types;  // bit per MI_TYPE
        } known[] = {
            {"text", 0xff},
            {"is_hidden", 0xff},
            {"next", 0x7f},
            {"prev", 0xff},
            {"menu_result", 1u << MI_ACTION},
            {"value", 0x7e},
            {"allow_gray", 1u << MI_CHECKBOX},
            {"strings", 1u << MI_RING},
            {"minvalue", (1u << MI_SLIDER) | (1u << MI_NUMERIC)},
            {"maxvalue", (1u << MI_SLIDER) | (1u << MI_NUMERIC)},
            {"stepsize", 1u << MI_SLIDER},
            {"mintext", 1u << MI_SLIDER},
            {"maxtext", 1u << MI_SLIDER},
            {"password_char", 1u << MI_ALPHA},
            {"minlength", 1u << MI_ALPHA},
            {"maxlength", 1u << MI_ALPHA},
            {"allow_caps", 1u << MI_ALPHA},
            {"allow_noncaps", 1u << MI_ALPHA},
            {"allow_numbers", 1u << MI_ALPHA},
            {"allowed_extra", 1u << MI_ALPHA},
            {"v6", 1u << MI_IP},
        };
        int found = -1;
        for (int n = 0; n < (int)(sizeof(known) / sizeof(known[0])); n++)
            if (name == known[n].name) found = n;
        if (found < 0) {
            out->push_back("huh? Unknown option: \"" + o + "\"");
            continue;
        }
        if (!(known[found].types & (1u << i->type))) {
            out->push_back("huh? Option not valid for menuitem type: \"" + o + "\"");
            // The refused option's value is skipped with it, or the next round would report it as
            // a non-option. A word with a leading dash is taken for the next option instead.
            if (k + 1 < a.size() && (a[k + 1].empty() || a[k + 1][0] != '-')) k++;
            continue;
        }
        if (k + 1 >= a.size()) {
            out->push_back("huh? Missing value at option: \"" + o + "\"");
            continue;
        }
        // Taken as it stands, even with a leading dash, so that "-minvalue -10" works.
        const std::string &v = a[++k];
        int flag = 0;
        bool bad = false;
        if (name == "text")
            i->text = v;
        else if (name == "is_hidden")
            bad = boolean(v, &i->hidden) < 0;
        else if (name == "value") {
            if (i->type == MI_CHECKBOX) {
                if (v == "off")
                    i->value = 0;
                else if (v == "on")
                    i->value = 1;
                else if (v == "gray")
                    i->value = 2;
                else
                    bad = true;
            } else if (i->type == MI_ALPHA || i->type == MI_IP) {
                i->svalue = v;
            } else {
                // For a ring this is the index into strings. Text that does not begin with a
                // number gives 0.
                i->value = atoi(v.c_str());
            }
        } else if (name == "strings")
            split_tabs(v, &i->strings);
        else if (name == "minvalue")
            i->min = atoi(v.c_str());
        else if (name == "maxvalue")
            i->max = atoi(v.c_str());
        else if (name == "stepsize")
            i->step = atoi(v.c_str());
        else if (name == "mintext")
            i->mintext = v;
        else if (name == "maxtext")
            i->maxtext = v;
        else if (name == "allow_gray" || name == "allow_caps" || name == "allow_noncaps" || name == "allow_numbers" || name == "v6")
            bad = boolean(v, &flag) < 0;
        else if (name == "menu_result") {
            if (v == "none" || v == "close" || v == "quit")
                i->result = v == "none" ? 0 : v == "close" ? 1
                                                           : 2;
            else
                bad = true;
        }
        // next, prev, password_char, lengths, allowed_extra: accepted and kept for later use
        if (bad) out->push_back("huh? Could not interpret value at option: \"" + o + "\"");
        // Runs after each option, so their order matters. With the default maximum of 100, "-value
        // 150 -maxvalue 200" leaves 100, while the reverse order keeps 150.
        clamp(i);
    }
}

/* ---------------- commands ---------------- */

void menu_notify(void (*send)(int owner, const std::string &line))
{
    Send = send;
}

// The checks all come before the first change, so a refused item leaves nothing behind. a[1] is
// the parent menu's id, a[2] the new id and a[3] the type's name.
void menu_add_item(int owner, const std::string &client, const std::vector<std::string> &a, std::vector<std::string> *out)
{
    if (a.size() < 4) {
        out->push_back("huh? Usage: menu_add_item <menuid> <newitemid> <type> [<text>] {<option>}+");
        return;
    }
    if (client.empty()) {
        out->push_back("huh? You need to give your client a name first");
        return;
    }
    const std::string &menu = a[1];
    // An empty id stands for the client's top menu, which has no item to find.
    const ITEM *parent = menu.empty() ? nullptr : find(owner, menu);
    if (!menu.empty() && (parent == nullptr || parent->type != MI_MENU)) {
        out->push_back("huh? Cannot find menu id");
        return;
    }
    // An empty id is refused as well, because as a parent it would mean the top menu.
    if (a[2].empty() || find(owner, a[2]) != nullptr) {
        out->push_back("huh? Item id already in use");
        return;
    }
    int type = -1;
    for (int t = 0; t < 8; t++)
        if (a[3] == TypeNames[t]) type = t;
    if (type < 0) {
        out->push_back("huh? Invalid menuitem type");
        return;
    }
    int count = 0;
    for (const ITEM &i : Items) count += i.owner == owner;
    if (count >= ITEMS_MAX) {
        out->push_back("huh? Too many menu items");
        return;
    }
    // The empty braces zero the numbers, so only defaults other than 0 are set below.
    ITEM i{};
    i.owner = owner;
    i.id = a[2];
    i.parent = menu;
    i.type = (MI_TYPE)type;
    i.max = 100;
    i.step = 1;
    if (i.type == MI_SLIDER) i.value = 25;
    if (i.type == MI_IP) i.svalue = "192.168.1.245";
    size_t from = 4;
    // The text may be left out: a fifth word with a leading dash is already the first option.
    if (a.size() > 4 && (a[4].empty() || a[4][0] != '-')) {
        i.text = a[4];
        from = 5;
    }
    // Bad options only add error lines; the item is still stored with the good ones.
    options(&i, a, from, out);
    Items.push_back(i);
    // Has to be set before show(), which reads the name for titles and for the main menu's lines.
    Names[owner] = client;
    ensure_screen();
    show();
    out->push_back("success");
}

void menu_set_item(int owner, const std::vector<std::string> &a, std::vector<std::string> *out)
{
    if (a.size() < 3) {
        out->push_back("huh? Usage: menu_set_item <menuid> <itemid> {<option>}+");
        return;
    }
    // The menu id in a[1] is not needed for the search, since an item id occurs once per client.
    ITEM *i = find(owner, a[2]);
    if (i == nullptr) {
        out->push_back("huh? Cannot find item");
        return;
    }
    options(i, a, 3, out);
    show();
    out->push_back("success");
}

// Removes an item and, by recursion, everything below it. The children's ids are copied first,
// because each erase moves the items behind it.
static void remove_item(int owner, const std::string &id)
{
    std::vector<std::string> children;
    for (size_t k = 0; k < Items.size();) {
        if (Items[k].owner == owner && Items[k].id == id) {
            Items.erase(Items.begin() + (long)k);
            // k stays where it is, since the next item has moved into this slot.
            continue;
        }
        if (Items[k].owner == owner && Items[k].parent == id) children.push_back(Items[k].id);
        k++;
    }
    for (const std::string &c : children) remove_item(owner, c);
    // a level that shows a removed menu closes
    for (size_t k = 0; k < Path.size(); k++)
        if (Path[k].owner == owner && !Path[k].menu.empty() && find(owner, Path[k].menu) == nullptr) Path.resize(k);
}

void menu_del_item(int owner, const std::vector<std::string> &a, std::vector<std::string> *out)
{
    if (a.size() != 3) {
        out->push_back("huh? Usage: menu_del_item <menuid> <itemid>");
        return;
    }
    bool any = false;
    for (const ITEM &i : Items) any = any || i.owner == owner;
    if (!any) {
        out->push_back("huh? Client has no menu");
        return;
    }
    if (find(owner, a[2]) == nullptr) {
        out->push_back("huh? Cannot find item");
        return;
    }
    remove_item(owner, a[2]);
    show();
    out->push_back("success");
}

void menu_goto(int owner, const std::vector<std::string> &a, std::vector<std::string> *out)
{
    if (a.size() < 2 || a.size() > 3) {
        out->push_back("huh? Usage: menu_goto <id> [<parent id>]");
        return;
    }
    const ITEM *m = a[1].empty() ? nullptr : find(owner, a[1]);
    if (!a[1].empty() && (m == nullptr || m->type != MI_MENU)) {
        out->push_back("huh? Cannot find menu id");
        return;
    }
    ensure_screen();
    // The path is built anew as main menu plus target. Escape therefore leads from the target to
    // the main menu and not to the item's parent, or closes the menu when only one client has
    // items.
    Path.clear();
    Path.push_back({0, "", 0});
    Path.push_back({owner, a[1], 0});
    event(owner, "enter", a[1].empty() ? "_client_menu_" : a[1]);
    show();
    out->push_back("success");
}

void menu_set_main(int owner, const std::vector<std::string> &a, std::vector<std::string> *out)
{
    (void)owner;
    if (a.size() != 2) {
        out->push_back("huh? Usage: menu_set_main <id>");
        return;
    }
    // where the menu key leads is the server's main menu; accepted for the clients that set it
    out->push_back("success");
}

// A client without items has no entry yet and gets none here; menu_add_item() brings the current
// name with each item.
void menu_rename(int owner, const std::string &name)
{
    auto n = Names.find(owner);
    if (n != Names.end()) n->second = name;
}

void menu_owner_gone(int owner)
{
    for (size_t k = 0; k < Items.size();)
        if (Items[k].owner == owner)
            Items.erase(Items.begin() + (long)k);
        else
            k++;
    Names.erase(owner);
    // The whole menu closes here, whereas remove_item() falls back to the level above the removed
    // one.
    for (size_t k = 0; k < Path.size(); k++)
        if (Path[k].owner == owner) {
            Path.clear();
            break;
        }
    show();
}

/* ---------------- keys ---------------- */

static void change(ITEM *i, int step)
{
    if (i->type == MI_CHECKBOX) {
        // Either direction toggles between off and on. From gray (2) this gives 3 % 2 = 1, which
        // is on.
        i->value = (i->value + 1) % 2;
        event(i->owner, "update", i->id, value_text(*i));
    } else if (i->type == MI_RING && !i->strings.empty()) {
        int n = (int)i->strings.size();
        // Adding n again keeps a step back from 0 out of the negatives: with 3 strings, -1 % 3 is
        // -1, and (-1 + 3) % 3 is 2, the last string.
        i->value = ((i->value + step) % n + n) % n;
        // A ring reports the index, not the string shown.
        event(i->owner, "update", i->id, std::to_string(i->value));
    } else if (i->type == MI_SLIDER || i->type == MI_NUMERIC) {
        int old = i->value;
        // Only a slider has a step size; one of 0 or below counts as 1.
        i->value += step * (i->type == MI_SLIDER && i->step > 0 ? i->step : 1);
        clamp(i);
        // At a limit clamp() takes the step back, and the owner hears nothing.
        if (i->value != old)
            event(i->owner, i->type == MI_NUMERIC ? "update" : step > 0 ? "plus"
                                                                        : "minus",
                  i->id, std::to_string(i->value));
    }
}

int menu_key(const std::string &key)
{
    if (Path.empty()) {
        // While the menu is closed only Escape is used, and only if some client has an item.
        if (key != "Escape" || Items.empty()) return 0;
        ensure_screen();
        std::vector<int> owners = client_menus();
        Path.push_back({0, "", 0});
        // with one client menu there is nothing to choose at the top
        if (owners.size() == 1) Path.push_back({owners[0], "", 0});
        show();
        return 1;
    }
    // A reference into Path, so it must not be used after the pushes and pops below.
    LEVEL &l = Path.back();
    if (key == "Up" && l.selected > 0)
        l.selected--;
    else if (key == "Down")
        l.selected++;
    else if (key == "Escape") {
        // A client's top menu has no id, so leaving it sends no event.
        if (l.owner > 0 && !l.menu.empty()) event(l.owner, "leave", l.menu);
        Path.pop_back();
        // With one client the main menu was skipped on the way in, so it is skipped on the way out
        // too.
        if (Path.size() == 1 && client_menus().size() == 1) Path.clear();
    } else if (key == "Enter" || key == "Left" || key == "Right") {
        if (l.owner == 0) {
            std::vector<int> owners = client_menus();
            if (key == "Enter" && l.selected < owners.size()) Path.push_back({owners[l.selected], "", 0});
        } else {
            std::vector<ITEM *> e = entries(l);
            // An empty level has selected 0 but no entry to act on.
            if (l.selected < e.size()) {
                ITEM *i = e[l.selected];
                // Left on a submenu ends up in change(), which does nothing for menus and actions.
                if (i->type == MI_MENU && key != "Left") {
                    event(i->owner, "enter", i->id);
                    Path.push_back({i->owner, i->id, 0});
                } else if (i->type == MI_ACTION && key == "Enter") {
                    event(i->owner, "select", i->id);
                    if (i->result != 0) {
                        // This clears Path and redraws, so the function returns at once instead of
                        // reaching show() below.
                        close_menu();
                        return 1;
                    }
                } else {
                    // Enter counts as a step forward, so it also toggles a checkbox or moves a
                    // ring on.
                    change(i, key == "Left" ? -1 : 1);
                }
            }
        }
    } else {
        return 0;
    }
    show();
    return 1;
}

int menu_open()
{
    return !Path.empty();
}

void menu_exit()
{
    Items.clear();
    Names.clear();
    Path.clear();
    Screen = nullptr;  // freed with the screens
    Send = nullptr;
}
