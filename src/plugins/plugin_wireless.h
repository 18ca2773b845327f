// Wireless statistics: wifi:: functions that read an interface's state through the
// wireless-extension ioctls and serve each value from a sample table for 100 ms.
// The decoders below turn the records the kernel returns into the stored values.
#pragma once

struct iw_freq;
struct iw_param;
struct iw_range;
struct iw_statistics;

int plugin_init_wireless();
void plugin_exit_wireless();

/// Stores "<ifname>.frequency": mantissa times ten to the exponent, "%g".
void wireless_store_frequency(const char *ifname, const struct iw_freq *freq);
/// Stores "<ifname>.bit_rate": the rate in bits per second, "%g".
void wireless_store_bitrate(const char *ifname, const struct iw_param *rate);
/// Stores "<ifname>.essid": the network name (at most 32 bytes of essid).
void wireless_store_essid(const char *ifname, const char *essid);
/// Stores "<ifname>.op_mode": the mode's name, "n/a" above 6.
void wireless_store_mode(const char *ifname, unsigned int mode);
/// Stores "<ifname>.sec_mode" from the encoding flags: "restricted", "open", or nothing.
void wireless_store_encode(const char *ifname, unsigned int flags);
/// Stores "<ifname>.sens" from the sensitivity and the range record (null: none read).
void wireless_store_sens(const char *ifname, int sens, const struct iw_range *range);
/// Stores "<ifname>.level", ".noise" and ".quality" from one statistics record.
void wireless_store_stats(const char *ifname, const struct iw_statistics *stats, const struct iw_range *range);
