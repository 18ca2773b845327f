// The simulator socket protocol: every primitive port operation of a parallel port
// or an I2C bus as one fixed little record over a UNIX stream socket. Shared by the
// daemon's port layer and velmora-sim; plain C types only, no code beyond helpers.
#pragma once
#include <stdint.h>
#include <string.h>

// Version 1. All integers are little-endian. A client sends requests; the server
// answers exactly those whose op is marked "reply", in order, one reply each.
enum {
  SIMP_VERSION = 1,
  SIMP_REQ_SIZE = 16,     // fixed part of every request
  SIMP_REPLY_SIZE = 8,    // fixed part of every reply
  SIMP_PAYLOAD_MAX = 32,  // longest payload (an SMBus block)
  SIMP_WRITE_MAX = 255,   // longest payload of SIMP_I2C_WRITE
};

enum SIMP_OP {
  SIMP_HELLO = 0x01,  // arg: the client's version; reply value: the server's version
                      // (err EPROTO when it cannot speak the client's), payload SIMP_GEOMETRY
  // parallel port (ppdev semantics)
  SIMP_PP_CLAIM = 0x10,     // reply: 0 or EBUSY when another client holds the port (value: its pid)
  SIMP_PP_RELEASE = 0x11,   // reply
  SIMP_PP_WDATA = 0x12,     // arg: byte for the data register
  SIMP_PP_WCONTROL = 0x13,  // arg: byte for the control register
  SIMP_PP_FCONTROL = 0x14,  // arg: mask | value << 8: control = (control & ~mask) ^ value
  SIMP_PP_DATADIR = 0x15,   // arg: 0 data lines output, else input
  SIMP_PP_RDATA = 0x16,     // reply value: data lines
  SIMP_PP_RSTATUS = 0x17,   // reply value: status register (BUSY bit already inverted)
  SIMP_PP_RCONTROL = 0x18,  // reply value: control register
  // I2C (i2c-dev semantics); every I2C request has a reply, ENXIO when not acknowledged.
  // The reply value of a transfer (0x21-0x24) is its bus time: ns from the request's t_ns
  // until the stop condition has been sent (the transfer itself, after any still on the
  // bus). A client returns no earlier than t_ns + value, as an i2c-dev ioctl blocks; 0 means
  // an untimed bus (or a server that does not tell), with nothing to wait for.
  SIMP_I2C_SLAVE = 0x20,       // arg: 7-bit slave address for the following transfers; the display's
                               // address is held by the first client that selects it: EBUSY for
                               // any other while it stays connected (value: the holder's pid)
  SIMP_I2C_QUICK = 0x21,       // SMBus quick write (probe)
  SIMP_I2C_BYTE = 0x22,        // arg: byte
  SIMP_I2C_BYTE_DATA = 0x23,   // arg: command | data << 8
  SIMP_I2C_BLOCK_DATA = 0x24,  // arg: command; payload: the bytes (1..32), count = length
  SIMP_I2C_WRITE = 0x25,       // plain I2C write (I2C_RDWR, one message) to the selected slave;
                               // payload: the bytes after the address (1..SIMP_WRITE_MAX); only
                               // to a server whose HELLO geometry has SIMP_FEAT_I2C_WRITE
  // GPIO chip (GPIO character device semantics) with up to 16 lines in the one request;
  // masks and levels count the request's lines in their order (bit i: the i-th offset).
  SIMP_GPIO_CHIPINFO = 0x30,  // reply value: number of lines; payload: the chip's label
  SIMP_GPIO_LINEINFO = 0x31,  // arg: offset; reply value: 1 used | 2 output; payload: line name (EINVAL beyond)
  SIMP_GPIO_CONSUMER = 0x32,  // arg: offset; reply payload: consumer of a used line
  SIMP_GPIO_OFFSETS = 0x33,   // payload: the offsets (1 byte each, 1..16) of the next request
  SIMP_GPIO_REQUEST = 0x34,   // arg: input mask | output levels << 16; payload: consumer;
                              // reply: 0, EBUSY when a line is used, EINVAL for bad offsets
  SIMP_GPIO_SET = 0x35,       // arg: mask | levels << 16 (outputs only)
  SIMP_GPIO_GET = 0x36,       // arg: mask; reply value: levels of the pins
  SIMP_GPIO_CONFIG = 0x37,    // arg: input mask | output levels << 16: every line of the request anew
  SIMP_GPIO_RELEASE = 0x38,   // the request's lines are free again
};

