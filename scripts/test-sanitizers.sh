#!/usr/bin/env bash
# Builds and runs the test suites under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset asan
cmake --build --preset asan
# Two tests repeat, hundreds of times over, paths that other tests take once
# under the sanitizers too (fifty clients of two hundred commands each; a
# download stopped at each of its writes): they run in the plain suite, and
# here they took nearly a fifth of the tests' time (175 of 992 s).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -E '^(ServeUnderLoad\.FiftySessionsOfTwoHundredCommands|ParameterSetDownload\.StoppedAtEachWriteReportsExactlyWhatWasWritten)$'
