#!/usr/bin/env bash
# The built programs install and package: `cmake --install BUILD --prefix
# DIR` puts the programs (runnable, as built), their manual pages, the README
# with every picture it links, the copyright file, the changelog and the DOS
# programs in place, and `cpack -G DEB` with the build's configuration makes
# a .deb that holds the same files under /usr, stripped, the same bytes
# from every packing, and that Debian's checker lintian passes with no
# error and no warning.
#   install_package.sh BUILD_DIR PACKAGE_NAME
source "$(dirname "$0")/../lib.bash"
build=${1:?build directory}
package=${2:?package name}

programs="caltest addrchg"
[ -f "$build/dospc" ] && programs+=" dospc"
prefix=$scratch/prefix
timeout -k 5 120 cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" ||
    {
        cat "$scratch/install.log"
        fail "cmake --install failed"
    }
doc=$prefix/share/doc/$package
for program in $programs; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program not installed"
    cmp -s "$build/$program" "$prefix/bin/$program" || fail "bin/$program differs from the build's"
    [ -f "$prefix/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
for file in README.md copyright changelog.gz; do
    [ -f "$doc/$file" ] || fail "$file not installed in share/doc/$package"
done
# Every picture the README links is installed beside it.
while read -r picture; do
    [ -f "$doc/$picture" ] || fail "the README links $picture, which is not installed"
done < <(grep -o -E '\]\([^)]+\.png\)' "$doc/README.md" | sed -E 's/^\]\((.*)\)$/\1/')
if [ -f "$build/dos/CALTEST.EXE" ]; then
    for program in CALTEST.EXE ADDRCHG.EXE; do
        cmp -s "$build/dos/$program" "$prefix/share/trevik/dos/$program" || fail "$program not installed"
    done
    # Their README.TXT beside them, as in the DOS zip: CR LF line ends.
    readme=$prefix/share/trevik/dos/README.TXT
    [ -f "$readme" ] || fail "README.TXT not installed beside the DOS programs"
    [ "$(grep -c $'\r$' "$readme")" = "$(wc -l < "$readme")" ] ||
        fail "README.TXT beside the DOS programs has lines without CR LF"
fi
# The manual pages refer to no page of ours that is not installed with them.
for page in "$prefix"/share/man/man1/*.1.gz; do
    for name in caltest addrchg dospc; do
        if zcat "$page" | grep -q -E "^\.(BR|RB)( \"[^\"]*\")? $name \(1\)"; then
            [ -f "$prefix/share/man/man1/$name.1.gz" ] || fail "$(basename "$page") refers to $name(1), not installed"
        fi
    done
done

need dpkg-deb
(cd "$scratch" && env -u SOURCE_DATE_EPOCH timeout -k 5 300 cpack -G DEB -B "$scratch/package" --config "$build/CPackConfig.cmake") \
    > "$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log"
    fail "cpack -G DEB failed"
}
deb=$(find "$scratch/package" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -w)" = 1 ] || fail "expected one .deb, found: $deb"
[ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "package is named $(dpkg-deb -f "$deb" Package)"
# Packed again a second later, in another time zone: the same bytes, with
# the release's date on every file (SOURCE_DATE_EPOCH unset).
sleep 1
(cd "$scratch" && env -u SOURCE_DATE_EPOCH TZ=Pacific/Auckland timeout -k 5 300 cpack -G DEB \
    -B "$scratch/again" --config "$build/CPackConfig.cmake") > "$scratch/cpack.log" 2>&1 ||
    {
        cat "$scratch/cpack.log"
        fail "cpack -G DEB failed the second time"
    }
cmp "$deb" "$scratch/again/$(basename "$deb")" || fail "two packings of one build differ"
dpkg-deb -x "$deb" "$scratch/unpacked"
# The package holds what cmake --install puts under the prefix, the programs
# stripped.
diff <(cd "$prefix" && find . -type f | sort) <(cd "$scratch/unpacked/usr" && find . -type f | sort) ||
    fail "the package holds other files than the installation"
# The build's own strip, as cpack uses it (llvm-strip in a Clang build).
strip_program=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
for program in $programs; do
    "${strip_program:-strip}" -o "$scratch/stripped" "$build/$program"
    cmp -s "$scratch/stripped" "$scratch/unpacked/usr/bin/$program" || fail "the packaged $program is not the build's, stripped"
done

need lintian
# lintian warns on stderr when run as root; its findings go to stdout.
timeout -k 5 300 lintian --fail-on error,warning "$deb" > "$scratch/lintian" 2> "$scratch/lintian.err" ||
    {
        cat "$scratch/lintian" "$scratch/lintian.err"
        fail "lintian finds errors or warnings"
    }
! grep -E '^[EW]: ' "$scratch/lintian" || fail "lintian finds errors or warnings"
finish "installed and packaged as $(basename "$deb"), lintian clean"
