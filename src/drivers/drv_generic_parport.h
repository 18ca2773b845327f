// Parallel-port access for display drivers: opens the port (ppdev or raw port
// I/O), turns "Wire.<signal>" settings into line masks and drives the lines in
// terms of pin levels, hiding the port's inverted control lines.
#pragma once

int drv_generic_parport_open(const char *section, const char *driver);
int drv_generic_parport_close();
/// The error that lost the port (a vanished device; nothing is sent from then on), 0 while it answers.
int drv_generic_parport_lost();
/// Opens and claims the same port again after it was lost, quietly; 0, or -1 with errno.
int drv_generic_parport_reopen();

/// Line masks: the register bit a signal is wired to, 0 for GND, 255 for a bad setting (logged).
unsigned char drv_generic_parport_wire_ctrl(const char *signal, const char *deflt);
unsigned char drv_generic_parport_hardwire_ctrl(const char *signal, const char *fixed);
unsigned char drv_generic_parport_wire_data(const char *signal, const char *deflt);
unsigned char drv_generic_parport_wire_status(const char *signal, const char *deflt);

/// 0: data lines output; anything else: input.
void drv_generic_parport_direction(const int direction);
/// Control lines in mask to the pin levels in value (1 = high); nothing when mask is 0.
void drv_generic_parport_control(const unsigned char mask, const unsigned char value);
/// Lines in mask to level, wait delay ns, then to the other level; nothing at all when mask is 0.
void drv_generic_parport_toggle(const unsigned char mask, const int level, const int delay);
void drv_generic_parport_data(const unsigned char value);
unsigned char drv_generic_parport_read();
/// Status register with bits 0..2 cleared.
unsigned char drv_generic_parport_status();
void drv_generic_parport_debug();
