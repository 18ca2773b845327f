// POP3check(n): the number of messages waiting in POP3 account n (1 to 3) of the
// section Plugin:POP3, asked with one USER/PASS/STAT/QUIT exchange that ends by one deadline.
#pragma once
#include <cstddef>

int plugin_init_pop3();
void plugin_exit_pop3();

/// The message count of a STAT reply: its second blank-separated field as a base-10
/// integer (no digits: 0), or -1 when the reply has fewer than two fields.
int pop3_stat_count(const char *reply);
/// Appends what arrived (got bytes at buf + *len) to the reply being read into buf of
/// size bytes, which always stays terminated. True once a CR LF ended the reply (the text
/// is cut there); a buffer that fills first holds the line's head, size - 1 bytes.
bool pop3_reply_add(char *buf, size_t size, size_t *len, size_t got);
