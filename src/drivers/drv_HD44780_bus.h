// The seam for further HD44780 bus back-ends: one module fills in one HD_BUS record
// and the driver's bus table lists it; the driver selects it by its Bus key value.
#pragma once

/// What a back-end tells the driver once loaded: interface width, wiring and the waits after instructions (us).
typedef struct HD_BUS_INFO {
    int bits;       // 4 or 8
    int backlight;  // 1 when a backlight line is wired
    int T_EXEC, T_WRCG, T_CLEAR, T_HOME, T_ONOFF;
} HD_BUS_INFO;

typedef struct HD_BUS {
    const char *name;   // value of the Bus key (compared case-insensitively)
    const char *title;  // for "%s: using %s"
    int refused;        // model features that rule this bus out
    /// Opens, wires and times the bus and resets the controllers in allControllers into its width.
    int (*load)(const char *section, const char *driver, int allControllers, HD_BUS_INFO *info);
    /// One instruction to the controllers in the mask, then its wait (or the busy flag).
    void (*command)(const unsigned char controller, const unsigned char cmd, const unsigned long delay);
    /// Characters or glyph rows, each followed by its wait (or the busy flag).
    void (*data)(const unsigned char controller, const char *string, const int len, const unsigned long delay);
    /// Lines low, bus released.
    void (*stop)();
    /// The controllers' reset into the bus width again (a display that came back, a refresh).
    void (*reset)();
    /// The backlight line to level 0 or 1.
    void (*backlight)(const int level);
    /// The error that lost the bus, 0 while it answers.
    int (*lost)();
    /// Opens the same bus again after it was lost; 0, or -1 with errno.
    int (*reopen)();
} HD_BUS;
