/*
 * Gives plugin tests a throwaway root directory, a clock they move by hand and one-call evaluation
 * of expressions. The directory object points the system root at itself on creation and resets it
 * before its files are deleted. Evaluation hands back plain copies, so results outlive the
 * compiled tree.
 */
#include "support/plugin_env.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/sysroot.h"
#include "expr/evaluator.h"

SysrootDir::SysrootDir()
{
    char templ[] = "/tmp/velmora-root-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    root = templ;
    sysroot_set(root.c_str());
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

SysrootDir::~SysrootDir()
{
    sysroot_set(nullptr);
    // FTW_DEPTH visits the contents before their directory, which remove needs to be empty;
    // FTW_PHYS keeps links from being followed out of the root.
    nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void SysrootDir::write(const std::string &rel, const std::string &text)
{
    std::string full = root + rel;
    // Starts past the slash that opens rel, so rel must begin with one; "/proc/stat" creates just
    // proc, as no slash follows stat.
    for (size_t i = root.size() + 1; (i = full.find('/', i)) != std::string::npos; i++)
        mkdir(full.substr(0, i).c_str(), 0700);
    // "r+" keeps the inode, so a stream the plugin holds open reads the new text
    FILE *f = fopen(full.c_str(), "r+");
    if (f == nullptr)
        f = fopen(full.c_str(), "w");
    if (f == nullptr) {
        perror(full.c_str());
        abort();
    }
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
    // Opening with "r+" does not truncate: 3 bytes written over an old 10 would leave 7 stale ones
    // behind.
    if (ftruncate(fileno(f), (off_t)text.size()) != 0)
        perror("ftruncate");
    fclose(f);
}

FakeClock::FakeClock()
{
    struct timeval start = {1000, 0};
    clock_fake(&start);
}

FakeClock::~FakeClock()
{
    clock_fake(nullptr);
}

void FakeClock::advance(long ms)
{
    clock_advance(ms);
}

EvalResult eval_expr(const std::string &expression)
{
    EvalResult out = {-1, 0, NAN, ""};
    void *tree = nullptr;
    if (Compile(expression.c_str(), &tree) != 0)
        return out;
    RESULT result = {0, 0, 0.0, nullptr};
    out.rc = Eval(tree, &result);
    out.type = result.type;
    out.number = R2N(&result);
    // The text is copied into out here, before DelResult releases the result.
    out.text = R2S(&result);
    DelResult(&result);
    DelTree(tree);
    return out;
}

std::string eval_text(const std::string &expression)
{
    EvalResult r = eval_expr(expression);
    return r.rc == 0 ? r.text : "<error>";
}

double eval_number(const std::string &expression)
{
    EvalResult r = eval_expr(expression);
    return r.rc == 0 ? r.number : NAN;
}

std::string read_file(const std::string &path)
{
    // An empty file and an unreadable one both give "", so callers cannot tell them apart.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
