#!/usr/bin/env bash
# Sets up, builds, and runs `kvx info` on the embedded reference host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev
cmake --build --preset dev --target kvx KVXQLZ_H5D050301
./build/dev/kvx info "$@"
