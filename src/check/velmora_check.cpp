// velmora-check FILE: the configuration checker's command line.
#include <stdio.h>
#include <string.h>

#include "check/check.h"

// 0 clean, 1 errors, 2 warnings with -W, 3 a wrong command line
static const char *usage_text = "usage: velmora-check [-W] config-file\n"
                                "       velmora-check -h | --help | --version\n";

int main(int argc, char *argv[])
{
    int warnings_fail = 0;
    const char *file = nullptr;
    // options count wherever they stand, before or after the file name, and are acted on from left
    // to right: -h after an unknown option is not reached
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-W") == 0) {
            warnings_fail = 1;
        } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            fputs(usage_text, stdout);
            return 0;
        } else if (strcmp(a, "--version") == 0) {
            printf("velmora-check 0.10.1-RC2-796\n");
            // a lone "-" fails this test and is taken as a file name below
            return 0;
        } else if (a[0] == '-' && a[1] != '\0') {
            fprintf(stderr, "velmora-check: unknown option %s\n%s", a, usage_text);
            return 3;
        } else if (file == nullptr) {
            file = a;
        } else {
            fprintf(stderr, "velmora-check: one file at a time\n%s", usage_text);
            return 3;
        }
    }
    if (file == nullptr) {
        fputs(usage_text, stderr);
        return 3;
    }
    // the findings go to stdout, while the closing "ok" goes to stderr and stays out of a
    // redirected report; without -W it also follows a file that only drew warnings
    int rc = check_file(file, stdout, warnings_fail);
    if (rc == 0)
        fprintf(stderr, "%s: ok\n", file);
    return rc;
}
