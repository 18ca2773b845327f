// PPP link counters: ppp('Rx:0', delay) gives the bytes per second received (Rx)
// or sent (Tx) on ppp0 to ppp7, from the PPP driver's statistics request.
#pragma once

struct ppp_stats;

int plugin_init_ppp();
void plugin_exit_ppp();

/// Stores "Rx:<unit>" and "Tx:<unit>" from one statistics record (null: no such unit, 0).
void ppp_store(int unit, const struct ppp_stats *stats);
