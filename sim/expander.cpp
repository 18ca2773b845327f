/*
 * Turns I2C transactions into changes on an LCD module's pins and keeps the time the bus would
 * take. A write gets its begin time from start, passes its bytes to present at their acknowledge
 * times, and ends in stop, which books the bus until then. A read uses the same frame but combines
 * the output latch with what the module drives.
 */
#include "sim/expander.h"

static const size_t STREAM_MAX = 65536;

static int level(const SIM_EXPANDER *x, int line) {
  if (line == SIM_NC) return 1;
  if (line >= 0 && line <= 7) return (x->out >> line) & 1;
  return 0;  // ground, or a parallel-port line the expander does not have
}

static void present(SIM_EXPANDER *x, uint8_t b, uint64_t t) {
  SIM_LCD *lcd = x->lcd;
  x->out = b;
  x->bytes++;
  if (x->stream.size() < STREAM_MAX) x->stream.push_back(b);
  // Power is switched before the pins move, so a module turned on by this byte sees the new levels
  // while powered.
  if (x->w.power >= 0) {
    int p = level(x, x->w.power);
    if (p != lcd->power) sim_lcd_power(lcd, p, t);
  }
  unsigned e = 0;
  for (int k = 0; k < 4; k++)
    if (level(x, x->w.e[k])) e |= 1u << k;
  uint8_t db = 0;
  for (int n = 0; n < 8; n++)
    if (level(x, x->w.d[n])) db |= (uint8_t)(1 << n);
  sim_lcd_pins(lcd, t, level(x, x->w.rs), level(x, x->w.rw), e, db);
  if (x->w.backlight >= 0) lcd->backlight = level(x, x->w.backlight);
}

static uint64_t bit_ns(const SIM_EXPANDER *x) { return x->bit_rate ? 1000000000ULL / x->bit_rate : 0; }

// Start and address byte; returns the time the address was acknowledged (or not).
static uint64_t start(SIM_EXPANDER *x, uint64_t *t0) {
  uint64_t t = sim_lcd_now(x->lcd);
  if (t < x->bus_free) t = x->bus_free;
  *t0 = t;
  // Start bit, eight address and direction bits and the acknowledge: 10 bits, or 100 us at 100
  // kHz.
  return t + 10 * bit_ns(x);
}

// Stop condition at t: the caller's blocking call returns then.
static void stop(SIM_EXPANDER *x, uint64_t t0, uint64_t t) {
  x->bus_free = t + bit_ns(x);
  x->last_ns = x->bus_free - t0;
  if (!x->lcd->now && x->lcd->time_ns < x->bus_free) x->lcd->time_ns = x->bus_free;
}

static int transfer(SIM_EXPANDER *x, int addr, const uint8_t *head, size_t nhead, const uint8_t *b,
                    size_t n) {
  uint64_t t0, t = start(x, &t0);
  // A wrong address skips the bytes but still costs bus time: 11 bits with the stop, against 20
  // for a one-byte write.
  int ack = addr == x->addr;
  if (ack) {
    // the outputs change at the acknowledge of each byte
    for (size_t i = 0; i < nhead; i++) present(x, head[i], t += 9 * bit_ns(x));
    for (size_t i = 0; i < n; i++) present(x, b[i], t += 9 * bit_ns(x));
  }
  stop(x, t0, t);
  return ack ? 0 : -1;
}

// Resets bit_rate too, so set another rate after this call. The module's pins are left alone until
// a first byte is written.
void sim_exp_init(SIM_EXPANDER *x, SIM_LCD *lcd, const SIM_WIRING *w, int addr) {
  *x = SIM_EXPANDER{};
  x->lcd = lcd;
  x->w = *w;
  x->addr = addr;
  x->out = 0xff;
}

int sim_exp_quick(SIM_EXPANDER *x, int addr) { return transfer(x, addr, nullptr, 0, nullptr, 0); }

int sim_exp_write(SIM_EXPANDER *x, int addr, const uint8_t *b, size_t n) {
  return transfer(x, addr, nullptr, 0, b, n);
}

int sim_exp_byte(SIM_EXPANDER *x, int addr, uint8_t b) { return transfer(x, addr, &b, 1, nullptr, 0); }

int sim_exp_byte_data(SIM_EXPANDER *x, int addr, uint8_t cmd, uint8_t data) {
  uint8_t head[2] = {cmd, data};
  return transfer(x, addr, head, 2, nullptr, 0);
}

int sim_exp_block_data(SIM_EXPANDER *x, int addr, uint8_t cmd, const uint8_t *b, size_t n) {
  if (n > 32) return -1;
  // The count byte appears on the outputs just like the command and the data.
  uint8_t head[2] = {cmd, (uint8_t)n};
  return transfer(x, addr, head, 2, b, n);
}

int sim_exp_read(SIM_EXPANDER *x, int addr) {
  uint64_t t0, t = start(x, &t0);
  if (addr != x->addr) {
    stop(x, t0, t);
    return -1;
  }
  t += 9 * bit_ns(x);
  stop(x, t0, t);
  uint8_t dv;
  uint8_t dm = sim_lcd_drive(x->lcd, t, &dv);
  uint8_t v = x->out;  // outputs set high are weak pull-ups that the module can pull low
  for (int n = 0; n < 8; n++) {
    int line = x->w.d[n];  // NOLINT(bugprone-signed-char-misuse): -1 marks a line not wired
    if (line < 0 || line > 7 || !((dm >> n) & 1)) continue;
    if (!((dv >> n) & 1)) v &= (uint8_t) ~(1 << line);
  }
  return v;
}
