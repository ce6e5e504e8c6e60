# What the benchmark scripts share; sourced by bench/run.sh and
# bench/validation.sh, not run on its own.

# bench_options DEFAULT_BUILD ARGS...: the command line of the sourcing
# script, into build (DEFAULT_BUILD under the checkout unless --build names
# another), repeat (--repeat N, 1 by default) and only (the programs
# named). -h or --help prints the script's header comment and exits.
bench_options() {
  local name
  name=bench/$(basename "$0")
  build=$root/$1
  shift
  repeat=1
  only=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --build) build=$(realpath -m "$2"); shift 2 ;;
      --repeat) repeat=$2; shift 2 ;;
      -h|--help) sed -n '2,/^[^#]/p' "$0" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
      -*) echo "$name: unknown option $1" >&2; exit 2 ;;
      *) only+=("$1"); shift ;;
    esac
  done
  case "$repeat" in ''|*[!0-9]*|0) echo "$name: --repeat needs a count of 1 or more" >&2; exit 2 ;; esac
}

# best_of BASE COMMAND...: runs the command $repeat times through
# $measure; prints "wall_seconds user_seconds peak_kib status" of the run
# of least CPU time and leaves that run's output in BASE.out / BASE.err;
# but where a try ended with another status than 0, the first such try's,
# so that a failure now and then is not hidden by a quicker try that
# passed.
best_of() {
  local base=$1; shift
  local best="" failed="" line
  for ((i = 0; i < repeat; i++)); do
    line=$("$measure" "$base.try.out" "$base.try.err" "$@")
    if [ -z "$failed" ] && [ "$(echo "$line" | cut -d' ' -f4)" != 0 ]; then
      failed=$line
      mv "$base.try.out" "$base.out"
      mv "$base.try.err" "$base.err"
    elif [ -z "$failed" ] && { [ -z "$best" ] || awk -v a="$(echo "$line" | cut -d' ' -f2)" \
        -v b="$(echo "$best" | cut -d' ' -f2)" 'BEGIN { exit !(a < b) }'; }; then
      best=$line
      mv "$base.try.out" "$base.out"
      mv "$base.try.err" "$base.err"
    fi
  done
  echo "${failed:-$best}"
}
