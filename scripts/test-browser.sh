#!/usr/bin/env bash
# kvx ui in a real browser: Debian's chromium, headless, driven by
# playwright-core (web/node_modules, from web/package-lock.json), against
# kvx ui and kvx serve on loopback. Builds only the tool it needs. The
# screenshots of each view go to build/browser/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
[ -f build/dev/build.ninja ] || cmake --preset dev
cmake --build build/dev --target kvx
cd web
node --test tests/
