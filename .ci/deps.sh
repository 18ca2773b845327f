#!/bin/sh
# Installs the Debian packages the build and the tests need, if any is missing.
set -e
pkgs="cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev valgrind groff-base man-db systemd dpkg-dev"
missing=""
# lcdproc: its clients are the protocol server's test peers; its LCDd must not start
pkgs="$pkgs lcdproc"
for p in $pkgs; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    apt-get update -qq
    # no service may start during the install (LCDd of lcdproc): policy-rc.d says 101
    policy=/usr/sbin/policy-rc.d
    saved=""
    if [ -e "$policy" ]; then saved=$(mktemp); cp -p "$policy" "$saved"; fi
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    status=0
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing || status=$?
    if [ -n "$saved" ]; then mv "$saved" "$policy"; else rm -f "$policy"; fi
    [ "$status" -eq 0 ] || exit "$status"
fi
