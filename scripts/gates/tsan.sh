#!/usr/bin/env bash
# Gate: the whole suite under ThreadSanitizer (gcc; any report fails the
# gate). Build dir: build-tsan.
source "$(dirname "$0")/lib.sh"
gate_sanitized_suite build-tsan thread
