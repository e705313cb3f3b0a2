#!/usr/bin/env bash
# Builds the Windows server KVXQLZ_H5D050301.dll for x86_64 and i686 with
# mingw-w64 and checks it under Wine (x86_64) and on the file (i686):
#   - regsvr32 registers and regsvr32 /u unregisters (checked with reg query);
#   - the type library, version record, resources and icons as the platform
#     reads them (kvxcheck.exe, against win/checks/*.expected);
#   - a host object's error crosses COM into the component and back to the
#     host with its HRESULT and error information (kvx-faults.exe);
#   - the i686 file exports exactly the four entry points, carries the same
#     resources as the x86_64 file, and reads as expected as data;
#   - kvx.exe (the tool built for Windows, the component created through
#     CoCreateInstance) prints byte for byte what the Linux build prints:
#     info, dump --json and the trace of every operation for every item (one
#     process each), and every operation over all its items in one session
#     (trace --every) under a fixed set of --set-raw scenarios.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export DEBIAN_FRONTEND=noninteractive

packages=(cmake ninja-build g++ python3 libcli11-dev nlohmann-json3-dev libmimalloc-dev
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64 mingw-w64-tools wine64 libwine-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi

START=$(date +%s)
step() { echo; echo "== [$(( $(date +%s) - START ))s] $*"; }

# ---------------------------------------------------------------------------
# The Linux side is the tool and module of build/dev (scripts/test.sh) when
# that tree is there and is the same plain RelWithDebInfo build; only then is
# a tree of its own, build/wine-linux, configured. Either way the two targets
# are brought up to date here.
LINUX_BUILD=build/wine-linux
if [ -f build/dev/CMakeCache.txt ] &&
   grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' build/dev/CMakeCache.txt &&
   grep -qx 'KVX_SANITIZE:BOOL=OFF' build/dev/CMakeCache.txt &&
   ! grep -q '^KVX_BUILD_FUZZ:BOOL=ON$' build/dev/CMakeCache.txt; then
  LINUX_BUILD=build/dev
fi
step "Building the Linux tool and module ($LINUX_BUILD)"
if [ "$LINUX_BUILD" = build/wine-linux ]; then
  cmake -S . -B build/wine-linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVX_BUILD_TESTS=OFF -DKVX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$LINUX_BUILD" --target kvx KVXQLZ_H5D050301

step "Building the Windows x86_64 DLL, host libraries and test host (build/win-x86_64)"
(cd win && cmake --preset win-x86_64 >/dev/null && cmake --build --preset win-x86_64)

step "Building the Windows i686 DLL (build/win-i686)"
(cd win && cmake --preset win-i686 >/dev/null && cmake --build --preset win-i686)

W64=$ROOT/build/win-x86_64
W32=$ROOT/build/win-i686
LK=$ROOT/$LINUX_BUILD/kvx

passed=0
failed=0
ok() { echo "ok - $*"; passed=$((passed + 1)); }
notok() { echo "not ok - $*"; failed=$((failed + 1)); }
expect() {  # expect NAME COMMAND...: the command succeeds
  local name=$1; shift
  if "$@"; then ok "$name"; else notok "$name"; fi
}

# ---------------------------------------------------------------------------
step "Checking the i686 and x86_64 files"
EXPORTS=$'DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer'
exports() {
  "$1-w64-mingw32-objdump" -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    awk '/\[/ && $NF != "Table" {print $NF}' | sort
}
expect "i686: the file is a 32-bit Windows DLL" \
  sh -c "i686-w64-mingw32-objdump -f '$W32/KVXQLZ_H5D050301.dll' | grep -q 'file format pei-i386'"
expect "i686: exactly the four entry points are exported" test "$(exports i686 "$W32/KVXQLZ_H5D050301.dll")" = "$EXPORTS"
expect "x86_64: exactly the four entry points are exported" \
  test "$(exports x86_64 "$W64/KVXQLZ_H5D050301.dll")" = "$EXPORTS"
TMP=$(mktemp -d /tmp/kvx-wine-check.XXXXXX)
x86_64-w64-mingw32-windres -i "$W64/KVXQLZ_H5D050301.dll" -O rc -o "$TMP/res-x86_64.rc"
x86_64-w64-mingw32-windres -i "$W32/KVXQLZ_H5D050301.dll" -O rc -o "$TMP/res-i686.rc"
expect "i686 and x86_64 files carry the same resources" cmp -s "$TMP/res-x86_64.rc" "$TMP/res-i686.rc"
for r in 'Type: "TYPELIB"' 'Type: "_IID_KERNELINFORMATION"' 'Type: "_IID_DDDATAMODEL"' 'Type: icon' \
         'Type: group icon' 'Type: stringtable' 'Type: version'; do
  expect "i686 resources include $r" grep -q "$r" "$TMP/res-i686.rc"
done

# ---------------------------------------------------------------------------
step "Starting Wine"
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
WINESERVER=$(command -v wineserver || true)
[ -n "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX=$TMP/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
# A second prefix, with a Wine server of its own, for half of the long
# comparison below: every host object the component creates through COM
# costs registry look-ups in the Wine server, one process that serves every
# client one request at a time, so that two clients of one server go no
# faster than one. Two servers use both cores.
PREFIX2=$TMP/prefix2
cleanup() {
  for p in "$WINEPREFIX" "$PREFIX2"; do
    WINEPREFIX=$p "$WINESERVER" -k >/dev/null 2>&1 || true
    WINEPREFIX=$p "$WINESERVER" -w >/dev/null 2>&1 || true  # until it has exited
  done
  rm -rf "$TMP" || true
}
trap cleanup EXIT
"$WINE" wineboot -i >/dev/null 2>&1 || true
"$WINESERVER" -p >/dev/null 2>&1 || true
wine() { "$WINE" "$@"; }
# The second prefix is set up (the same three registrations) while the
# first one is checked.
(
  export WINEPREFIX=$PREFIX2
  "$WINE" wineboot -i >/dev/null 2>&1 || true
  "$WINESERVER" -p >/dev/null 2>&1 || true
  for lib in KVXHartTypes KVXHartComps KVXQLZ_H5D050301; do
    "$WINE" regsvr32 /s "$W64/$lib.dll" || { echo "regsvr32 $lib.dll failed in the second prefix"; exit 1; }
  done
) >"$TMP/prefix2.log" 2>&1 &
prefix2_setup=$!

step "Registration"
DLL=$(wine winepath -w "$W64/KVXQLZ_H5D050301.dll" | tr -d '\r')
FOLDER=$(wine winepath -w "$W64" | tr -d '\r')
for lib in KVXHartTypes KVXHartComps; do
  expect "regsvr32 $lib.dll (the host's library stand-in)" wine regsvr32 /s "$W64/$lib.dll"
done
expect "regsvr32 KVXQLZ_H5D050301.dll" wine regsvr32 /s "$W64/KVXQLZ_H5D050301.dll"

# reg_value KEY NAME: the data of a value ("" names the default value).
reg_value() {
  local out
  if [ -z "$2" ]; then out=$(wine reg query "$1" /ve 2>/dev/null) || return 1
  else out=$(wine reg query "$1" /v "$2" 2>/dev/null) || return 1; fi
  printf '%s\n' "$out" | tr -d '\r' | awk -F'    ' 'NF >= 4 && $3 ~ /^REG_/ {print $4; exit}'
}
check_value() {  # check_value KEY NAME EXPECTED
  local got
  got=$(reg_value "$1" "$2") || got="<absent>"
  if [ "$got" = "$3" ]; then ok "reg query $1 ${2:-(Default)} = $3"; else notok "reg query $1 ${2:-(Default)}: '$got', expected '$3'"; fi
}
key_exists() { wine reg query "$1" >/dev/null 2>&1; }

LIBID='{46F91651-08A9-4DEB-861D-61FC01C81827}'
CLASSES=("KernelInformation {A2B1DD2F-400D-434E-A77A-98A640B75B52} _KernelInformation {A2DA11A0-ED26-45D3-BA4F-91B56971B88F}"
         "DDDataModel {39911C47-ED54-4F6E-8068-EB638A60FE1A} _DDDataModel {3323D99B-86D9-4EFD-8A7F-2C00C3B64545}")
server_keys=()
for c in "${CLASSES[@]}"; do
  read -r name clsid itf iid <<<"$c"
  progid="KVXQLZ_H5D050301.$name"
  check_value "HKCR\\CLSID\\$clsid" "" "$progid"
  check_value "HKCR\\CLSID\\$clsid\\InprocServer32" "" "$DLL"
  check_value "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel Apartment
  check_value "HKCR\\CLSID\\$clsid\\ProgID" "" "$progid"
  check_value "HKCR\\CLSID\\$clsid\\TypeLib" "" "$LIBID"
  check_value "HKCR\\CLSID\\$clsid\\VERSION" "" "1.0"
  check_value "HKCR\\$progid" "" "$progid"
  check_value "HKCR\\$progid\\CLSID" "" "$clsid"
  check_value "HKCR\\Interface\\$iid" "" "$itf"
  server_keys+=("HKCR\\CLSID\\$clsid" "HKCR\\$progid" "HKCR\\Interface\\$iid")
done
check_value "HKCR\\TypeLib\\$LIBID\\1.0" "" "KVXQLZ_H5D050301"
check_value "HKCR\\TypeLib\\$LIBID\\1.0\\0\\win32" "" "$DLL"
check_value "HKCR\\TypeLib\\$LIBID\\1.0\\HELPDIR" "" "$FOLDER"
server_keys+=("HKCR\\TypeLib\\$LIBID")

expect "regsvr32 /u KVXQLZ_H5D050301.dll" wine regsvr32 /u /s "$W64/KVXQLZ_H5D050301.dll"
for k in "${server_keys[@]}"; do
  if key_exists "$k"; then notok "after regsvr32 /u, $k is gone"; else ok "after regsvr32 /u, $k is gone"; fi
done
expect "after regsvr32 /u, the host's component library stays registered" \
  key_exists 'HKCR\TypeLib\{5E86A626-92F9-11D4-80F3-00E0291221F9}\0.18\0\win32'
expect "regsvr32 KVXQLZ_H5D050301.dll again" wine regsvr32 /s "$W64/KVXQLZ_H5D050301.dll"

# ---------------------------------------------------------------------------
step "The server file as the platform reads it"
for what in typelib version resources pictures server; do
  if wine "$W64/kvxcheck.exe" "$what" "$W64/KVXQLZ_H5D050301.dll" | tr -d '\r' >"$TMP/$what.txt" &&
     diff -u "win/checks/$what.expected" "$TMP/$what.txt" >"$TMP/$what.diff"; then
    ok "kvxcheck $what"
  else
    notok "kvxcheck $what"
    cat "$TMP/$what.diff" "$TMP/$what.txt" | head -40
  fi
done
# A copy of the server file in another folder names that folder.
mkdir -p "$TMP/another folder"
cp "$W64/KVXQLZ_H5D050301.dll" "$TMP/another folder/"
copy=$(wine winepath -w "$TMP/another folder/KVXQLZ_H5D050301.dll" | tr -d '\r')
expect "ServerPath of a copy in another folder names that folder" \
  sh -c "'$WINE' '$W64/kvxcheck.exe' serverpath '$copy' | grep -q 'loaded from: yes'"
# The platform reads the i686 file's type library, version record and
# resources as data, without running it.
for what in typelib version resources; do
  if wine "$W64/kvxcheck.exe" "$what" "$W32/KVXQLZ_H5D050301.dll" | tr -d '\r' >"$TMP/i686-$what.txt" &&
     diff -u "win/checks/$what.expected" "$TMP/i686-$what.txt" >"$TMP/i686-$what.diff"; then
    ok "kvxcheck $what (i686 file)"
  else
    notok "kvxcheck $what (i686 file)"
    head -40 "$TMP/i686-$what.diff"
  fi
done

step "Host errors across COM"
if wine "$W64/kvx-faults.exe" >"$TMP/faults.txt"; then
  ok "kvx-faults: a host object's error reaches the host with its HRESULT, source and description"
else
  notok "kvx-faults: a host object's error does not reach the host unchanged"
fi
cat "$TMP/faults.txt"

# ---------------------------------------------------------------------------
step "kvx.exe against the Linux kvx"
# The Linux tool loads the module beside it, not one some registry names.
export KVX_REGISTRY=$TMP/linux-registry

# The serverPath answer names each build's own folder: it is compared with
# that folder, and then masked.
linux_path=$("$LK" info --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["serverPath"])')
win_path=$(wine "$W64/kvx.exe" info --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["serverPath"])')
expect "Linux serverPath is the module's folder" test "$linux_path" = "$ROOT/$LINUX_BUILD"
expect "Windows serverPath is the DLL's folder" test "$win_path" = "$FOLDER"
mask() { sed -E 's/^( *"?serverPath"?: ).*$/\1<the folder of the server file>/'; }

# The operations and their items, in registration order.
"$LK" items >"$TMP/items.txt"
names() { awk -F'\t' -v k="$1" '$1 == k {print $2}' "$TMP/items.txt"; }
{
  for op in InitVariables InitCommands InitCollections InitMenus InitEditDisplays InitMethods InitRelations InitArrays \
            GetCompilerAttrs; do
    echo "trace $op"
  done
} >"$TMP/once.txt"
{
  for v in $(names variable); do
    for op in ComputeVarAttrs ComputeVarType ComputeVarValidity; do echo "trace $op $v"; done
  done
  for v in $(names command); do echo "trace ComputeCmdAttrs $v"; done
  for v in $(names menu); do echo "trace ComputeMenuAttrs $v"; done
  for v in $(names method); do
    for op in ComputeMethodAttrs ComputeMethodValidity ExecuteMethodBody; do echo "trace $op $v"; done
  done
  for v in $(names array); do echo "trace ComputeArrayAttrs $v"; done
  for v in $(names collection); do echo "trace ComputeCollectionAttrs $v"; done
  for v in $(names refresh-relation); do echo "trace ComputeRefreshSpecifier $v"; done
  for v in $(names unit-relation); do echo "trace ComputeUnitSpecifier $v"; done
  # Names that select nothing, and the operations without items.
  echo "trace ComputeVarAttrs TDT_DISTANCE_1"
  echo "trace ComputeCmdAttrs tdt_distance_1"
  echo "trace ExecuteMethodBody Sim_level"
  echo "trace ComputeEditDisplayAttrs root_menu"
  echo "trace ComputeWriteAsOneSpecifier root_menu"
  echo "dump --json"
} >"$TMP/each.txt"
# The same operations for every item in one session each (trace --every),
# and the questions whose answers the values given change.
{
  for op in ComputeVarAttrs ComputeVarType ComputeVarValidity ComputeCmdAttrs ComputeMenuAttrs \
            ComputeMethodAttrs ComputeMethodValidity ExecuteMethodBody ComputeArrayAttrs ComputeCollectionAttrs \
            ComputeRefreshSpecifier ComputeUnitSpecifier; do
    echo "trace $op --every"
  done
  echo "trace ComputeVarAttrs TDT_DISTANCE_1"
  echo "trace ComputeEditDisplayAttrs root_menu"
  echo "trace ComputeWriteAsOneSpecifier root_menu"
  echo "dump --json"
} >"$TMP/every.txt"

SCENARIOS=(
  ""
  "--set-raw operating_mode=2 --set-raw type_of_lin_1=1 --set-raw select_distance_unit=1 --set-raw disp_format_dist_1=2 --set-raw select_temp_sensor=2 --set-raw select_limit_switch=2"
  "--set-raw operating_mode=7 --set-raw type_of_lin_2=3 --set-raw select_distance_unit=3 --set-raw disp_format_vol_1=1 --set-raw disp_format_dist_2=3 --set-raw current_output_mode=1 --set-raw burst_mode_select=1 --set-raw type_of_lin_1=r8:2.5"
)
# Every item in a process of its own with the instrument's values (as a
# host asks one question); every item again in one session per operation
# under each set of values.
{
  echo "info"
  echo "info --json"
  cat "$TMP/once.txt"
  cat "$TMP/each.txt"
  for s in "${SCENARIOS[@]}"; do
    sed "s/\$/ $s/" "$TMP/every.txt"
  done
} | sed 's/ *$//' >"$TMP/commands.txt"
echo "$(wc -l <"$TMP/commands.txt") commands"

# Linux: one process per command. Windows: kvx-batch runs the same tool
# code, one command after another in one process (two processes, one per
# prefix, share the list), because starting a Windows process costs more
# than a command.
run_linux() {
  while IFS= read -r line; do
    echo "### $line"
    rc=0
    # shellcheck disable=SC2086
    "$LK" $line || rc=$?
    echo "### exit $rc"
  done
}
split -n r/2 "$TMP/commands.txt" "$TMP/part."
if wait "$prefix2_setup"; then
  prefixes=("$WINEPREFIX" "$PREFIX2")
else
  echo "the second Wine prefix could not be set up; both halves run in the first:"
  cat "$TMP/prefix2.log"
  prefixes=("$WINEPREFIX" "$WINEPREFIX")
fi
i=0
for p in "$TMP"/part.a?; do
  WINEPREFIX=${prefixes[$i]} "$WINE" "$W64/kvx-batch.exe" <"$p" >"$p.win" &
  i=$((i + 1))
done
for p in "$TMP"/part.a?; do run_linux <"$p" >"$p.linux"; done
wait
cat "$TMP"/part.a?.win | mask >"$TMP/windows.out"
cat "$TMP"/part.a?.linux | mask >"$TMP/linux.out"
if cmp -s "$TMP/linux.out" "$TMP/windows.out"; then
  ok "kvx info, dump --json and every trace: Windows output byte-identical to Linux ($(wc -c <"$TMP/linux.out") bytes)"
else
  notok "kvx output differs between Linux and Windows"
  diff "$TMP/linux.out" "$TMP/windows.out" | head -40
fi
expect "every command ran" test "$(grep -c '^### exit ' "$TMP/windows.out")" = "$(wc -l <"$TMP/commands.txt")"

# kvx.exe itself, one process per command, for a sample of the list.
for line in "info" "info --json" "dump --json ${SCENARIOS[1]}" "trace InitVariables" "trace InitRelations" \
            "trace ComputeVarAttrs full_calibration_1 ${SCENARIOS[1]}" \
            "trace ExecuteMethodBody $(names method | head -1)" "trace ComputeMenuAttrs root_menu"; do
  # shellcheck disable=SC2086
  l=$("$LK" $line | mask) || true
  # shellcheck disable=SC2086
  w=$(wine "$W64/kvx.exe" $line | mask) || true
  if [ "$l" = "$w" ] && [ -n "$l" ]; then ok "kvx.exe $line"; else notok "kvx.exe $line differs from Linux"; fi
done

step "Done"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
