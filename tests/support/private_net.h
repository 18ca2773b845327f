// A network of its own for a child process, where the name server never answers: a
// private mount and network namespace (loopback up, a resolv.conf bound over the real one
// naming 127.0.0.1, where a UDP socket takes the queries and never replies). Needs root.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

/// Why the private network cannot be had here ("" when it can: root and namespaces).
std::string private_net_unavailable();
/// In the calling (single-threaded, forked) process: enters the private network with a
/// resolv.conf that holds resolv_text; false on any failure.
bool private_net_enter(const std::string &resolv_text);
/// Runs fn in a forked child inside the private network; fn's result as the exit status
/// (-1 if the child could not enter the network or did not end within ms).
int private_net_run(const std::string &resolv_text, const std::function<int()> &fn, int ms);
