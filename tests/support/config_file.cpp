/*
 * Puts a test's text into a real file for cfg_init; each early return in the constructor leaves
 * status_ at -1.
 */
#include "support/config_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "config/cfg.h"

ConfigFile::ConfigFile(const std::string &text)
{
    cfg_exit();
    char tmpl[] = "/tmp/velmora-conf-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return;
    dir_ = tmpl;
    path_ = dir_ + "/velmora.conf";
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (ok)
        status_ = cfg_init(path_.c_str());
}

ConfigFile::~ConfigFile()
{
    cfg_exit();
    // Both names stay empty if mkdtemp failed. The file goes first because rmdir needs an empty
    // directory.
    if (!path_.empty())
        unlink(path_.c_str());
    if (!dir_.empty())
        rmdir(dir_.c_str());
}
