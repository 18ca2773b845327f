// velmora-sim's side of the simulator socket: a module on a simulated parallel port
// or behind an I2C expander, and a UNIX socket server that applies every request of
// sim/protocol.h to it on the time line of the requests' own timestamps.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/expander.h"
#include "sim/gpiochip.h"
#include "sim/lcd.h"
#include "sim/oled.h"
#include "sim/parport.h"

enum { SIM_BUS_PARPORT = 1,
       SIM_BUS_I2C = 2,
       SIM_BUS_GPIO = 3 };

struct SIM_DEVICE {
  int bus = SIM_BUS_PARPORT;
  int bits = 8;
  SIM_LCD lcd;
  SIM_PARPORT pp;
  SIM_EXPANDER x;
  SIM_OLED oled;  // an OLED module on the I2C bus when its type is set
  SIM_GPIOCHIP gpio;
  int gpio_owner = 0;            // client id holding the line request, 0 none
  std::vector<int> gpio_lines;   // its offsets in request order
  std::vector<int> gpio_staged;  // offsets announced for the next request
  int gpio_staged_by = 0;
  unsigned long requests = 0;  // requests applied (a cheap "something happened")
};

struct SIM_CLIENT {
  int fd = -1;
  int id = 0;
  int slave = -1;  // I2C address selected with SIMP_I2C_SLAVE
  int pid = 0;     // the client's process, from its credentials
  int have_offset = 0;
  int64_t offset = 0;       // our clock minus the client's
  std::vector<uint8_t> in;  // received, not yet complete request
  std::string out;          // replies not yet sent
  int gone = 0;
};

struct SIM_SERVER {
  int listen_fd = -1;
  std::string path;
  unsigned long long ino = 0;  // of our socket file: never remove someone else's
  SIM_DEVICE *dev = nullptr;
  std::vector<SIM_CLIENT *> clients;  // oldest first
  int next_id = 1;
  int claimed_by = 0;      // client id holding the parallel port, 0 none
  int i2c_claimed_by = 0;  // client id holding the expander's address, 0 none
  uint64_t model_ns = 0;   // latest model time handed to the module
  unsigned long connections = 0;
  int accept_pause_ms = 0;    // accept() failing (out of descriptors): the current pause, 0 none
  uint64_t accept_at_ns = 0;  // and when to try again
  int accept_said = 0;        // that was reported; again only after accept() found an empty queue
  std::string note;           // last notable event, for the status line
};

/// Port device with its module; wiring as for the daemon's sim_wiring_* plus changes.
void sim_dev_init(SIM_DEVICE *d, int bus, int bits, const SIM_WIRING *w, int i2c_addr);

/// An OLED module of the given controller (SIM_OLED_*) and height on the I2C bus instead.
void sim_dev_init_oled(SIM_DEVICE *d, int type, int height, int i2c_addr);

/// Creates the socket (mode 0600); refuses an existing non-socket file and a live server.
int sim_server_open(SIM_SERVER *s, SIM_DEVICE *d, const char *path, std::string *err);
/// Closes every connection and removes the socket file.
void sim_server_close(SIM_SERVER *s);
/// Waits up to timeout_ms for clients (and extra_fd, if >= 0, whose readiness is
/// returned in *extra_ready), then serves whatever is ready. Returns requests applied.
int sim_server_poll(SIM_SERVER *s, int timeout_ms, int extra_fd, int *extra_ready);
/// Number of connected clients.
int sim_server_clients(const SIM_SERVER *s);
