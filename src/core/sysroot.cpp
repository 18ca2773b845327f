/*
 * Keeps one process-wide prefix and joins paths by plain concatenation, adding no separator.
 */
#include "core/sysroot.h"

static std::string Root;

void sysroot_set(const char *r)
{
    Root = r ? r : "";
}

const char *sysroot_get()
{
    return Root.c_str();
}

std::string sysroot_path(const char *path)
{
    return Root + (path ? path : "");
}
