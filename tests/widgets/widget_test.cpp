#include "widgets/widget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/messages.h"
#include "widgets/layout.h"
#include "widgets/rgb.h"

namespace {

// Instances seen by the test classes' init, in creation order.
std::vector<WIDGET *> created;

int record_init(WIDGET *w)
{
    created.push_back(w);
    return 0;
}

int noop_quit(WIDGET *)
{
    return 0;
}

// The fifth member is the find function. It is null in these four classes, so widget_find has
// nothing to ask them.
WIDGET_CLASS text_class = {"text", PLACE_ROWCOL, record_init, nullptr, nullptr, noop_quit};
WIDGET_CLASS bar_class = {"bar", PLACE_ROWCOL, record_init, nullptr, nullptr, noop_quit};
WIDGET_CLASS gpo_class = {"gpo", PLACE_GPO, record_init, nullptr, nullptr, noop_quit};
WIDGET_CLASS timer_class = {"timer", PLACE_TIMER, record_init, nullptr, nullptr, noop_quit};

// 'Text' and 'BAR' differ in case from the registered names and must still match. None has no
// class and Odd names one that is not registered; both feed the error test.
const char widgets_conf[] =
    "Widget Busy {\n  class 'Text'\n}\n"
    "Widget B {\n  class 'BAR'\n}\n"
    "Widget G {\n  class 'gpo'\n}\n"
    "Widget T {\n  class 'timer'\n}\n"
    "Widget None {\n  foreground 'ff0000'\n}\n"
    "Widget Odd {\n  class 'clock'\n}\n";

struct Widgets : ::testing::Test {
    void SetUp() override
    {
        // Pointers from an earlier test refer to widgets that have since been unregistered.
        created.clear();
        ASSERT_EQ(widget_register(&text_class), 0);
        ASSERT_EQ(widget_register(&bar_class), 0);
        ASSERT_EQ(widget_register(&gpo_class), 0);
        ASSERT_EQ(widget_register(&timer_class), 0);
    }
    void TearDown() override { widget_unregister(); }

    // Gives name@layer/row/col:class with zero-based numbers, so 'B' at ROW3.COL4 in layer 2 reads
    // "B@2/2/3:bar".
    static std::string where(const WIDGET *w)
    {
        return std::string(w->name) + "@" + std::to_string(w->layer) + "/" + std::to_string(w->row) + "/" +
               std::to_string(w->col) + ":" + w->class_->name;
    }
    std::vector<std::string> placements() const
    {
        std::vector<std::string> out;
        for (const WIDGET *w : created)
            out.push_back(where(w));
        return out;
    }
};

TEST_F(Widgets, LayoutPlacesEveryForm)
{
    ConfigFile conf(std::string(widgets_conf) +
                    "Layout L {\n"
                    "  Row2.Col5 'Busy'\n"
                    "  Layer 0 {\n    row1.col1 'Busy'\n  }\n"
                    "  Layer 2 {\n    ROW3.COL4 'B'\n  }\n"
                    "  Layer 3 {\n    Row1.Col1 'Busy'\n  }\n"
                    "  GPO3 'G'\n"
                    "  Timer1 'T'\n"
                    "  row1.col1.x 'Busy'\n"
                    "  row1.col1x 'Busy'\n"
                    "  row7.col8 ''\n"
                    "  timer2 ''\n"
                    "}\n");
    ASSERT_EQ(conf.status(), 0);
    MessageCapture cap;
    EXPECT_EQ(layout_init("L"), 0);
    // Creation follows the sorted keys, not the text: gpo, layer, row, timer. A row key outside a
    // Layer block lands in layer 1, as Row2.Col5 does. The two malformed row1 keys and the two
    // empty names create nothing and give no message.
    EXPECT_EQ(placements(), (std::vector<std::string>{"G@0/2/0:gpo", "Busy@0/0/0:text", "B@2/2/3:bar",
                                                      "Busy@1/1/4:text", "T@0/0/0:timer"}));
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"initializing layout 'L'",
                                                     "Layout:L: layer 3 out of bounds (0..2)"}));
    // The first placement of a name in key order is the parent of the later ones.
    EXPECT_EQ(created[1]->parent, nullptr);
    // The placement in layer 0 is the parent although Row2.Col5 stands before it in the text.
    EXPECT_EQ(created[3]->parent, created[1]);
    EXPECT_EQ(created[0]->parent, nullptr);
}

