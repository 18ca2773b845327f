/*
 * Lets one client at a time hold a set of GPIO lines and drive or read them. A claim takes two
 * requests: offsets are staged first, then a second request turns the staged list into the held
 * one. Later requests address held lines by their position in that list, with masks or directions
 * in the low 16 bits of the argument and levels in the high 16. Owner 0 means free, so client
 * numbers must not be 0.
 */
#include "sim/gpio_server.h"

#include <errno.h>
#include <string.h>

// Each line needs one bit in either half of a 32-bit argument, hence the limit.
enum { REQUEST_MAX = 16 };

static void release(SIM_DEVICE *d) {
  for (int o : d->gpio_lines) {
    d->gpio.line[o].used = 0;
    d->gpio.line[o].consumer[0] = '\0';  // the line keeps its direction and level
  }
  d->gpio_lines.clear();
  d->gpio_owner = 0;
}

// Directions and output levels of the request's lines: bit i of inputs and levels is line i.
static void configure(SIM_DEVICE *d, uint32_t arg) {
  for (size_t i = 0; i < d->gpio_lines.size(); i++) {
    SIM_GPIO_LINE &l = d->gpio.line[d->gpio_lines[i]];
    l.output = !((arg >> i) & 1);
    if (l.output) l.value = (int)((arg >> (16 + i)) & 1);
  }
  sim_gpio_update(&d->gpio);
}

static int request(SIM_DEVICE *d, int client, const SIMP_REQ *rq, const uint8_t *pl) {
  if (d->gpio_owner || d->gpio_staged_by != client || d->gpio_staged.empty()) return d->gpio_owner ? EBUSY : EINVAL;
  // The whole list is checked before anything changes, so a refused request leaves the lines and
  // the staged list as they were.
  for (int o : d->gpio_staged)
    if (d->gpio.line[o].used) return EBUSY;
  d->gpio_lines = d->gpio_staged;
  d->gpio_owner = client;
  d->gpio_staged.clear();
  char consumer[SIM_GPIO_NAME];
  // Longer names are cut to 31 bytes plus the NUL.
  size_t n = rq->len < SIM_GPIO_NAME - 1 ? rq->len : SIM_GPIO_NAME - 1;
  memcpy(consumer, pl, n);
  consumer[n] = '\0';
  for (int o : d->gpio_lines) {
    d->gpio.line[o].used = 1;
    memcpy(d->gpio.line[o].consumer, consumer, n + 1);
  }
  configure(d, rq->arg);
  return 0;
}

void sim_gpio_serve(SIM_DEVICE *d, int client, const SIMP_REQ *rq, const uint8_t *pl, SIMP_REPLY *rep, uint8_t *rpl) {
  SIM_GPIOCHIP *g = &d->gpio;
  if (d->bus != SIM_BUS_GPIO) {
    rep->err = ENOTTY;
    return;
  }
  int mine = d->gpio_owner == client;
  uint32_t all = (1u << d->gpio_lines.size()) - 1;
  switch (rq->op) {
  case SIMP_GPIO_CHIPINFO:
    rep->value = (uint32_t)g->nlines;
    rep->len = (uint8_t)strnlen(g->label, SIMP_PAYLOAD_MAX);
    memcpy(rpl, g->label, rep->len);
    break;
  case SIMP_GPIO_LINEINFO:
  case SIMP_GPIO_CONSUMER: {
    if (rq->arg >= (uint32_t)g->nlines) {
      rep->err = EINVAL;
      break;
    }
    const SIM_GPIO_LINE &l = g->line[rq->arg];
    const char *text = rq->op == SIMP_GPIO_LINEINFO ? l.name : l.consumer;
    rep->value = (l.used ? 1u : 0u) | (l.output ? 2u : 0u);
    rep->len = (uint8_t)strnlen(text, SIMP_PAYLOAD_MAX);
    memcpy(rpl, text, rep->len);
    break;
  }
  case SIMP_GPIO_OFFSETS:
    d->gpio_staged.clear();
    // There is one staging area: a newer list replaces another client's, whose request then fails
    // with EINVAL.
    d->gpio_staged_by = client;
    for (int i = 0; i < rq->len && i < REQUEST_MAX; i++) {
      int o = pl[i];
      int dup = 0;
      for (int s : d->gpio_staged) dup |= s == o;
      if (o >= g->nlines || dup) {  // a bad list makes the request fail
        d->gpio_staged.clear();
        break;
      }
      d->gpio_staged.push_back(o);
    }
    break;
  case SIMP_GPIO_REQUEST:
    rep->err = (uint16_t)request(d, client, rq, pl);
    break;
  case SIMP_GPIO_SET:
    if (!mine) break;  // lines we do not hold
    for (size_t i = 0; i < d->gpio_lines.size(); i++)
      if (((rq->arg & all) >> i) & 1) {
        SIM_GPIO_LINE &l = g->line[d->gpio_lines[i]];
        if (l.output) l.value = (int)((rq->arg >> (16 + i)) & 1);
      }
    sim_gpio_update(g);
    break;
  case SIMP_GPIO_GET:
    if (!mine) {
      rep->err = EBADF;
      break;
    }
    // Bits are only added, so the reply value must come in as 0.
    for (size_t i = 0; i < d->gpio_lines.size(); i++)
      if (((rq->arg & all) >> i) & 1 && sim_gpio_level(g, d->gpio_lines[i])) rep->value |= 1u << i;
    break;
  case SIMP_GPIO_CONFIG:
    if (mine) configure(d, rq->arg);
    break;
  case SIMP_GPIO_RELEASE:
    if (mine) release(d);
    break;
  }
}

void sim_gpio_client_gone(SIM_DEVICE *d, int client) {
  if (d->gpio_owner == client) release(d);
  // Staged offsets go as well, or a later client with the same number could claim them.
  if (d->gpio_staged_by == client) {
    d->gpio_staged.clear();
    d->gpio_staged_by = 0;
  }
}
