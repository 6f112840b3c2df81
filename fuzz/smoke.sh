#!/bin/sh
# smoke.sh FUZZER SEEDS WORKDIR SECONDS: a short campaign from the committed seeds.
# New inputs go to WORKDIR, never into the committed corpus.
# The RSS limit sits above the 1 GiB a load may allocate, with room for the sanitizers'
# own memory, so a loader that goes past its limit fails the run.
set -e
fuzzer=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work" "$seeds"
