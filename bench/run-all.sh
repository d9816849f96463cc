#!/usr/bin/env bash
# bench/run-all.sh [NAME_REGEX]
# Runs every benchmark program build/release/bench/*_bench (or those whose name matches
# NAME_REGEX) on the standard data sets, one after the other; each prints its figures beside the
# references it measures in the same run. Output also goes to $VSCM_BENCH_BUILD/bench-results/.
#
# Data sets: made with the shared make-dataset.sh when the shared benchmark folder is there
# (../shared/bench beside the repository), otherwise by this script in the same shape (a few
# 200-500 MiB binaries, about 150 assets of 1-10 MiB, 550 small binaries, 1,300 text sources in
# folders 4 deep; binaries incompressible). Made once and reused.
#
# Passed to every benchmark in the environment:
#   VSCM_BENCH_TREE     the 2 GiB mixed tree (profile "large")
#   VSCM_BENCH_SMOKE    a 50 MiB tree of the same mix (profile "smoke"), when in VSCM_BENCH_SETS
#                       (no benchmark reads it yet: point VSCM_BENCH_TREE at it for a short run)
#   VSCM_BENCH_MANY     100,000 files of 1-8 KiB (profile "many"), when in VSCM_BENCH_SETS
#   VSCM_BENCH_SHARED   the shared benchmark folder (tlspipe.py, dataset.py); unset without it,
#                       and then the benchmarks look for ../shared/bench beside the repository
#   VSCM_BENCH_TLSPIPE  the shared TLS pipe reference script; unset without it
#   VSCM_BENCH_SCRATCH  a folder for copies, made inside $VSCM_BENCH_SCRATCH when that is set,
#                       else inside the data folder; benchmarks clean up after themselves, and
#                       this script removes it at the end
# Read by this script:
#   VSCM_BENCH_SHARED   overrides where the shared folder is looked for ("none": make own data)
#   VSCM_BENCH_DATA     where the data sets are made (default: build/bench-data in the repository)
#   VSCM_BENCH_BUILD    the build whose bench/ is run (default: build/release)
#   VSCM_BENCH_SETS     data sets to make (default "large"; any of "large smoke many")
#   BENCHMARK_FILTER    passed on as is: Google Benchmark programs read it as --benchmark_filter
# Read by the benchmarks themselves when set:
#   VSCM_BENCH_ROUNDS   rounds of the benchmarks that pair ours with references round by round
#   VSCM_BENCH_PERF     a folder where the command-line benchmarks leave `perf record` profiles
#   VSCM_BENCH_MIB      without VSCM_BENCH_TREE: the size of the mixed tree made instead (512)
#   VSCM_BENCH_FILES    without VSCM_BENCH_MANY: the files of the status tree made instead
#   VSCM_BENCH_DEBUG    the request benchmark prints why a client's sign-in failed
# The Subversion references (svn import, checkout, status through a local svnserve) need
# Subversion: scripts/setup installs it.
set -u -o pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${VSCM_BENCH_BUILD:-$repo/build/release}
data=${VSCM_BENCH_DATA:-$repo/build/bench-data}
sets=${VSCM_BENCH_SETS:-large}
only=${1:-}

shared=${VSCM_BENCH_SHARED:-}
if [ "$shared" = none ]; then
  shared=
elif [ -z "$shared" ]; then
  for d in "$repo/../shared/bench" "$repo/../../shared/bench"; do
    if [ -x "$d/make-dataset.sh" ] || [ -f "$d/make-dataset.sh" ]; then
      shared=$(cd "$d" && pwd)
      break
    fi
  done
fi

