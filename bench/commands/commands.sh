#!/usr/bin/env bash
# HART commands each kvx operation sends to a served KLT 540, counted from the
# served instrument's own frame log (`kvx serve -v`: one "<-" line per
# request it received), against the least number the tool's command plan
# gives for the same work (its --json "least", or its "least possible" line).
#
#   bench/commands/commands.sh [KVX]      (default build/dev/kvx)
#
# The server listens on a free loopback port and is stopped at the end; its
# state lives in a temporary folder.
set -euo pipefail
KVX=$(realpath "${1:-build/dev/kvx}")
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$KVX" serve -v --hartip "127.0.0.1:$port" --state "$work/state.json" >"$work/serve.out" 2>"$work/frames.log" &
server=$!
for _ in $(seq 100); do grep -q "127.0.0.1:$port" "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
D=(--device "hartip://127.0.0.1:$port")

received() { grep -c '^<- ' "$work/frames.log" || true; }
# json_least FILE: the "least" of the last JSON object in the output, or the
# "least possible N" of an upload's count line.
least_of() {
  python3 - "$1" <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
m = re.search(r'least possible (\d+)', text)
if m:
    print(m.group(1)); sys.exit()
least = None
for line in text.splitlines():
    line = line.strip()
    if line.startswith('{') and line.endswith('}'):
        try:
            j = json.loads(line)
            least = j.get('least', least)
        except ValueError:
            pass
try:
    j = json.loads(text)
    least = j.get('least', least) if isinstance(j, dict) else least
except ValueError:
    pass
print('' if least is None else least)
PY
}

printf '%-58s %6s %6s %6s %5s\n' "operation" "sent" "least" "ratio" "exit"
total_sent=0; total_least=0
plus=0; expect_fail=""
row() {  # row LABEL LEAST_OVERRIDE -- ARGS...
  local label=$1 fixed=$2; shift 3
  local before after rc=0 least sent ratio
  sleep 0.2; before=$(received)
  "$KVX" "${D[@]}" "$@" >"$work/out.txt" 2>&1 </dev/null || rc=$?
  sleep 0.3; after=$(received)
  sent=$((after - before))
  least=${fixed:-$(least_of "$work/out.txt")}
  # read reports the least reads alone; command 0 at connection comes first.
  [ "$plus" = 1 ] && [ -n "$least" ] && least=$((least + 1))
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ] && [ -z "$expect_fail" ]; then sed -n 1,3p "$work/out.txt" >&2; fi
  if [ -n "$least" ] && [ "$least" -gt 0 ]; then
    ratio=$(python3 -c "print(f'{$sent/$least:.2f}')")
  else ratio="-"; least=${least:-"-"}; fi
  printf '%-58s %6s %6s %6s %5s\n' "$label" "$sent" "$least" "$ratio" "$rc"
  last_least=$least
}

row "identify" 1 -- identify
plus=1 row "read tag" "" -- --json read tag
row "show variable tag" "$last_least" -- show variable tag
row "write tag=LT-9" "" -- --json write tag=LT-9
row "write select_distance_unit=ft (refresh relations)" "" -- --json write select_distance_unit=ft
row "write empty_calibration_1=5 (validity on operating_mode)" "" -- --json write empty_calibration_1=5
row "write tagg=1 (a typo: refused)" 1 -- --json write tagg=1
row "write polling_address=99 (out of range: refused)" 1 -- --json write polling_address=99
for m in $("$KVX" items method | awk -F'\t' '{print $2}'); do
  row "run $m (scripted answers)" "" -- --json run "$m" --answer 1 --answer 2 --answer ok --answer 3
done
row "menu (root_menu)" "" -- --json menu
row "upload" "" -- upload -o "$work/set.json"
row "download of the unchanged set" "" -- --json download "$work/set.json" --no-backup
python3 - "$work/set.json" <<'PY'
import json, sys
p = sys.argv[1]
d = json.load(open(p))
def retag(node):
    if isinstance(node, dict):
        if node.get('name') == 'tag' and 'value' in node:
            node['value'] = 'LT-77'
        for v in node.values(): retag(v)
    elif isinstance(node, list):
        for v in node: retag(v)
retag(d)
json.dump(d, open(p, 'w'), indent=1)
PY
row "download with one changed value (tag)" "" -- --json download "$work/set.json" --no-backup
