#!/usr/bin/env bash
# The Debian package: a Release build of its own in BUILD_DIR, configured
# as a user would (no install prefix), packed by cpack -G DEB, holds the
# programs, the unit, the defaults and logrotate files (under /etc and
# /lib, none under /usr/etc), the examples and the manual pages; every
# conffile is in it; its dependencies come from dpkg-shlibdeps; lintian
# reports no error; unpacked into a scratch root, the installed server
# answers --version and serves a short LAN run.
#   package_test.sh SOURCE_DIR BUILD_DIR CMAKE CPACK
set -euo pipefail
source_dir=$1
build=$2
cmake=$3
cpack=$4
# shellcheck source-path=SCRIPTDIR source=scratch.sh
source "$(dirname "$0")/scratch.sh"
scratch_dir package

# Only the packaged programs are built: the install step does not build
# everything first.
"$cmake" -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLOBBY_BUILD_TESTS=OFF -DLOBBY_SANITIZE=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$work/configure.out" 2>&1 ||
  fail "configure: $(cat "$work/configure.out")"
"$cmake" --build "$build" -j 4 --target lobby-server lobby-cli compressed_docs >"$work/build.out" 2>&1 ||
  fail "build: $(tail -30 "$work/build.out")"
rm -f "$build"/lobby-server_*.deb
(cd "$build" && "$cpack" -G DEB) >"$work/cpack.out" 2>&1 || fail "cpack: $(cat "$work/cpack.out")"
deb=$(ls "$build"/lobby-server_*.deb)

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for path in ./usr/bin/lobby-server ./usr/bin/lobby-cli ./lib/systemd/system/lobby-server.service \
  ./etc/default/lobby-server ./etc/logrotate.d/lobby-server ./usr/share/doc/lobby-server/examples/lobby.ini \
  ./usr/share/doc/lobby-server/examples/prometheus/lobby-alerts.yml ./usr/share/doc/lobby-server/operating.md \
  ./usr/share/doc/lobby-server/copyright ./usr/share/doc/lobby-server/changelog.gz \
  ./usr/share/man/man8/lobby-server.8.gz ./usr/share/man/man1/lobby-cli.1.gz; do
  grep -qx "$path" "$work/contents" || fail "the package has no $path: $(cat "$work/contents")"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libmicrohttpd12 libsystemd0 libboost-thread libc6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
grep -q '^\./usr/etc/' "$work/contents" && fail "the package has files under /usr/etc: $(cat "$work/contents")"
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/default/lobby-server "$work/control/conffiles" || fail "/etc/default/lobby-server is not a conffile"
while read -r conffile; do
  grep -qx ".$conffile" "$work/contents" || fail "conffile $conffile is not in the package"
done <"$work/control/conffiles"

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.out" 2>&1 || fail "lintian: $(cat "$work/lintian.out")"
  grep '^E:' "$work/lintian.out" && fail "lintian reports errors"
  lintian_result="lintian: no errors"
else
  lintian_result="lintian not installed: not checked"
fi

root=$work/root
dpkg -x "$deb" "$root"
server=$root/usr/bin/lobby-server
[[ $("$server" --version) == 0.9b ]] || fail "the installed server's --version: $("$server" --version)"
"$root/usr/bin/lobby-cli" --help >/dev/null || fail "the installed lobby-cli --help failed"
for page in "$root/usr/share/man/man8/lobby-server.8.gz" "$root/usr/share/man/man1/lobby-cli.1.gz"; do
  warnings=$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man -l $page: $warnings"
done

mkdir "$work/state"
printf '[Metrics]\nListen=0\n' >"$work/state/lobby.ini"
(cd "$work/state" && exec "$server" LAN 16 packaged 0 EU) >"$work/console" 2>&1 </dev/null &
pid=$!
wait_for_console 'Metrics at http' "the installed server"
grep -q 'Listener at port' "$work/console" || fail "the installed server did not come up: $(cat "$work/console")"
grep -q 'Metrics at http://127.0.0.1:' "$work/console" || fail "no metrics endpoint: $(cat "$work/console")"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 1 ]] || fail "SIGTERM ended the installed server with status $status, not 1"
echo "package $(basename "$deb") built, $lintian_result, unpacked and run"
