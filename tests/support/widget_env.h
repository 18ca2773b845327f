// Widget class tests: one widget "W" of a class whose draw function the test gives, on a
// fake clock, started and ended through the class's own init and quit.
#pragma once
#include <gtest/gtest.h>

#include <time.h>

#include "core/timer.h"
#include "support/plugin_env.h"
#include "widgets/widget.h"

template <class DATA>
class WidgetTest : public testing::Test {
protected:
    WIDGET_CLASS cls{};
    WIDGET w{};
    FakeClock clock;

    /// The class under test, drawing through draw.
    void use(const WIDGET_CLASS &widget_class, int (*draw)(WIDGET *))
    {
        cls = widget_class;
        cls.draw = draw;
    }
    /// Starts the widget from its section Widget:<name>; its record.
    DATA *start(const char *name)
    {
        w.name = (char *)name;
        w.class_ = &cls;
        EXPECT_EQ(cls.init(&w), 0);
        return (DATA *)w.data;
    }
    /// Ends the widget and its timers, for the next start in the same test.
    void stop()
    {
        cls.quit(&w);
        timer_exit();
    }
    /// One pass of the main loop over the due timers.
    void pass()
    {
        struct timespec delay;
        timer_process(&delay);
    }
    void TearDown() override { cls.quit(&w); }
};
