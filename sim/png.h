// A minimal PNG writer: 8-bit RGB, no filtering, zlib stream of stored blocks,
// with the CRC-32 and Adler-32 checks the format requires. No library needed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

uint32_t sim_crc32(uint32_t crc, const uint8_t *p, size_t n);
uint32_t sim_adler32(uint32_t adler, const uint8_t *p, size_t n);
/// The PNG file for w x h RGB pixels (3 bytes each, rows top to bottom).
std::string sim_png_encode(int w, int h, const uint8_t *rgb);
/// Writes it to path (through a temporary file and rename); 0 or -1 with errno.
int sim_png_write(const char *path, int w, int h, const uint8_t *rgb);
