#!/usr/bin/env bash
# Runs the cloud-service checks against real emulators and the platform's JavaScript signer and
# clients (npm packages pinned by package-lock.json), all on loopback ports. Exits 77 (skipped)
# when the packages cannot be installed. Usage: run.sh <test binary> <node work directory>
# Every pinned package admits Debian 12's Node.js 18 by its declared engines: package.json names
# the last such client-s3 and the two packages of its family that other packages' ranges would
# otherwise take at their newest (Node.js 20 and later only).
set -euo pipefail
binary="$1"
mkdir -p "$2"
node_dir="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -f "$node_dir/node_modules/s3rver/package.json" ] ||
   ! cmp -s "$here/package-lock.json" "$node_dir/package-lock.json"; then
  mkdir -p "$node_dir"
  cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
  if ! (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null 2>&1); then
    echo "npm packages could not be installed: skipping the cloud-service checks"
    exit 77
  fi
fi
work="$(mktemp -d)"
ports="$work/ports"
node "$here/emulators.cjs" "$node_dir/node_modules" "$work/s3" >"$ports" 2>"$work/emulators.log" &
emulators=$!
trap 'kill "$emulators" 2>/dev/null || true; wait "$emulators" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 600); do
  [ -s "$ports" ] && break
  if ! kill -0 "$emulators" 2>/dev/null; then cat "$work/emulators.log"; exit 1; fi
  sleep 0.1
done
s3_port="$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).s3)' "$ports")"
sqs_port="$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).sqs)' "$ports")"
# Test credentials for the emulators only; nothing real.
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_REGION=us-east-1
export AWS_ENDPOINT_URL_S3="http://127.0.0.1:$s3_port"
# The queue emulator knows its queues only by addresses on "localhost".
export AWS_ENDPOINT_URL_SQS="http://localhost:$sqs_port"
export AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_CONFIG_FILE=/dev/null
export ZB_NODE_MODULES="$node_dir/node_modules" ZB_PEER="$here/peer.cjs"
status=0
"$binary" --gtest_brief=1 "${@:3}" || status=$?
if [ "$status" -ne 0 ]; then tail -40 "$work/emulators.log"; fi
exit "$status"
