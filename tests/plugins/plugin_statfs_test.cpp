/*
 * Compares the plugin's statfs() expression function with the system call of the same name, run
 * directly on the root file system, and pins how failures look. Sizes that stay fixed are compared
 * exactly, while free counts get only an ordering check.
 */
#include "plugins/plugin_statfs.h"

#include <string>
#include <sys/vfs.h>
#include <vector>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Statfs : PluginTest<plugin_init_statfs, plugin_exit_statfs> {};

TEST_F(Statfs, FieldsOfTheRootFileSystem)
{
    struct statfs buf;
    ASSERT_EQ(statfs("/", &buf), 0);
    // The type is narrowed to a signed 32-bit number, so a value with the top bit set is expected
    // as negative: 0xFFFFFFFF would be -1. The BSIZE row shows that field names ignore case.
    struct Case {
        const char *field;
        double value;
    } cases[] = {
        {"type", (double)(int32_t)buf.f_type},
        {"bsize", (double)buf.f_bsize},
        {"blocks", (double)buf.f_blocks},
        {"files", (double)buf.f_files},
        {"namelen", (double)buf.f_namelen},
        {"BSIZE", (double)buf.f_bsize},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_number(std::string("statfs('/', '") + c.field + "')"), c.value) << c.field;
    // free counts move while the machine runs (between two calls too): compare them with
    // the fixed sizes only
    EXPECT_EQ(eval_number("statfs('/', 'NAMELEN')"), (double)buf.f_namelen);
    EXPECT_LE(eval_number("statfs('/', 'bavail')"), eval_number("statfs('/', 'bfree')"));
    EXPECT_LE(eval_number("statfs('/', 'ffree')"), eval_number("statfs('/', 'files')"));
}

TEST_F(Statfs, Failures)
{
    MessageCapture messages;
    // The two failures differ in type: an unknown field gives the number -1, a failed system call
    // an empty string.
    EvalResult unknown = eval_expr("statfs('/', 'size')");
    EXPECT_EQ(unknown.type, R_NUMBER);
    EXPECT_EQ(unknown.number, -1);
    EvalResult missing = eval_expr("statfs('/nonexistent/velmora', 'bsize')");
    EXPECT_EQ(missing.type, R_STRING);
    EXPECT_EQ(missing.text, "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"statfs: unknown field 'size'",
                                                          "statfs(/nonexistent/velmora) failed: No such file or directory"}));
}

}  // namespace
