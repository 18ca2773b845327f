#!/bin/sh
# Installs the Debian packages the build and the tests need, if any is missing.
# Servers among them (lighttpd, dovecot-pop3d, and LCDd of lcdproc, whose clients are the
# protocol server's test peers) are test peers only: the tests start their own instances,
# so no service may start while they are installed.
set -e
# one package a line, so that additions merge
pkgs="
    cmake
    ninja-build
    g++
    clang
    libclang-rt-14-dev
    clang-format-14
    clang-tidy-14
    python3
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    valgrind
    groff-base
    man-db
    systemd
    dpkg-dev
    lighttpd
    dovecot-pop3d
    lintian
    lcdproc
"
missing=""
for p in $pkgs; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    # a policy that forbids every service start, the machine's own put back afterwards
    policy=/usr/sbin/policy-rc.d
    saved=""
    if [ -e "$policy" ]; then
        saved=$(mktemp)
        cp -p "$policy" "$saved"
    fi
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    restore() {
        if [ -n "$saved" ]; then mv -f "$saved" "$policy"; else rm -f "$policy"; fi
    }
    trap restore EXIT
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
fi
