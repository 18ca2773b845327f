// Expression functions every display offers: LCD::width and its siblings; and the
// watch every driver keeps on a display that can go away.
#pragma once

int drv_generic_init();

/// A display that stopped answering (unplugged, simulator gone): the driver sends nothing
/// while gone is set, and the port is reopened every 2 seconds until it answers again.
typedef struct DRV_LOST {
    const char *driver;  // message prefix
    int (*lost)();       // the error that lost the port, 0 while it answers
    int (*reopen)();     // 0, or -1 with errno
    void (*restore)();   // after a reopen: start the controller as at start-up, send what it showed
    int gone;
    int running;  // between a finished start and the quit; no reopen outside it
} DRV_LOST;

/// After every transfer: notices the moment the display goes away, logs it once, starts the reopen tries.
void drv_generic_lost_check(DRV_LOST *d);
