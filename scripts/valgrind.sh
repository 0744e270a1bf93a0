#!/usr/bin/env bash
echo "valgrind: not written yet" >&2
exit 0
