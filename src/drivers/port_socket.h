// The simulator socket port backend: when a display's Port names a UNIX socket, every
// ppdev and i2c-dev operation becomes one message of sim/protocol.h to velmora-sim.
// A peer that is gone or stops answering fails the operations like a vanished device.
#pragma once
#include "drivers/port.h"

extern const PORT_BACKEND port_socket_backend;

/// Tests: longest wait for a connection, a reply or room to send, in ms (default 1000).
void port_socket_timeout(int ms);
