// A configuration file for a test: written with mode 0600 into a private
// temporary directory, read into the store, removed (with the store) at the end.
#pragma once
#include <string>

class ConfigFile {
public:
    /// Empties the store, writes text and reads it with cfg_init (result in status()).
    explicit ConfigFile(const std::string &text);
    ~ConfigFile();
    ConfigFile(const ConfigFile &) = delete;
    ConfigFile &operator=(const ConfigFile &) = delete;

    const std::string &path() const { return path_; }
    /// What cfg_init returned.
    int status() const { return status_; }

private:
    std::string dir_;
    std::string path_;
    int status_ = -1;
};
