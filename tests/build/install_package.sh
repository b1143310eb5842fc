#!/usr/bin/env bash
# The built programs install and package: `cmake --install BUILD --prefix
# DIR` puts DIR/bin/caltest and DIR/bin/addrchg (runnable) and the README in
# place, and `cpack -G DEB` with the build's configuration makes a .deb that
# holds the same files under /usr.
#   install_package.sh BUILD_DIR PACKAGE_NAME
set -eu
build=${1:?build directory}
package=${2:?package name}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

timeout -k 5 120 cmake --install "$build" --prefix "$scratch/prefix" > "$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; }
for program in caltest addrchg; do
  [ -x "$scratch/prefix/bin/$program" ] || fail "bin/$program not installed"
  cmp -s "$build/$program" "$scratch/prefix/bin/$program" || fail "bin/$program differs from the build's"
done
[ -f "$scratch/prefix/share/doc/trevik/README.md" ] || fail "README not installed"
if [ -f "$build/dos/CALTEST.EXE" ]; then
  [ -f "$scratch/prefix/share/trevik/dos/CALTEST.EXE" ] || fail "CALTEST.EXE not installed"
fi

command -v dpkg-deb > /dev/null || { echo "dpkg-deb missing: package not checked"; exit 77; }
(cd "$scratch" && timeout -k 5 300 cpack -G DEB -B "$scratch/package" --config "$build/CPackConfig.cmake") \
  > "$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(find "$scratch/package" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -w)" = 1 ] || fail "expected one .deb, found: $deb"
[ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "package is named $(dpkg-deb -f "$deb" Package)"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/caltest ./usr/bin/addrchg ./usr/share/doc/trevik/README.md; do
  grep -q -F " $path" <<< "$contents" || fail "$path is not in the package"
done
dpkg-deb -x "$deb" "$scratch/unpacked"
cmp -s "$build/caltest" "$scratch/unpacked/usr/bin/caltest" || fail "the packaged caltest differs"
echo "installed and packaged as $(basename "$deb")"
