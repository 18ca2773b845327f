// Plugin tests: a private system root in a temporary directory whose files are
// rewritten in place (an open stream sees the new text after a rewind), a fake
// clock, and evaluation of expressions through the real compiler and evaluator.
#pragma once
#include <gtest/gtest.h>

#include <string>

class SysrootDir {
public:
    /// Creates the directory and makes it the system root.
    SysrootDir();
    /// Restores the real root and removes the directory with everything in it.
    ~SysrootDir();
    SysrootDir(const SysrootDir &) = delete;
    SysrootDir &operator=(const SysrootDir &) = delete;

    const std::string &path() const { return root; }
    /// Writes text to root + rel (e.g. "/proc/stat") in place, creating directories.
    void write(const std::string &rel, const std::string &text);

private:
    std::string root;
};

/// Installs a fake clock standing at 1000 s; removes it again on destruction.
struct FakeClock {
    FakeClock();
    ~FakeClock();
    void advance(long ms);
};

/// The fixture of a plugin's tests: a fake clock, a private system root, and the plugin
/// started before each test and stopped after it (the test main then releases its functions).
template <int (*INIT)(), void (*EXIT)()>
struct PluginTest : ::testing::Test {
    FakeClock clock;
    SysrootDir root;
    void SetUp() override { INIT(); }
    void TearDown() override { EXIT(); }
};

struct EvalResult {
    int rc;            // Compile/Eval status: 0, or -1
    int type;          // R_NUMBER and/or R_STRING bits, 0 empty
    double number;     // R2N of the result
    std::string text;  // R2S of the result
};

/// Compiles and evaluates one expression.
EvalResult eval_expr(const std::string &expression);
/// The result's text, or "<error>" if it did not compile or evaluate.
std::string eval_text(const std::string &expression);
/// The result as a number (NaN if it did not compile or evaluate).
double eval_number(const std::string &expression);
/// The whole content of a file ("" if it cannot be read).
std::string read_file(const std::string &path);
