#!/usr/bin/env bash
echo "test-sanitized: not written yet" >&2
exit 0
