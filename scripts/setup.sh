#!/usr/bin/env bash
# Installs the Debian packages the build and its tests need (zsh and fish
# for the completion tests), when any is missing, and the
# page's npm packages (web/, pinned by its package-lock.json) for kvx ui.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libssl-dev openssl libmimalloc-dev
          pkg-config libcpp-httplib-dev chromium zsh fish)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
# The plotting library the page embeds and the browser driver of its tests:
# installed again whenever the lock file is newer than what is installed.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi
