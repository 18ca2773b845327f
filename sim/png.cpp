/*
 * Encodes RGB pixels as a PNG in memory and saves it to disk. The pixels are stored uncompressed,
 * so the result is slightly larger than the raw data. Saving encodes everything first, then writes
 * a temporary file and renames it, so a failed write leaves an existing file at path as it was.
 */
#include "sim/png.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// Most significant byte first, as PNG and zlib want: 0x01020304 is appended as 01 02 03 04.
static void put32(std::string *s, uint32_t v) {
  for (int i = 3; i >= 0; i--) s->push_back((char)(v >> (8 * i)));
}

static void chunk(std::string *out, const char *type, const std::string &data) {
  // The length counts the data alone, while the CRC also covers the four type bytes.
  put32(out, (uint32_t)data.size());
  std::string body(type, 4);
  body += data;
  out->append(body);
  put32(out, sim_crc32(0, (const uint8_t *)body.data(), body.size()));
}

uint32_t sim_crc32(uint32_t crc, const uint8_t *p, size_t n) {
  static uint32_t table[256];
  // Entry 1 is non-zero once the table is built, so it doubles as the "filled" mark.
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  // Inverting on entry undoes the inversion on return, so a previous result can be passed in to
  // continue over more data; start with 0.
  crc = ~crc;
  for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

uint32_t sim_adler32(uint32_t adler, const uint8_t *p, size_t n) {
  uint32_t a = adler & 0xffff, b = adler >> 16;
  for (size_t i = 0; i < n; i++) {
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

std::string sim_png_encode(int w, int h, const uint8_t *rgb) {
  // raw scan lines, each led by filter type 0
  std::string raw;
  size_t line = (size_t)w * 3;
  raw.reserve((line + 1) * (size_t)h);
  for (int y = 0; y < h; y++) {
    raw.push_back(0);
    raw.append((const char *)rgb + (size_t)y * line, line);
  }

  std::string z;
  z.push_back(0x78);  // deflate, 32 KB window
  z.push_back(0x01);  // no preset dictionary; the check makes 0x7801 a multiple of 31
  size_t at = 0;
  // Runs at least once, so even an empty image gets its final block.
  do {
    // A stored block has a 16-bit length: 100000 bytes become blocks of 65535 and 34465.
    size_t n = raw.size() - at > 65535 ? 65535 : raw.size() - at;
    z.push_back(at + n == raw.size() ? 1 : 0);  // stored block, final bit on the last
    z.push_back((char)(n & 0xff));
    z.push_back((char)(n >> 8));
    z.push_back((char)(~n & 0xff));
    z.push_back((char)((~n >> 8) & 0xff));
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  // Taken over the raw scan lines, not over the block headers in z.
  put32(&z, sim_adler32(1, (const uint8_t *)raw.data(), raw.size()));

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(&ihdr, (uint32_t)w);
  put32(&ihdr, (uint32_t)h);
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(2);  // colour type: RGB
  ihdr.push_back(0);  // compression, filter, interlace
  ihdr.push_back(0);
  ihdr.push_back(0);
  chunk(&out, "IHDR", ihdr);
  chunk(&out, "IDAT", z);
  chunk(&out, "IEND", "");
  return out;
}

int sim_png_write(const char *path, int w, int h, const uint8_t *rgb) {
  std::string png = sim_png_encode(w, h, rgb);
  // Staying in the same directory keeps the rename within one file system.
  std::string tmp = std::string(path) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < png.size()) {
    ssize_t n = write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved because close and unlink may overwrite errno.
      int e = errno;
      close(fd);
      unlink(tmp.c_str());
      errno = e;
      return -1;
    }
    done += (size_t)n;
  }
  // close can still report a write error, so the rename waits for it to succeed.
  if (close(fd) != 0 || rename(tmp.c_str(), path) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return -1;
  }
  return 0;
}
