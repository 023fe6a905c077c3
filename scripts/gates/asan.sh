#!/usr/bin/env bash
# Gate: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
# (gcc; the first report stops the process and fails the gate). Build dir: build-asan.
source "$(dirname "$0")/lib.sh"
gate_sanitized_suite build-asan address,undefined
