#!/bin/sh
# smoke.sh FUZZER SEEDS WORKDIR SECONDS: a short campaign from the committed seeds.
# New inputs go to WORKDIR, never into the committed corpus.
set -e
fuzzer=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work" "$seeds"
