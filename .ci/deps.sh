#!/bin/sh
# Installs the Debian packages the build and the tests need, if any is missing.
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
"
missing=""
for p in $pkgs; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    # servers such as lighttpd are only started by the tests: no service may start here
    rc=/usr/sbin/policy-rc.d
    saved=""
    if [ -e "$rc" ]; then
        saved=$(mktemp)
        cp -p "$rc" "$saved"
    fi
    printf '#!/bin/sh\nexit 101\n' > "$rc"
    chmod 755 "$rc"
    status=0
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing || status=$?
    if [ -n "$saved" ]; then
        cp -p "$saved" "$rc"
        rm -f "$saved"
    else
        rm -f "$rc"
    fi
    exit $status
fi
