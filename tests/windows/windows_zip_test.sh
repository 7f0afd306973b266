#!/usr/bin/env bash
# The Windows zip that test.sh makes (cpack in the Windows build): the two
# programs, README-windows.txt with the LAN-party host's two commands,
# lobby.ini and the licences, the texts with CR LF line ends. Skips (77)
# without the zip.
#   windows_zip_test.sh WINDOWS_BUILD_DIR
set -euo pipefail
zip=$(find "$1" -maxdepth 1 -name "lobby-server-*-win64.zip" 2>/dev/null | head -1 || true)
if [[ -z $zip ]]; then
  echo "no zip in $1: run cpack there (test.sh does)"
  exit 77
fi
python3 - "$zip" <<'PYTHON'
import sys, zipfile
path = sys.argv[1]
top = path.rsplit("/", 1)[-1][:-len(".zip")] + "/"
archive = zipfile.ZipFile(path)
names = set(archive.namelist())
wanted = ["lobby-server.exe", "lobby-cli.exe", "README-windows.txt", "lobby.ini",
          "licences/lobby-server.txt", "licences/gcc-runtime-libstdc++-libgcc.txt",
          "licences/GPL-3.txt", "licences/mingw-w64-winpthread.txt"]
missing = [name for name in wanted if top + name not in names]
assert not missing, f"missing in {path}: {missing}"
for name in wanted:
    if name.endswith(".exe"):
        assert archive.read(top + name)[:2] == b"MZ", f"{name} is not a Windows program"
        continue
    text = archive.read(top + name)
    assert text.count(b"\n") == text.count(b"\r\n") > 0, f"{name} has lines without CR LF"
readme = archive.read(top + "README-windows.txt").decode()
assert "lobby-server.exe LAN 16 my_party 4077 EU" in readme, "no start command in the README"
assert "lobby-cli.exe --admin \\\\.\\pipe\\lobby-admin-4077 -c status" in readme, "no admin command in the README"
assert "RUNTIME LIBRARY EXCEPTION" in archive.read(top + "licences/gcc-runtime-libstdc++-libgcc.txt").decode()
assert "winpthreads" in archive.read(top + "licences/mingw-w64-winpthread.txt").decode()
print(f"{path}: {len(names)} entries, texts in CR LF")
PYTHON
