// ISDN statistics: isdn::info(name, index) reads words of the ISDN status file,
// isdn::cps(key, delay) the per-channel byte rates from the IIOCGETCPS counters.
#pragma once

#define ISDN_MAX_CHANNELS 64

/// One channel's byte counters as the kernel returns them: received, then sent.
typedef struct ISDN_CPS_PAIR {
    unsigned long in;
    unsigned long out;
} ISDN_CPS_PAIR;

int plugin_init_isdn();
void plugin_exit_isdn();

/// Stores one answer of IIOCGETCPS: "i<n>"/"o<n>" per channel and their sums "i"/"o".
void isdn_store_cps(const ISDN_CPS_PAIR counters[ISDN_MAX_CHANNELS]);
