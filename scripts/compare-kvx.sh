#!/usr/bin/env bash
# Runs the same kvx commands with two builds of the tool and compares their
# output byte for byte (standard output and error, and the exit status of
# each), with the clock's time stamps masked. For a change that must not
# change what kvx says: build the old and the new tool, then
#   scripts/compare-kvx.sh OLD_BUILD_DIR NEW_BUILD_DIR
# Each directory holds kvx, the server module and libkvx_com.so. The commands
# cover every item (show), every menu (menu), every method (run, scripted and
# refused), dump and trace in several forms, watch, upload, set, download and
# diff, on the simulator in the process and on one served on a loopback port.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR" >&2; exit 2; }
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=${KVX_COMPARE_PORT:-15094}
D="--device hartip://127.0.0.1:$port"
F="$work/files/plant.json"

"$old/kvx" items >"$work/items.txt" 2>/dev/null
names() { awk -F'\t' -v k="$1" '$1 == k {print $2}' "$work/items.txt"; }
S2="--set-raw operating_mode=2 --set-raw type_of_lin_1=1 --set-raw select_distance_unit=1"
S7="--set-raw operating_mode=7 --set-raw type_of_lin_2=3 --set-raw select_distance_unit=3 --set-raw current_output_mode=1"
{
  echo "items"; echo "--json items"
  for k in variable command menu method array collection refresh-relation unit-relation; do echo "items $k"; done
  echo "items nonsense"
  for sc in "" "$S2" "$S7"; do echo "dump $sc"; echo "--json dump $sc"; done
  echo "dump --raw"; echo "--json dump --raw"; echo "--lang de dump"; echo "--lang kt --json dump"; echo "--generic dump"
  while IFS=$'\t' read -r k n; do echo "show $k $n"; echo "--json show $n"; echo "--json show $k $n $S7"; done <"$work/items.txt"
  echo "show variable nosuchthing"; echo "show nosuchthing"; echo "show tdt_distnce_1"; echo "show frobnicate x"
  echo "show variable operating_mode --raw"; echo "--lang fr show select_distance_unit"
  echo "--generic show tdt_distance_1"; echo "--generic show variable pv_unit"
  for m in $(names menu); do echo "menu $m"; echo "--json menu $m"; echo "--generic menu $m"; echo "--lang de menu $m $S7"; done
  echo "menu"; echo "menu nosuch"; echo "--json --generic menu"
  for m in $(names menu | head -12); do echo "$D menu $m"; echo "--generic $D menu $m"; done
  for m in $(names method); do
    echo "run $m"; echo "--json run $m --trace"; echo "run $m --answer abort"
    echo "--json run $m --answer 1 --answer 2 --answer ok --answer 3 $S7"
    echo "run $m --set operating_mode=7 --answer 1.5 --answer ok --answer ok"
    echo "run $m --force --set operating_mode=2 --answer ok --answer 0 --answer abort"
    echo "--json run $m --respond 48=5 --answer ok --answer ok --answer abort"
    echo "$D run $m --answer abort"
  done
  echo "run nosuch"
  echo "trace --list"; echo "trace ComputeVarAttrs nosuch"; echo "trace Computevarattrs"; echo "trace nosuchop"
  echo "trace ComputeVarAttrs --every x"; echo "trace InitMenus --every"; echo "trace InitMenus x"
  for op in InitVariables InitCommands InitCollections InitMenus InitEditDisplays InitMethods InitRelations InitArrays GetCompilerAttrs; do
    echo "trace $op"; echo "--json trace $op"
  done
  for op in ComputeVarAttrs ComputeVarType ComputeVarValidity ComputeCmdAttrs ComputeMenuAttrs ComputeMethodAttrs \
            ComputeMethodValidity ExecuteMethodBody ComputeArrayAttrs ComputeCollectionAttrs ComputeRefreshSpecifier \
            ComputeUnitSpecifier; do
    echo "trace $op --every"; echo "--json trace $op --every --set-raw operating_mode=7"; echo "trace $op --every --raw"
  done
  echo "trace ComputeEditDisplayAttrs root_menu"; echo "trace ComputeWriteAsOneSpecifier root_menu"
  echo "watch --count 2 --interval 0.1"; echo "--json watch --count 2 --interval 0.1 tdt_distance_1 operating_mode"
  echo "watch --count 1 tag nosuch"; echo "--generic watch --count 2 --interval 0.1"; echo "$D watch --count 2 --interval 0.1"
  echo "read tdt_distance_1 operating_mode"; echo "$D --json read tag descriptor"
  echo "upload --output $F"; echo "set $F operating_mode=7 select_distance_unit=ft"; echo "download $F --dry-run"
  echo "$D download $F"; echo "$D --json download $F --no-backup"; echo "download $F"; echo "--json download $F"
  echo "download $F --respond 35=7"; echo "--json download $F --respond 44=5 --no-backup"
  echo "$D diff $F device:hartip://127.0.0.1:$port"; echo "download $work/files/none.json"
  echo "write tag=LT-7 descriptor=TANK"; echo "write operating_mode=99"
} | sed 's/ *$//' >"$work/commands.txt"

# One process per command, as a person runs them, in a fixed folder so that
# the module's path reads the same for both builds.
run() {
  rm -rf "$work/bin" "$work/files" && mkdir -p "$work/bin" "$work/files"
  cp "$1/kvx" "$1/KVXQLZ_H5D050301.so" "$1/libkvx_com.so" "$work/bin/"
  local K="$work/bin/kvx"
  export KVX_REGISTRY="$work/no-registry"
  "$K" serve --hartip "127.0.0.1:$port" >"$work/serve.log" 2>&1 &
  local serve=$!
  sleep 1
  while IFS= read -r line; do
    echo "### $line"
    rc=0
    # shellcheck disable=SC2086
    timeout 60 "$K" $line </dev/null 2>&1 || rc=$?
    echo "### exit $rc"
  done <"$work/commands.txt" | sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}/<time>/g;
                                        s/backup-[0-9]{8}-[0-9]{6}(-[0-9]+)?/backup-<time>/g'
  kill "$serve"
  wait "$serve" 2>/dev/null || true
}
run "$old" >"$work/old.out"
run "$new" >"$work/new.out"
count=$(wc -l <"$work/commands.txt")
if cmp -s "$work/old.out" "$work/new.out"; then
  echo "identical: $count commands, $(wc -c <"$work/old.out") bytes of output"
else
  echo "different output:"
  # KVX_COMPARE_KEEP=DIR keeps both outputs and the whole difference.
  if [ -n "${KVX_COMPARE_KEEP:-}" ]; then
    mkdir -p "$KVX_COMPARE_KEEP"
    cp "$work/old.out" "$work/new.out" "$KVX_COMPARE_KEEP/"
    diff "$work/old.out" "$work/new.out" >"$KVX_COMPARE_KEEP/diff.txt" || true
  fi
  diff "$work/old.out" "$work/new.out" | head -40 || true
  exit 1
fi
