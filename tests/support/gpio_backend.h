// The in-process GPIO backend for driver tests: /dev/gpiochip0 and the line request it
// hands out reach a GPIO chip model (tests/support/model_gpio.h) on the fake clock.
#pragma once
#include <stdint.h>

#include "support/model_gpio.h"

/// Starts the fake clock at 1000 s and installs m as /dev/gpiochip0 (other chips do not exist).
void gpio_backend_install(MODEL_GPIO *m);
/// Restores the normal backend and the real clock.
void gpio_backend_remove();
/// Descriptors of the chip and of its line request now open.
int gpio_backend_open_fds();
/// The chip goes away (err for every open and ioctl) or, with 0, is there again.
void gpio_backend_unplug(int err);
/// The fake clock in ns: a time source for the model.
uint64_t gpio_backend_now(void *unused);
