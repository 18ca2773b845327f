// The system root: every path under /proc, /sys, /dev, /tmp or /etc that a plugin
// reads goes through sysroot_path, which prefixes a root directory (empty in the
// daemon, a fixture tree in tests).
#pragma once
#include <string>

/// Sets the root prefix; null or "" means the real root.
void sysroot_set(const char *root);
/// The current root prefix ("" in the daemon).
const char *sysroot_get();
/// The path as seen under the root: root + path.
std::string sysroot_path(const char *path);
