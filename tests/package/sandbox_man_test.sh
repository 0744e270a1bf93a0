#!/usr/bin/env bash
# The man page of quarrix-sandbox lists every fault key the service takes:
# the job faults of its table of setters and the keys of an API fault.
#
#   sandbox_man_test.sh SANDBOX_SOURCE_DIR MAN_PAGE
set -euo pipefail
source_dir=$1
page=$2
json=$source_dir/service_json.cpp
job_keys=$(sed -n 's/^ *{"\([a-z_]*\)",.*/\1/p' "$json")
api_keys=$(sed -n 's/.*key == "\([a-z_]*\)".*/\1/p' "$json")
[[ $(wc -w <<<"$job_keys") -gt 20 && $(wc -w <<<"$api_keys") -gt 5 ]] ||
  { echo "FAIL: found too few fault keys in $json"; exit 1; }
failed=0
for key in $job_keys $api_keys; do
  # As a bold word of its own: .B key, .BI key ..., .BR key ", " ...
  if ! grep -qE "^\.B[IR]? (.*\" )?${key}( |$)" "$page"; then
    echo "FAIL: the man page does not list the fault key $key"
    failed=1
  fi
done
echo "$(wc -w <<<"$job_keys $api_keys") fault keys"
exit $failed
