#!/usr/bin/env bash
# cmake --install into a fresh prefix: both programs in bin/, README.md and
# the documents in share/doc/lobby-server/, the service's files under the
# prefix (nothing outside it), manual pages that man renders without a
# warning, and the installed programs run.
#   install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
# shellcheck source-path=SCRIPTDIR source=scratch.sh
source "$(dirname "$0")/scratch.sh"
scratch_dir install
prefix=$work

"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.out" 2>&1 ||
  fail "cmake --install failed: $(cat "$prefix/install.out")"

for program in lobby-server lobby-cli; do
  [[ -f $prefix/bin/$program && -x $prefix/bin/$program ]] || fail "bin/$program is not installed"
done
docs=$prefix/share/doc/lobby-server
for doc in README.md protocol.md operating.md; do
  [[ -s $docs/$doc ]] || fail "share/doc/lobby-server/$doc is not installed"
done

for file in lib/systemd/system/lobby-server.service etc/default/lobby-server etc/logrotate.d/lobby-server \
  share/doc/lobby-server/examples/lobby.ini share/doc/lobby-server/examples/prometheus/prometheus.yml \
  share/man/man8/lobby-server.8.gz share/man/man1/lobby-cli.1.gz; do
  [[ -s $prefix/$file ]] || fail "$file is not installed"
done
grep -o 'Installing: .*' "$prefix/install.out" | grep -v "Installing: $prefix/" &&
  fail "files installed outside the prefix"
if command -v man >/dev/null; then
  for page in "$prefix/share/man/man8/lobby-server.8.gz" "$prefix/share/man/man1/lobby-cli.1.gz"; do
    warnings=$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man -l $page: $warnings"
  done
fi

# The installed server prints its usage without arguments (status 0), in a
# folder of its own, where it writes zor.ini and zorserver.log.
mkdir "$prefix/run"
status=0
(cd "$prefix/run" && "$prefix/bin/lobby-server" >"$prefix/server.out" 2>&1 </dev/null) || status=$?
[[ $status -eq 0 ]] || fail "lobby-server without arguments: status $status"
grep -q "^Usage: $prefix/bin/lobby-server server_type" "$prefix/server.out" ||
  fail "no usage line: $(cat "$prefix/server.out")"

"$prefix/bin/lobby-cli" --help >"$prefix/cli.out" 2>&1 || fail "lobby-cli --help failed"
grep -q '^Exit statuses:' "$prefix/cli.out" || fail "lobby-cli --help has no exit statuses"
echo "installed and running: $prefix/bin/lobby-server, $prefix/bin/lobby-cli, $docs"