TEST_F(Widgets, LayoutErrors)
{
    ConfigFile conf(std::string(widgets_conf) +
                    "Layout E {\n"
                    "  row1.col1 'None'\n"
                    "  row1.col2 'Odd'\n"
                    "  timer1 'B'\n"
                    "  row1.col3 'Nowhere'\n"
                    "  Layer 1 {\n    x1.y1 'Busy'\n  }\n"
                    "  row1.col4 'Busy'\n"
                    "}\n");
    ASSERT_EQ(conf.status(), 0);
    MessageCapture cap;
    layout_init("E");
    // The messages come in key order too, so the entry inside Layer 1 reports first and timer1
    // last. texts(0) leaves out the "initializing layout" line that texts() returns.
    EXPECT_EQ(cap.texts(0), (std::vector<std::string>{"widget 'Busy': class 'Text' not applicable",
                                                      "error: widget 'None' has no class!",
                                                      "widget 'None' needs a class key, e.g. class 'text'",
                                                      "widget 'Odd': class 'clock' not supported",
                                                      "error: widget 'Nowhere' has no class!",
                                                      "widget 'Nowhere' is not defined in " + conf.path() +
                                                          ": the widgets there are 'B', 'Busy', 'G', 'None', 'Odd', "
                                                          "'T'",
                                                      "widget 'B': class 'BAR' not applicable"}));
    // One bad entry does not stop the layout: the valid row1.col4 is still placed.
    EXPECT_EQ(placements(), (std::vector<std::string>{"Busy@1/0/3:text"}));
}

TEST_F(Widgets, MissingLayoutCreatesNothingAndNamesTheLayoutsThatAre)
{
    ConfigFile conf(std::string(widgets_conf) + "Layout Main {\n  row1.col1 'T'\n}\nLayout Small {\n}\n");
    MessageCapture cap;
    EXPECT_EQ(layout_init("Nope"), -1);
    EXPECT_TRUE(created.empty());
    // an empty section stores no key: it is not there either
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"initializing layout 'Nope'",
                                                     "layout 'Nope' is not defined in " + conf.path() +
                                                         ": the layouts there are 'Main'"}));
}

TEST_F(Widgets, Colours)
{
    ConfigFile conf(
        "Widget C {\n  class 'text'\n  foreground 'ff000080'\n  background 'ff0000'\n}\n"
        "Widget R {\n  class 'text'\n  foreground 'red'\n}\n");
    ASSERT_EQ(conf.status(), 0);
    MessageCapture cap;
    ASSERT_EQ(widget_add("C", PLACE_ROWCOL, 1, 0, 0), 0);
    // An illegal colour does not make the placement fail; the widget is created with the colour
    // marked invalid.
    ASSERT_EQ(widget_add("R", PLACE_ROWCOL, 1, 0, 0), 0);
    ASSERT_EQ(created.size(), 2u);
    const WIDGET *c = created[0], *r = created[1];
    EXPECT_EQ(c->fg_valid, 1);
    EXPECT_EQ((int)c->fg_color.R, 255);
    EXPECT_EQ((int)c->fg_color.G, 0);
    EXPECT_EQ((int)c->fg_color.B, 0);
    EXPECT_EQ((int)c->fg_color.A, 128);
    EXPECT_EQ(c->bg_valid, 1);
    // Six digits carry no alpha, so it becomes 255; the eight digits of the foreground give 0x80,
    // or 128.
    EXPECT_EQ((int)c->bg_color.A, 255);
    EXPECT_EQ(r->fg_valid, 0);
    // R has no background key, which leaves the colour invalid without a message.
    EXPECT_EQ(r->bg_valid, 0);
    EXPECT_EQ(r->fg_color.R + r->fg_color.G + r->fg_color.B + r->fg_color.A, 0);
    EXPECT_EQ(cap.texts(0), (std::vector<std::string>{"widget 'R': ignoring illegal foreground color 'red'"}));
}

