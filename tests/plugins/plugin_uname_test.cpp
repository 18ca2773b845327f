/*
 * Compares the fields uname() gives in expressions with those of the system call on the same
 * machine, and checks that an unknown name gives empty text and one message.
 */
#include "plugins/plugin_uname.h"

#include <string>
#include <sys/utsname.h>
#include <vector>

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "support/messages.h"
#include "support/plugin_env.h"

namespace {

struct Uname : PluginTest<plugin_init_uname, plugin_exit_uname> {};

TEST_F(Uname, FieldsOfThisSystem)
{
    struct utsname buf;
    ASSERT_EQ(uname(&buf), 0);
    // NodeName and Machine are spelled in mixed case below because field names are matched without
    // regard to case.
    EXPECT_EQ(eval_text("uname('sysname')"), buf.sysname);
    EXPECT_EQ(eval_text("uname('NodeName')"), buf.nodename);
    EXPECT_EQ(eval_text("uname('release')"), buf.release);
    EXPECT_EQ(eval_text("uname('version')"), buf.version);
    EXPECT_EQ(eval_text("uname('Machine')"), buf.machine);
    EXPECT_EQ(eval_text("uname('domainname')"), buf.domainname);
}

TEST_F(Uname, UnknownField)
{
    MessageCapture messages;
    EXPECT_EQ(eval_text("uname('arch')"), "");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"uname: unknown field 'arch'"}));
}

}  // namespace
