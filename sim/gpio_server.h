// velmora-sim's GPIO chip: the SIMP_GPIO_* requests of sim/protocol.h applied to the
// device's GPIO chip model, with the one line request held by one client at a time.
#pragma once
#include "sim/protocol.h"
#include "sim/server.h"

/// One SIMP_GPIO_* request of a client: fills the reply and its payload (SIMP_PAYLOAD_MAX bytes at most).
void sim_gpio_serve(SIM_DEVICE *d, int client, const SIMP_REQ *rq, const uint8_t *pl, SIMP_REPLY *rep, uint8_t *rpl);
/// A client has gone: the lines it held are free again.
void sim_gpio_client_gone(SIM_DEVICE *d, int client);