// The length of the text picks the format: eight characters are read as RRGGBBAA, other lengths as
// RRGGBB with alpha 255. "F00" is therefore 0x000F00, which is green 15 and not red. A leading
// space is accepted, while a trailing one, a bare "0x" and an empty text are rejected.
TEST(Color2RGBA, Table)
{
    const struct {
        const char *text;
        int rc;
        int r, g, b, a;
    } cases[] = {
        {"ff000080", 0, 255, 0, 0, 128},
        {"FF0000", 0, 255, 0, 0, 255},
        {"0x102030", 0, 0, 16, 32, 48},  // eight characters, prefix included, are RRGGBBAA
        {"0x10203", 0, 1, 2, 3, 255},
        {"F00", 0, 0, 15, 0, 255},       // a short text is not expanded
        {"1ff0000", 0, 255, 0, 0, 255},  // higher bits dropped
        {" 10", 0, 0, 0, 16, 255},
        {"0x1020", 0, 0, 16, 32, 255},
        {"12345678", 0, 0x12, 0x34, 0x56, 0x78},
        {"red", -1, 0, 0, 0, 0},
        {"ff00zz", -1, 0, 0, 0, 0},
        {"ff0000 ", -1, 0, 0, 0, 0},
        {"", -1, 0, 0, 0, 0},
        {"0x", -1, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        RGBA col = {0, 0, 0, 0};
        EXPECT_EQ(color2RGBA(c.text, &col), c.rc) << c.text;
        // The channel numbers in the rejected rows are fillers and are not compared.
        if (c.rc == 0) {
            EXPECT_EQ((int)col.R, c.r) << c.text;
            EXPECT_EQ((int)col.G, c.g) << c.text;
            EXPECT_EQ((int)col.B, c.b) << c.text;
            EXPECT_EQ((int)col.A, c.a) << c.text;
        }
    }
    RGBA col;
    EXPECT_EQ(color2RGBA(nullptr, &col), -1);
}

TEST_F(Widgets, DuplicateClass)
{
    WIDGET_CLASS dup = text_class;
    // Class names are compared without regard to case, so "TEXT" collides with the registered
    // "text".
    dup.name = "TEXT";
    MessageCapture cap;
    EXPECT_EQ(widget_register(&dup), -1);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"internal error: widget 'TEXT' already exists!"}));
}

TEST_F(Widgets, BufferHolds256)
{
    ConfigFile conf("Widget W {\n  class 'text'\n}\n");
    for (int i = 0; i < MAX_WIDGETS; i++)
        ASSERT_EQ(widget_add("W", PLACE_ROWCOL, 1, i, 0), 0);
    // Capturing starts after the table is full, so the list holds just the message of the one
    // placement too many.
    MessageCapture cap;
    EXPECT_EQ(widget_add("W", PLACE_ROWCOL, 1, 0, 0), -1);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"internal error: widget buffer full!"}));
    ASSERT_EQ(created.size(), 256u);
    // Later placements point straight at the first one; they do not form a chain.
    for (size_t i = 1; i < created.size(); i++)
        EXPECT_EQ(created[i]->parent, created[0]);
}

// A find callback returns 0 for a match. The needle arrives untyped and must point to an int here.
int find_row(WIDGET *w, void *needle)
{
    return w->row == *(int *)needle ? 0 : -1;
}

TEST_F(Widgets, FindAndUnregister)
{
    // The lambda has to convert to a plain function pointer and so cannot capture; a static local
    // is reachable without a capture.
    static int quits;
    // A static keeps its value when the test is repeated in one process, so it is reset here.
    quits = 0;
    WIDGET_CLASS findable = {"findable", PLACE_KEYPAD, record_init, nullptr, find_row, [](WIDGET *) {
                                 quits++;
                                 return 0;
                             }};
    ASSERT_EQ(widget_register(&findable), 0);
    ConfigFile conf("Widget K {\n  class 'findable'\n}\nWidget T {\n  class 'text'\n}\n");
    ASSERT_EQ(widget_add("T", PLACE_ROWCOL, 1, 3, 0), 0);
    ASSERT_EQ(widget_add("K", PLACE_KEYPAD, 0, 2, 0), 0);
    ASSERT_EQ(widget_add("K", PLACE_KEYPAD, 0, 3, 0), 0);
    int three = 3, four = 4;
    // T sits in row 3 as well, but it is a row/column widget, so the keypad search must return the
    // second K.
    EXPECT_EQ(widget_find(PLACE_KEYPAD, &three), created[2]);
    EXPECT_EQ(widget_find(PLACE_KEYPAD, &four), nullptr);
    EXPECT_EQ(widget_find(PLACE_ROWCOL, &three), nullptr);  // no find function
    widget_unregister();
    // Quit runs once per widget, not once per class: K was placed twice. T belongs to text_class,
    // whose quit does not count.
    EXPECT_EQ(quits, 2);
    // Tables are empty again: the same class can be registered anew.
    EXPECT_EQ(widget_register(&text_class), 0);
}

}  // namespace
