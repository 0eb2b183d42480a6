#!/usr/bin/env bash
# Runs browser_chromium.cjs against the server program in headless Chromium. Usage:
#   browser.sh <program> [arguments after the port...]
# Needs only Node.js and Debian's chromium (scripts/install-deps installs both). Prints the reason
# and exits 77, which CTest reports as a skip, when either is missing or Chromium cannot start.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
skip() {
  echo "skipped: $1"
  exit 77
}
command -v node >/dev/null || skip "node is not installed"
chromium="${CHROMIUM:-chromium}"
command -v "$chromium" >/dev/null || skip "chromium is not installed (scripts/install-deps installs it)"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
if ! timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --dump-dom about:blank >/dev/null 2>"$profile/stderr"; then
  skip "chromium could not be started: $(tail -n 3 "$profile/stderr" | tr '\n' ' ')"
fi
export E2E_KIND=local
export E2E_PROGRAM="$1"
shift
export E2E_ARGS="$*"
export CHROMIUM="$chromium"
node --test --test-concurrency=1 "$here/browser_chromium.cjs"  # not exec: the trap removes the profile
