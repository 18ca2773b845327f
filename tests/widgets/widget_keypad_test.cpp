/*
 * Follows keypad widgets from their config sections through a layout to lookup by key code. The
 * seven widgets cover different positions, states and spellings, and the layout binds them to
 * keypad1 to keypad7. The codes are then used to find the widgets again, and drawing a found
 * widget evaluates its expression.
 */
#include "widgets/widget_keypad.h"

#include <gtest/gtest.h>

#include <string>

#include "expr/evaluator.h"
#include "support/config_file.h"
#include "support/plugin_env.h"
#include "widgets/layout.h"

namespace {

struct KeypadWidget : ::testing::Test {
    void SetUp() override
    {
        WIDGET_CLASS keypad = Widget_Keypad;
        ASSERT_EQ(widget_register(&keypad), 0);
    }
    static int key_of(WIDGET *w) { return ((WIDGET_KEYPAD *)w->data)->key; }
};

TEST_F(KeypadWidget, KeysAndBindings)
{
    ConfigFile conf("Widget Back {\n  class 'keypad'\n  position 'Left'\n  state 'Released'\n"
                    "  expression hits = hits + 1\n}\n"
                    "Widget Ok {\n  class 'keypad'\n  expression 7.9\n}\n"
                    "Widget Odd {\n  class 'keypad'\n  position 'sideways'\n  state 'RELEASED'\n}\n"
                    "Widget Held {\n  class 'keypad'\n  position 'Right'\n  state 'held'\n}\n"
                    "Widget Up {\n  class 'keypad'\n  position 'UP'\n}\n"
                    "Widget Esc {\n  class 'keypad'\n  position 'cancel'\n}\n"
                    "Widget Down {\n  class 'keypad'\n  position 'down'\n}\n"
                    "Layout K {\n  keypad1 'Back'\n  keypad2 'Ok'\n  keypad3 'Odd'\n  keypad4 'Held'\n"
                    "  keypad5 'Up'\n  keypad6 'Esc'\n  keypad7 'Down'\n}\n");
    ASSERT_EQ(conf.status(), 0);
    layout_init("K");

    // An unknown position is confirm (16), an unknown state is pressed (64).
    const char *names[] = {"Back", "Ok", "Odd", "Held", "Up", "Esc", "Down"};
    // A code is one position bit plus one state bit: up 1, down 2, left 4, right 8, confirm 16,
    // cancel 32, with pressed 64 or released 128. Back is left and released, 4 + 128 = 132.
    int codes[] = {4 + 128, 16 + 64, 16 + 128, 8 + 64, 1 + 64, 32 + 64, 2 + 64};
    WIDGET *found[7];
    for (int i = 0; i < 7; i++) {
        found[i] = widget_find(PLACE_KEYPAD, &codes[i]);
        ASSERT_NE(found[i], nullptr) << codes[i];
        EXPECT_EQ(key_of(found[i]), codes[i]);
        EXPECT_STREQ(found[i]->name, names[i]);
        // Rows count from zero, so keypad1 gets row 0.
        EXPECT_EQ(found[i]->row, i);
    }
    int none = 0;
    EXPECT_EQ(widget_find(PLACE_KEYPAD, &none), nullptr);
    int eighty = 80, other = 132;
    EXPECT_EQ(widget_keypad_find(found[1], &eighty), 0);
    EXPECT_EQ(widget_keypad_find(found[1], &other), -1);

    // Draw returns the expression's value as an integer: 7.9 comes back as 7.
    EXPECT_EQ(widget_keypad_draw(found[1]), 7);
    EXPECT_EQ(widget_keypad_draw(found[0]), 1);
    // Each draw evaluates again, so hits grows by one per call.
    EXPECT_EQ(widget_keypad_draw(found[0]), 2);
    EXPECT_EQ(eval_number("hits"), 2);
    EXPECT_EQ(widget_keypad_quit(nullptr), 0);
}

}  // namespace
