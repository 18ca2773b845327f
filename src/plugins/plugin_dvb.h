// DVB reception quality: dvb(key) gives the signal strength, signal-to-noise ratio,
// bit error rate or uncorrected blocks of the first tuner, read at most once a second.
#pragma once
#include <cstdint>

int plugin_init_dvb();
void plugin_exit_dvb();

/// Stores the four values as the frontend's read requests returned them.
void dvb_store(uint16_t strength, uint16_t snr, uint32_t ber, uint32_t uncorrected);
