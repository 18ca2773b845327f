#include "core/sysroot.h"

static std::string root;

void sysroot_set(const char *r)
{
    root = r ? r : "";
}

const char *sysroot_get()
{
    return root.c_str();
}

std::string sysroot_path(const char *path)
{
    return root + (path ? path : "");
}
