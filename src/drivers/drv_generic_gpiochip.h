// GPIO character-device access for display drivers: opens a GPIO chip by path or
// by label, turns "Wire.<signal>" settings into lines (by offset or line name),
// requests all wired lines in one request as outputs, and drives them as one bit
// set: bit i stands for the i-th line wired.
#pragma once
#include <stdint.h>

/// The wiring result of a setting that is not a line of the chip (logged).
#define GPIOCHIP_BAD 0xffffffffu

int drv_generic_gpiochip_open(const char *section, const char *driver);
int drv_generic_gpiochip_close();
/// Bit of the line a signal is wired to, 0 for GND, GPIOCHIP_BAD for a bad setting (logged).
uint32_t drv_generic_gpiochip_wire(const char *signal, const char *deflt);
/// Requests every wired line as a low output for the consumer "velmora"; a line held
/// by another consumer is refused, naming both. 0 or -1.
int drv_generic_gpiochip_request();
/// The lines in mask to the levels in bits: one set-values call with the lines that
/// change, none when nothing changes. Lines switched to inputs are left alone.
void drv_generic_gpiochip_set(uint32_t mask, uint32_t bits);
/// Levels of the lines in mask as the pins have them now.
uint32_t drv_generic_gpiochip_get(uint32_t mask);
/// The lines in mask become inputs, every other line an output at its last level.
void drv_generic_gpiochip_inputs(uint32_t mask);
/// The error that lost the chip (nothing is sent from then on), 0 while it answers.
int drv_generic_gpiochip_lost();
/// Opens the same chip again after it was lost and requests the same lines, quietly; 0, or -1 with errno.
int drv_generic_gpiochip_reopen();
/// Set-values calls made since the chip was opened.
unsigned long drv_generic_gpiochip_calls();
