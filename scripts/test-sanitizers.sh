#!/usr/bin/env bash
# Builds (with clang) and runs the test suites under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The sanitizer build is compiled with clang, which builds these sources in
# about a third of the processor time g++ takes at this level (the same
# sanitizers); its runtime from Debian when missing.
for p in clang libclang-rt-14-dev; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y clang libclang-rt-14-dev
    break
  fi
done
cmake --preset asan
cmake --build --preset asan
# Two tests repeat, hundreds of times over, paths that other tests take once
# under the sanitizers too (fifty clients of two hundred commands each; a
# download stopped at each of its writes): they run in the plain suite, and
# here they took nearly a fifth of the tests' time (175 of 992 s).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -E '^(ServeUnderLoad\.FiftySessionsOfTwoHundredCommands|ParameterSetDownload\.StoppedAtEachWriteReportsExactlyWhatWasWritten)$'
