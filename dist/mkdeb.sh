#!/bin/sh
# The Debian package from a build tree's install rules, made with dpkg-deb so that every
# step lintian checks is in plain sight: stripped programs, manual pages and changelog
# compressed with gzip -9n, the DEP-5 copyright file, /etc/velmora.conf as a 0600
# conffile from the sample, Depends from dpkg-shlibdeps, the maintainer scripts.
#   sh dist/mkdeb.sh [BUILD-DIR [OUT-DIR]]    -> OUT-DIR/velmora_<version>_<arch>.deb
set -eu
umask 022

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
out=$(cd "${2:-$build}" && pwd)
deb="$src/dist/debian"

version=$(dpkg-parsechangelog -l "$deb/changelog" -S Version)
upstream=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
if [ "$version" != "$upstream" ]; then
    echo "mkdeb: dist/debian/changelog is at $version, CMakeLists.txt at $upstream" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/root"
mkdir -m 0755 "$root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

docdir="$root/usr/share/doc/velmora"
for prog in "$root/usr/sbin/velmora" "$root/usr/bin/velmora-check" "$root/usr/bin/velmora-sim"; do
    [ -e "$prog" ] && strip --remove-section=.comment --remove-section=.note "$prog"
done
find "$root/usr/share/man" -type f -exec gzip -9n {} +
gzip -9nc "$deb/changelog" >"$docdir/changelog.gz"
cp "$deb/copyright" "$docdir/copyright"
mkdir -p "$root/usr/share/lintian/overrides"
cp "$deb/velmora.lintian-overrides" "$root/usr/share/lintian/overrides/velmora"
# root's configuration: only root reads it; the service gets it as a credential
mkdir -p "$root/etc"
install -m 0600 "$src/examples/velmora.conf" "$root/etc/velmora.conf"

# Depends: the shared libraries the programs link (velmora-sim the C++ runtime), and
# systemd-sysusers for the maintainer script.
mkdir -p "$stage/debian"
printf 'Source: velmora\n\nPackage: velmora\nArchitecture: any\n' >"$stage/debian/control"
progs=$(cd "$stage" && find root/usr/sbin root/usr/bin -type f)
shlibs=$(cd "$stage" && dpkg-shlibdeps -O $progs 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
depends="$shlibs, systemd | systemd-standalone-sysusers | systemd-sysusers"

mkdir -m 0755 "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: velmora
Version: $version
Architecture: $arch
Maintainer: velmora maintainers <maintainers@example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: admin
Priority: optional
Homepage: https://example.org/velmora
Description: live host information on HD44780 character LCDs
 velmora shows CPU, memory, load, network and disk rates, sensors, mail,
 the output of shell commands and more on HD44780 character LCD modules
 attached to a parallel port or an I2C port expander. velmora-sim previews
 a layout in a terminal.
CONTROL
echo /etc/velmora.conf >"$root/DEBIAN/conffiles"
for script in postinst prerm postrm; do
    install -m 0755 "$deb/$script" "$root/DEBIAN/$script"
done
(cd "$root" && find . -type f ! -path './DEBIAN/*' ! -path './etc/*' -printf '%P\0' | sort -z |
    xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/conffiles" "$root/DEBIAN/md5sums"

file="$out/velmora_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$file" >/dev/null
echo "$file"
