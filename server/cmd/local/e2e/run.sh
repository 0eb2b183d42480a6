#!/usr/bin/env bash
# Runs the end-to-end tests against a server program. Usage:
#   run.sh <node work directory> <kind> <program> [arguments after the port...]
# E2E_TESTS, when set, names the test files of this directory to run (separated by spaces);
# otherwise every *.test.cjs runs.
# kind is "testserver" (the test dispatcher; its queue can be slowed and it reports what it
# assembled at exit) or "local" (the server program). The clients come from npm, versions pinned
# by package-lock.json and installed with npm ci. For kind "local", E2E_STORECHECK names the
# storecheck tool (server/cmd/local/storecheck) that checks the stopped program's store.
set -euo pipefail
node_dir="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -f "$node_dir/node_modules/graphql-ws/package.json" ] ||
   ! cmp -s "$here/package-lock.json" "$node_dir/package-lock.json"; then
  mkdir -p "$node_dir"
  cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
export E2E_NODE_DIR="$node_dir"
export E2E_REPO="$(cd "$here/../../../.." && pwd)"
export E2E_KIND="$1"
shift
export E2E_PROGRAM="$1"
shift
export E2E_ARGS="$*"
tests=("$here"/*.test.cjs)
if [ -n "${E2E_TESTS:-}" ]; then
  tests=()
  for name in $E2E_TESTS; do tests+=("$here/$name"); done
fi
exec node --test --test-concurrency=1 "${tests[@]}"
