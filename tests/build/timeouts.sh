#!/usr/bin/env bash
# Every test of the build has a ctest TIMEOUT, so that one hang fails one
# test instead of stalling the whole run.
#   timeouts.sh BUILD_DIR
source "$(dirname "$0")/../lib.bash"
build=${1:?build directory}
listing=$(timeout -k 5 120 ctest --test-dir "$build" --show-only=json-v1)
python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
bare = [t["name"] for t in tests
        if not any(p["name"] == "TIMEOUT" and float(p["value"]) > 0 for p in t.get("properties", []))]
for name in bare:
    print("no TIMEOUT:", name)
print(len(tests) - len(bare), "tests with a TIMEOUT,", len(bare), "without")
sys.exit(1 if bare else 0)' <<< "$listing"
