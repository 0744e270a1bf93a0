#!/usr/bin/env bash
echo "package: not written yet" >&2
exit 0
