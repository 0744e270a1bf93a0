#!/usr/bin/env bash
# The whole flow as a new user meets it: the bundled local service stands in
# for Quarrix, and qrx exports a 300 m x 300 m area around a centre point,
# answers the price question with "y" and writes the STL files.
set -euo pipefail

build=${1:-build}
qrx="$build/program/qrx/qrx"
out="$build/demo"

. scripts/local-service.sh
start_local_service "$build" --done-after 2

export QUARRIX_API_TOKEN="$token" QUARRIX_BASE_URL="$base"
rm -rf "$out"
mkdir -p "$out"

echo "local service: $base"
echo "\$ qrx export --center 13.4,52.52 --size 300,300 --output $out    (answering y)"
echo y | "$qrx" export --center 13.4,52.52 --size 300,300 --output "$out"

echo
echo "files written:"
find "$out" -type f -exec ls -l {} +
job=$(basename "$(find "$out" -mindepth 1 -maxdepth 1 -type d | head -n 1)")
echo
echo "\$ qrx info $job"
"$qrx" info "$job"
