// The parallel-port pin model: register bits to pins, the inverted control lines,
// data direction, wiring to the module, the GPO latch and the power line.
#include "sim/parport.h"
#include "sim/recorder.h"
#include "sim/wiring.h"

#include <gtest/gtest.h>
#include <strings.h>

namespace {

const uint64_t T0 = 1000ULL * 1000000000ULL;

struct Port {
  SIM_LCD lcd;
  SIM_PARPORT pp;
  explicit Port(const SIM_WIRING &w, int cols = 20, int rows = 2) {
    EXPECT_EQ(0, sim_lcd_init(&lcd, cols, rows, 1, nullptr));
    lcd.time_ns = T0;
    sim_pp_init(&pp, &lcd, &w);
  }
  void ns(uint64_t n) { lcd.time_ns += n; }
  // Control lines by level, as a careful driver sets them: register = levels ^ 0x0b.
  void ctrl(uint8_t mask, uint8_t levels) { sim_pp_frob_control(&pp, mask, (levels ^ 0x0b) & mask); }
  // 8-bit transfer with RS on AUTOFD, E on STROBE, RW tied low or on INIT.
  void w8(int rs, uint8_t b, uint64_t wait_ns = 50000) {
    sim_pp_write_data(&pp, b);
    ctrl(0x06, rs ? 0x02 : 0x00);
    ns(140);
    ctrl(0x01, 0x01);
    ns(450);
    ctrl(0x01, 0x00);
    ns(wait_ns);
  }
  // 4-bit: half-byte on DB0-DB3 with RS DB4, E DB6, as the daemon's default wiring.
  void nib(uint8_t v) {
    sim_pp_write_data(&pp, v);
    ns(140);
    sim_pp_write_data(&pp, v | 0x40);
    ns(450);
    sim_pp_write_data(&pp, v);
    ns(410);
  }
  void w4(int rs, uint8_t b, uint64_t wait_ns = 50000) {
    nib((uint8_t)((rs ? 0x10 : 0) | (b >> 4)));
    nib((uint8_t)((rs ? 0x10 : 0) | (b & 0x0f)));
    ns(wait_ns);
  }
  void init8() {
    ctrl(0x0f, 0x00);  // rest state: all control lines low
    sim_pp_write_data(&pp, 0);
    w8(0, 0x30, 4100000);
    w8(0, 0x30, 100000);
    w8(0, 0x38);
    w8(0, 0x0c);
    w8(0, 0x06);
    w8(0, 0x01, 2000000);
  }
};

TEST(SimParport, RegisterBitsToPinLevels) {
  SIM_WIRING w = sim_wiring_parport(8);
  Port p(w);
  // power-on control register 0x0c: STROBE, AUTOFD, INIT high, SLCTIN low
  struct Case {
    uint8_t reg;
    int strobe, autofd, init, slctin;
  } cases[] = {{0x0c, 1, 1, 1, 0}, {0x00, 1, 1, 0, 1}, {0x0b, 0, 0, 0, 0}, {0x04, 1, 1, 1, 1}, {0x01, 0, 1, 0, 1}, {0x02, 1, 0, 0, 1}};
  for (const Case &c : cases) {
    if (c.reg != 0x0c) sim_pp_write_control(&p.pp, c.reg);
    EXPECT_EQ(c.strobe, sim_pp_pin(&p.pp, 1)) << (int)c.reg;
    EXPECT_EQ(c.autofd, sim_pp_pin(&p.pp, 14)) << (int)c.reg;
    EXPECT_EQ(c.init, sim_pp_pin(&p.pp, 16)) << (int)c.reg;
    EXPECT_EQ(c.slctin, sim_pp_pin(&p.pp, 17)) << (int)c.reg;
  }
  sim_pp_write_data(&p.pp, 0xa5);
  const int data_pins[8] = {1, 0, 1, 0, 0, 1, 0, 1};  // pins 2..9
  for (int i = 0; i < 8; i++) EXPECT_EQ(data_pins[i], sim_pp_pin(&p.pp, 2 + i)) << i;
  EXPECT_EQ(0xa5, sim_pp_read_data(&p.pp));  // output mode reads the latch back
  for (int pin = 18; pin <= 25; pin++) EXPECT_EQ(0, sim_pp_pin(&p.pp, pin));
  EXPECT_EQ(-1, sim_pp_pin(&p.pp, 26));

  // ppdev's frob never touches the direction bit; a full write does
  sim_pp_write_control(&p.pp, 0x00);
  sim_pp_frob_control(&p.pp, 0xff, 0xff);
  EXPECT_EQ(0x0f, sim_pp_read_control(&p.pp));
  sim_pp_data_dir(&p.pp, 1);
  EXPECT_EQ(0x2f, sim_pp_read_control(&p.pp));
}

TEST(SimParport, StatusRegisterFromPins) {
  SIM_WIRING w = sim_wiring_parport(8);
  Port p(w);
  struct Case {
    uint8_t pins, reg;
  } cases[] = {{0x00, 0x80}, {0x80, 0x00}, {0x48, 0xc8}, {0x30, 0xb0}, {0xff, 0x78}};
  for (const Case &c : cases) {
    sim_pp_set_status_pins(&p.pp, c.pins);
    EXPECT_EQ(c.reg, sim_pp_read_status(&p.pp)) << (int)c.pins;
  }
  sim_pp_set_status_pins(&p.pp, 0x80);
  EXPECT_EQ(1, sim_pp_pin(&p.pp, 11));
  EXPECT_EQ(0, sim_pp_pin(&p.pp, 10));
}

TEST(SimParport, EightBitDefaultWiring) {
  SIM_WIRING w = sim_wiring_parport(8);
  Port p(w);
  SIM_RECORDER rec;
  sim_rec_attach(&rec, &p.lcd);
  p.init8();
  p.w8(1, 'A');
  p.w8(1, 'B');
  EXPECT_EQ("AB", sim_lcd_row(&p.lcd, 0).substr(0, 2));
  // E rests high on STROBE at power-on; dropping it to the rest state latches a stray
  // byte, and the first function set right after it is lost, as on real modules
  EXPECT_EQ(
      "c0 D 0x00\n"
      "c0 I 0x30 function DL=1 N=0 F=0 (dropped: busy)\n"
      "c0 I 0x30 function DL=1 N=0 F=0\n"
      "c0 I 0x38 function DL=1 N=1 F=0\n"
      "c0 I 0x0c display D=1 C=0 B=0\n"
      "c0 I 0x06 entry I/D=1 S=0\n"
      "c0 I 0x01 clear\n"
      "c0 D 0x41 'A'\n"
      "c0 D 0x42 'B'\n",
      sim_rec_text(&rec, 0));
  EXPECT_EQ("c0 at 1000.000000590 s: write instruction 0x30 while busy (40.410 us left)\n",
            sim_lcd_violation_text(&p.lcd));
}

TEST(SimParport, FourBitDefaultWiringOnDataLines) {
  SIM_WIRING w = sim_wiring_parport(4);
  Port p(w);
  p.nib(0x03);
  p.ns(4100000);
  p.nib(0x03);
  p.ns(100000);
  p.nib(0x03);
  p.ns(4100000);
  p.nib(0x02);
  p.ns(100000);
  p.w4(0, 0x28);
  p.w4(0, 0x0c);
  p.w4(0, 0x01, 2000000);
  // 'A' as the data-line values 0x14 0x54 0x14, 0x11 0x51 0x11
  const uint8_t seq[6] = {0x14, 0x54, 0x14, 0x11, 0x51, 0x11};
  for (uint8_t v : seq) {
    sim_pp_write_data(&p.pp, v);
    p.ns(500);
  }
  EXPECT_EQ('A', sim_lcd_row(&p.lcd, 0)[0]);
  EXPECT_EQ(0, p.lcd.hd[0].dl);
  EXPECT_EQ(1, p.lcd.hd[0].n);
  EXPECT_EQ(0u, sim_lcd_violations(&p.lcd)) << sim_lcd_violation_text(&p.lcd);
}

TEST(SimParport, BusyFlagReadThroughBidirectionalDataLines) {
  SIM_WIRING w = sim_wiring_parport(8);
  ASSERT_EQ(0, sim_wiring_set(&w, "RW", "INIT", 1));
  Port p(w);
  p.init8();
  // RW rested high on INIT: the controller drove the lines against the port until then
  EXPECT_EQ(1ul, p.pp.contention);
  p.pp.contention = 0;
  p.w8(0, 0x80 | 0x12);
  p.w8(0, 0x01, 0);  // clear: busy for 1.52 ms
  auto poll = [&]() {
    sim_pp_data_dir(&p.pp, 1);
    p.ctrl(0x06, 0x04);  // RS low, RW high
    p.ns(140);
    p.ctrl(0x01, 0x01);
    uint8_t v = sim_pp_read_data(&p.pp);
    p.ctrl(0x01, 0x00);
    p.ns(20);
    p.ctrl(0x06, 0x00);
    sim_pp_data_dir(&p.pp, 0);
    return v;
  };
  EXPECT_EQ(0x80, poll());
  p.ns(1600000);
  EXPECT_EQ(0x00, poll());
  p.w8(1, 'x');
  EXPECT_EQ(0x01, poll());
  EXPECT_EQ(0ul, p.pp.contention);

  // reading without releasing the lines: the port and the controller fight
  sim_pp_write_data(&p.pp, 0xff);
  p.ctrl(0x06, 0x04);
  p.ctrl(0x01, 0x01);
  EXPECT_EQ(0xff, sim_pp_read_data(&p.pp));
  p.ctrl(0x01, 0x00);
  EXPECT_EQ(1ul, p.pp.contention);
}

TEST(SimParport, BusyFlagThroughAStatusLine) {
  SIM_WIRING w = sim_wiring_parport(8);
  ASSERT_EQ(0, sim_wiring_set(&w, "RW", "INIT", 1));
  Port p(w);
  p.pp.status_src[7] = 7;  // D7 also on BUSY, pin 11
  p.init8();
  p.w8(0, 0x01, 0);
  sim_pp_data_dir(&p.pp, 1);
  p.ctrl(0x06, 0x04);
  p.ctrl(0x01, 0x01);
  EXPECT_EQ(0x00, sim_pp_read_status(&p.pp) & 0x80);  // pin high while busy, bit inverted
  p.ns(1600000);
  EXPECT_EQ(0x80, sim_pp_read_status(&p.pp) & 0x80);
}

TEST(SimParport, GpoLatchHoldsWhatItSawWhileEnabled) {
  SIM_WIRING w = sim_wiring_parport(8);
  ASSERT_EQ(0, sim_wiring_set(&w, "GPO", "INIT", 1));
  Port p(w);
  p.init8();
  sim_pp_write_data(&p.pp, 0x02);
  p.ns(20);
  p.ctrl(0x04, 0x04);
  p.ns(230);
  p.ctrl(0x04, 0x00);
  EXPECT_EQ(0x02, p.pp.gpo);
  sim_pp_write_data(&p.pp, 0x55);  // the latch is closed now
  EXPECT_EQ(0x02, p.pp.gpo);
  EXPECT_EQ(std::string(20, ' '), sim_lcd_row(&p.lcd, 0));  // no enable pulse, no character
}

TEST(SimParport, PowerAndBacklightLines) {
  SIM_WIRING w = sim_wiring_parport(8);
  ASSERT_EQ(0, sim_wiring_set(&w, "POWER", "SLCTIN", 1));
  ASSERT_EQ(0, sim_wiring_set(&w, "BACKLIGHT", "INIT", 1));
  Port p(w);
  EXPECT_EQ(0, p.lcd.power);  // SLCTIN rests low
  EXPECT_EQ(1, p.lcd.backlight);
  EXPECT_EQ(0, p.lcd.hd[0].powered);
  p.ctrl(0x0f, 0x00);
  EXPECT_EQ(0, p.lcd.backlight);
  p.ctrl(0x08, 0x08);
  EXPECT_EQ(1, p.lcd.power);
  EXPECT_EQ(1, p.lcd.hd[0].powered);
  p.w8(0, 0x30, 4100000);  // too early: the internal reset runs 15 ms
  ASSERT_EQ(1u, sim_lcd_violations(&p.lcd));
  EXPECT_EQ("write instruction 0x30 while busy (14999.410 us left)", p.lcd.hd[0].vlist[0].what);
}

TEST(SimWiring, NamesToLines) {
  struct Case {
    const char *signal, *line;
    int parport, ok, value;
  } cases[] = {
      {"RS", "DB4", 1, 0, 4},
      {"rs", "db4", 1, 0, 4},
      {"ENABLE", "SELECT", 1, 0, SIM_PP_SLCTIN},
      {"ENABLE2", "slctin", 1, 0, SIM_PP_SLCTIN},
      {"RW", "GND", 0, 0, SIM_GND},
      {"D4", "DB0", 0, 0, 0},
      {"D0", "NC", 0, 0, SIM_NC},
      {"RS", "DB8", 1, -1, 0},
      {"RS", "AUTOFD", 0, -1, 0},
      {"RS", "P4", 0, -1, 0},
      {"LED", "DB1", 1, -1, 0},
      {"D8", "DB1", 1, -1, 0},
  };
  for (const Case &c : cases) {
    SIM_WIRING w = sim_wiring_i2c();
    EXPECT_EQ(c.ok, sim_wiring_set(&w, c.signal, c.line, c.parport)) << c.signal << " " << c.line;
    if (c.ok) continue;
    int8_t got = !strcasecmp(c.signal, "RS")        ? w.rs
                 : !strcasecmp(c.signal, "RW")      ? w.rw
                 : !strcasecmp(c.signal, "ENABLE")  ? w.e[0]
                 : !strcasecmp(c.signal, "ENABLE2") ? w.e[1]
                                                    : w.d[c.signal[1] - '0'];
    EXPECT_EQ(c.value, got) << c.signal << " " << c.line;
  }
  EXPECT_EQ("AUTOFD", sim_wiring_line_name(SIM_PP_AUTOFD));
  EXPECT_EQ("DB6", sim_wiring_line_name(6));
  EXPECT_EQ("GND", sim_wiring_line_name(SIM_GND));
}

}  // namespace
