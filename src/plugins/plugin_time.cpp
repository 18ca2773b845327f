#include "plugins/plugin_time.h"
#include "core/hot.h"

#include <math.h>
#include <time.h>

#include "expr/evaluator.h"

HOT static void my_time(RESULT *result)
{
    double now = (double)time(nullptr);
    SetResult(&result, R_NUMBER, &now);
}

// strftime(format, t): t in local time; a time that cannot be converted gives the empty string.
HOT static void my_strftime(RESULT *result, RESULT *format, RESULT *seconds)
{
    char buffer[256] = "";
    double t = trunc(R2N(seconds));
    const char *fmt = R2S(format);
    // Outside the range of time_t the conversion would be undefined.
    if (fmt != nullptr && t > -9.2e18 && t < 9.2e18) {
        time_t when = (time_t)t;
        struct tm tm;
        if (localtime_r(&when, &tm) != nullptr && strftime(buffer, sizeof(buffer), fmt, &tm) == 0)
            buffer[0] = '\0';
    }
    SetResult(&result, R_STRING, buffer);
}

int plugin_init_time()
{
    int rc = AddFunction("time", my_time);
    rc |= AddFunction("strftime", my_strftime);
    return rc;
}

void plugin_exit_time()
{
}
