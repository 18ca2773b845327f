// Character sets: iconv(from, to, text) converts a text with the system's iconv,
// so that texts from other sources can be shown in the display's character set.
#pragma once
#include <cstddef>
#include <string>

int plugin_init_iconv();
void plugin_exit_iconv();

/// Converts len bytes of text into *out through a buffer of twice the length, with
/// the plugin's messages; -1 (out untouched) if the conversion cannot be set up.
int plugin_iconv_convert(const char *from, const char *to, const char *text, size_t len, std::string *out);