# own_dataset DIR PROFILE: the same shape as the shared profiles, made here.
own_dataset() {
  local dir=$1 profile=$2
  if [ -f "$dir.done" ] && grep -qx "profile=$profile" "$dir.done"; then
    echo "dataset $profile: reusing $dir"
    return 0
  fi
  rm -rf "$dir" "$dir.done"
  python3 - "$dir" "$profile" <<'EOF' || { rm -rf "$dir"; return 1; }
import os, random, sys
root, profile = sys.argv[1], sys.argv[2]
KiB, MiB = 1 << 10, 1 << 20
rng = random.Random(f"vscm-bench:{profile}")
files = []  # (path, size, text)
if profile == "many":
    leaves = [f"m{a}/n{b}/o{c}/p{d}" for a in range(6) for b in range(6) for c in range(6)
              for d in range(5)]
    for i in range(100_000):
        files.append((f"{rng.choice(leaves)}/f{i:06d}" + (".txt" if i % 4 else ".dat"),
                      rng.randint(KiB, 8 * KiB), i % 4 != 0))
else:
    scale = {"large": 1, "smoke": 40}[profile]
    content = [f"content/pack{a:02d}/{k}/lod{c}" for a in range(8)
               for k in ("textures", "meshes", "audio", "anims") for c in range(3)]
    src = [f"src/mod{a:02d}/{s}/{c}" for a in range(10)
           for s in ("core", "io", "net", "ui", "render") for c in "abcde"]
    bins = [f"bin/{o}/{c}/{a}" for o in ("linux", "win64") for c in ("release", "debug")
            for a in ("x64", "arm64")]
    for i in range(3 if scale == 1 else 1):
        files.append((f"{rng.choice(bins)}/game{i:02d}.pak",
                      rng.randint(200, 500) * MiB // scale, False))
    for i in range(550 // scale):
        files.append((f"{rng.choice(content)}/thumb{i:05d}.bin",
                      rng.randint(16 * KiB, 512 * KiB), False))
    for i in range(1300 // scale):
        files.append((f"{rng.choice(src)}/file{i:05d}.cpp", rng.randint(512, 64 * KiB), True))
    rest = 2048 * MiB // scale - sum(f[1] for f in files)
    i = 0
    while rest > 0:
        size = min(rest, rng.randint(MiB, 10 * MiB))
        files.append((f"{rng.choice(content)}/asset{i:05d}.tex", size, False))
        rest -= size
        i += 1
words = ["int", "return", "const", "auto", "for", "if", "std::vector", "value", "count", "name"]
for path, size, text in files:
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        if text:
            out = bytearray()
            while len(out) < size:
                out += (" ".join(rng.choice(words) for _ in range(8)) + ";\n").encode()
            f.write(out[:size])
        else:
            left = size
            while left > 0:
                n = min(left, 8 * MiB)
                f.write(os.urandom(n))  # incompressible
                left -= n
with open(root + ".done", "w") as f:
    f.write(f"profile={profile}\nfiles={len(files)}\nbytes={sum(x[1] for x in files)}\n")
EOF
  echo "dataset $profile: made $dir"
}

mkdir -p "$data"
for profile in $sets; do
  dir="$data/$profile"
  if [ -n "$shared" ]; then
    bash "$shared/make-dataset.sh" "$dir" "$profile" || exit 1
  else
    own_dataset "$dir" "$profile" || exit 1
  fi
  case $profile in
    large) export VSCM_BENCH_TREE=$dir ;;
    smoke) export VSCM_BENCH_SMOKE=$dir ;;
    many) export VSCM_BENCH_MANY=$dir ;;
  esac
done
if [ -n "$shared" ]; then
  export VSCM_BENCH_SHARED=$shared
  [ -f "$shared/tlspipe.py" ] && export VSCM_BENCH_TLSPIPE=$shared/tlspipe.py
fi
scratch_base=${VSCM_BENCH_SCRATCH:-$data}
mkdir -p "$scratch_base"
scratch=$(mktemp -d "$scratch_base/scratch-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VSCM_BENCH_SCRATCH=$scratch

results=$build/bench-results
mkdir -p "$results"
status=0
found=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  if [ -n "$only" ] && ! [[ $name =~ $only ]]; then continue; fi
  found=1
  echo "=== $name ($(date -u +%H:%M:%S) UTC, load $(cut -d' ' -f1-3 /proc/loadavg))"
  if ! "$b" 2>&1 | tee "$results/$name.txt"; then
    echo "=== $name FAILED" >&2
    status=1
  fi
done
if [ $found = 0 ]; then
  echo "run-all.sh: no benchmark in $build/bench (configure with -DVSCM_BENCH=ON and build)" >&2
  exit 2
fi
exit $status