/// Bits of SIMP_GEOMETRY.features: what a server understands beyond version 1's first ops.
enum { SIMP_FEAT_I2C_WRITE = 0x01 };

/// Request: 16 bytes, then len payload bytes.
struct SIMP_REQ {
  uint8_t op;
  uint8_t len;    // payload bytes that follow (0..SIMP_PAYLOAD_MAX)
  uint16_t zero;  // reserved, 0
  uint32_t arg;
  uint64_t t_ns;  // sender's monotonic time in ns (0: unknown, the server uses its own);
                  // a clock that strays more than 1 s from the server's is synchronised anew
};

/// Reply: 8 bytes, then len payload bytes.
struct SIMP_REPLY {
  uint8_t op;  // the request's op
  uint8_t len;
  uint16_t err;  // 0, or a Linux errno value (EBUSY 16, ENXIO 6, EINVAL 22, ENOTTY 25)
  uint32_t value;
};

/// Payload of the HELLO reply: what the server emulates.
struct SIMP_GEOMETRY {
  uint8_t bus;  // 1 parallel port, 2 I2C, 3 GPIO chip
  uint8_t cols, rows, controllers;
  uint8_t bits;  // data width of the default wiring: 8 or 4
  uint8_t i2c_addr;
  uint8_t features;  // SIMP_FEAT_* bits; 0 from a server that predates them
  uint8_t reserved;
};

inline bool simp_has_reply(int op) {
  return op == SIMP_HELLO || op == SIMP_PP_CLAIM || op == SIMP_PP_RELEASE || op == SIMP_PP_RDATA ||
         op == SIMP_PP_RSTATUS || op == SIMP_PP_RCONTROL || (op >= SIMP_I2C_SLAVE && op <= SIMP_I2C_WRITE) ||
         (op >= SIMP_GPIO_CHIPINFO && op <= SIMP_GPIO_CONSUMER) || op == SIMP_GPIO_REQUEST || op == SIMP_GPIO_GET;
}

/// Longest payload a request of op may carry.
inline int simp_payload_max(int op) {
  return op == SIMP_I2C_WRITE ? SIMP_WRITE_MAX : SIMP_PAYLOAD_MAX;
}

inline void simp_put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline void simp_put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline void simp_put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline uint16_t simp_get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t simp_get32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
inline uint64_t simp_get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

/// Wire form of a request: returns its length (16 + len).
inline int simp_encode_req(uint8_t *buf, const SIMP_REQ *r, const uint8_t *payload) {
  buf[0] = r->op;
  buf[1] = r->len;
  simp_put16(buf + 2, 0);
  simp_put32(buf + 4, r->arg);
  simp_put64(buf + 8, r->t_ns);
  if (r->len) memcpy(buf + SIMP_REQ_SIZE, payload, r->len);
  return SIMP_REQ_SIZE + r->len;
}
inline void simp_decode_req(const uint8_t *buf, SIMP_REQ *r) {
  r->op = buf[0];
  r->len = buf[1];
  r->zero = simp_get16(buf + 2);
  r->arg = simp_get32(buf + 4);
  r->t_ns = simp_get64(buf + 8);
}
inline int simp_encode_reply(uint8_t *buf, const SIMP_REPLY *r, const uint8_t *payload) {
  buf[0] = r->op;
  buf[1] = r->len;
  simp_put16(buf + 2, r->err);
  simp_put32(buf + 4, r->value);
  if (r->len) memcpy(buf + SIMP_REPLY_SIZE, payload, r->len);
  return SIMP_REPLY_SIZE + r->len;
}
inline void simp_decode_reply(const uint8_t *buf, SIMP_REPLY *r) {
  r->op = buf[0];
  r->len = buf[1];
  r->err = simp_get16(buf + 2);
  r->value = simp_get32(buf + 4);
}
