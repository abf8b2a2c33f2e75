# shellcheck shell=bash
# shellcheck disable=SC2154  # work, BUILD, CACHE, KEBO and the helpers come from bench/run
# kebo-prep's benchmark, sourced by bench/run for `bench/run prep`, `bench/run prep-small` and
# `bench/run prep-many` (at the end).
#
# The exports come from tools/kebo_export_gen, written once into $KEBO_BENCH_CACHE/prep-SET
# and reused while the generator options recorded beside them (params) are the same:
#
#   small-tagged      10 000 citing records, tagged, files of 500 records, UTF-8 with BOM
#   small-tab         the same world, tab-delimited UTF-8
#   small-tab-utf16   the same, tab-delimited UTF-16 little-endian
#   small-openalex    its citing works and ten times as many that cite none of it, 16 gzip
#                     JSON Lines files
#   small-scopus      the same world as Scopus CSV exports, files of 500 records, newer and
#                     older exports in turn (the two reference styles)
#   medium-*          the same with 100 000 citing records (tagged, tab, scopus, openalex)
#
# Each export's oracle.txt gives the kebo-prep command for it (tagged and tab-delimited: the
# focal paper by its record key, its record among the inputs; OpenAlex: --focal-file, as a
# snapshot is read) and what must come of it.
#
# Per repetition, after one read of the files to warm the page cache: `sync`, the floor
# (`wc -l` of the export files; for OpenAlex one `zcat` of them to /dev/null, free and on
# processor 0 alone with `taskset -c 0`), `sync`, then kebo-prep with -q into a new, empty
# directory (for OpenAlex also on processor 0 alone). Wall time from the shell's microsecond
# clock, peak memory (maximum resident set) from /usr/bin/time. The median of the repetitions
# is shown. After the last repetition kebo runs in scripted mode (label "bench") on the tables
# kebo-prep wrote; its kebo.dbf, the record counts of cr.dbf, fp_core.dbf and fp_cr.dbf and
# the rows of papers.csv are compared with the oracle. KEBO_PREP names another kebo-prep
# binary to time; KEBO_PREP_SETS the sets to run (for example "medium-tagged medium-tab");
# KEBO_PREP_ARGS options added to each kebo-prep command (for example "--window 100
# --same-year", a citation window that keeps every generated citing record, so that the oracle
# still holds and the window's cost shows). A
# kebo-prep that fails on a set is reported and the other sets still run; bench/run then exits
# with 1, as it does when a chain differs from its oracle. MB are 10^6 bytes.

PREP_BIN=${KEBO_PREP:-$BUILD/kebo-prep}
PREP_GEN=$BUILD/kebo_export_gen

prep_sets() { # mode -> the sets it runs (KEBO_PREP_SETS, when set, names them instead)
  if [[ -n ${KEBO_PREP_SETS:-} ]]; then
    echo "$KEBO_PREP_SETS"
    return
  fi
  case $1 in
    small) echo small-tagged small-tab small-tab-utf16 small-scopus small-openalex ;;
    *) echo small-tagged small-tab small-tab-utf16 small-scopus small-openalex medium-tagged \
      medium-tab medium-scopus medium-openalex ;;
  esac
}

prep_papers() { case ${1%%-*} in small) echo 10000 ;; medium) echo 100000 ;; esac; }

prep_params() { # set -> generator options
  local papers kind=${1#*-}
  papers=$(prep_papers "$1")
  case $kind in
    tagged) echo "--kind tagged --papers $papers --bom --seed 1" ;;
    tab) echo "--kind tab --papers $papers --seed 1" ;;
    tab-utf16) echo "--kind tab-utf16 --papers $papers --seed 1" ;;
    scopus) echo "--kind scopus --papers $papers --seed 1" ;;
    openalex) echo "--kind openalex --papers $papers --irrelevant 10 --files 16 --seed 1" ;;
  esac
}

prep_need_bytes() { # set -> what its export takes on disk, generously
  local papers kind=${1#*-}
  papers=$(prep_papers "$1")
  case $kind in
    openalex) echo $((papers * 11 * 2000)) ;;
    tab-utf16) echo $((papers * 20000)) ;;
    *) echo $((papers * 10000)) ;;
  esac
}

prep_dataset() { # set -> its directory, written when missing or made with other options
  local set=$1 dir=$CACHE/prep-$1 params
  params=$(prep_params "$set")
  if [[ -f $dir/params && $(<"$dir/params") == "$params" && -f $dir/oracle.txt ]]; then
    echo "$dir"
    return
  fi
  need_kib "$(prep_need_bytes "$set")"
  rm -rf "$dir" "$dir.tmp"
  echo "writing the $set export ($params)" >&2
  # shellcheck disable=SC2086
  nice "$PREP_GEN" $params "$dir.tmp" >"$work/gen.out" || die "kebo_export_gen failed"
  cat "$work/gen.out" >&2
  echo "$params" >"$dir.tmp/params"
  mv "$dir.tmp" "$dir"
  echo "$dir"
}

prep_oracle() { # dir name -> the oracle's value
  awk -v k="$2" '$1 == k { sub(/^[^ ]+ /, ""); print; exit }' "$1/oracle.txt"
}

# Runs a command in a directory under /usr/bin/time: sets T_WALL (s), T_PEAK (KiB), T_RC.
prep_timed() {
  local dir=$1 t0 t1
  shift
  sync
  T_RC=0
  t0=$(now)
  (cd "$dir" && /usr/bin/time -f '%e %M' -o "$work/prep.time" "$@" >"$work/prep.out" \
    2>"$work/prep.err") || T_RC=$?
  t1=$(now)
  T_WALL=$(elapsed "$t0" "$t1")
  T_PEAK=$(tail -n 1 "$work/prep.time" | awk '{ print $2 }')
}

prep_records() { od -An -t u4 -j 4 -N 4 "$1" | tr -d ' '; } # a table's record count

# kebo.dbf's one row: "NB NF NR0 NB5 DI DI_ DI5", numbers as stored, blanks trimmed.
prep_kebo_row() {
  local header
  header=$(od -An -t u2 -j 8 -N 2 "$1" | tr -d ' ')
  dd if="$1" bs=1 skip=$((header + 1)) count=170 2>/dev/null | awk '{
    n = split("1 11 21 31 141 151 161", at, " ")
    out = ""
    for (i = 1; i <= n; ++i) { v = substr($0, at[i], 10); gsub(/ /, "", v); out = out (i > 1 ? " " : "") v }
    print out }'
}

prep_mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
prep_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
prep_verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l) ? "met" : "NOT met" }'; }

prep_bench() {
  local mode=$1 reps_given=$2 have_prep=1
  [[ -x $PREP_BIN ]] || have_prep=0
  local timing=() chain=() goals=() set
  prep_failures=()
  declare -A ratio=() peak=() zcat_all=() prep_all=() zcat_one=() prep_one=()

  for set in $(prep_sets "$mode"); do
    local dir kind n files=() command args=() bytes=0 f i
    dir=$(prep_dataset "$set")
    kind=$(prep_oracle "$dir" kind)
    n=${reps_given:-3}
    [[ $kind == openalex && -z $reps_given ]] && n=1
    read -ra files <<<"$(prep_oracle "$dir" files)"
    for f in "${files[@]}"; do bytes=$((bytes + $(stat -c %s "$dir/$f"))); done
    command=$(prep_oracle "$dir" command)
    # The command's words, its globs expanded in the export's directory.
    # shellcheck disable=SC2086
    read -ra args <<<"$(cd "$dir" && echo ${command#kebo-prep })"
    read -ra extra <<<"${KEBO_PREP_ARGS:-}"
    args+=("${extra[@]}")
    cat "${files[@]/#/$dir/}" >/dev/null # warm the page cache

    local floors=() floors_one=() runs=() runs_one=() peaks=() out=$work/prep-tables failed=""
    for ((i = 1; i <= n; ++i)); do
      if [[ $kind == openalex ]]; then
        prep_timed "$dir" "${pin[@]}" zcat "${files[@]}"
        ((T_RC == 0)) || die "$set: zcat failed"
        floors+=("$T_WALL")
        prep_timed "$dir" taskset -c 0 zcat "${files[@]}"
        floors_one+=("$T_WALL")
      else
        prep_timed "$dir" "${pin[@]}" wc -l "${files[@]}"
        ((T_RC == 0)) || die "$set: wc failed"
        floors+=("$T_WALL")
      fi
      ((have_prep)) || continue
      need_kib $((bytes + 1024 * 1024 * 1024))
      if [[ $kind == openalex ]]; then
        rm -rf "$out.one" && mkdir "$out.one"
        prep_timed "$dir" taskset -c 0 "$PREP_BIN" "${args[@]}" --out "$out.one" -q
        if ((T_RC != 0)); then
          failed="exit code $T_RC on processor 0: $(grep -v warning "$work/prep.err" | head -n 1)"
          break
        fi
        runs_one+=("$T_WALL")
        peaks+=("$T_PEAK")
        ((i == n)) || rm -rf "$out.one"
      fi
      rm -rf "$out" && mkdir "$out"
      prep_timed "$dir" "${pin[@]}" "$PREP_BIN" "${args[@]}" --out "$out" -q
      if ((T_RC != 0)); then
        failed="exit code $T_RC: $(grep -v warning "$work/prep.err" | head -n 1)"
        break
      fi
      runs+=("$T_WALL")
      peaks+=("$T_PEAK")
      ((i == n)) || rm -rf "$out"
    done

    local floor run peak_mb r label
    floor=$(median "${floors[@]}")
    label=$([[ $kind == openalex ]] && echo "zcat" || echo "wc -l")
    if [[ -n $failed ]]; then
      # A run that fails is reported and the other sets still run; bench/run then fails.
      timing+=("$(printf '%-17s %5s %9s  %-12s %8s   kebo-prep failed' "$set" "${#files[@]}" \
        "$(prep_mb "$bytes")" "$label" "$floor")")
      chain+=("$(printf '%-17s kebo-prep failed, %s' "$set" "$failed")")
      prep_failures+=("$set")
      rm -rf "$out" "$out.one"
      continue
    fi
    if ((have_prep)); then
      run=$(median "${runs[@]}")
      peak_mb=$(awk -v k="$(maximum "${peaks[@]}")" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')
      r=$(prep_ratio "$run" "$floor")
    else
      run="-" peak_mb="-" r="-"
    fi
    timing+=("$(printf '%-17s %5s %9s  %-12s %8s %8s %6s %8s' "$set" "${#files[@]}" \
      "$(prep_mb "$bytes")" "$label" "$floor" "$run" "$r" "$peak_mb")")
    ratio[$set]=$r
    peak[$set]=$peak_mb
    if [[ $kind == openalex ]]; then
      local floor_one run_one="-" r_one="-"
      floor_one=$(median "${floors_one[@]}")
      if ((have_prep)); then
        run_one=$(median "${runs_one[@]}")
        r_one=$(prep_ratio "$run_one" "$floor_one")
      fi
      timing+=("$(printf '%-17s %5s %9s  %-12s %8s %8s %6s %8s' "$set" "${#files[@]}" \
        "$(prep_mb "$bytes")" "zcat, cpu 0" "$floor_one" "$run_one" "$r_one" "")")
      zcat_all[$set]=$floor prep_all[$set]=$run zcat_one[$set]=$floor_one prep_one[$set]=$run_one
    fi
    echo "  $set: floor $(IFS=' '; echo "${floors[*]}") s$( ((have_prep)) &&
      echo ", kebo-prep $(IFS=' '; echo "${runs[*]}") s")" >&2
    ((have_prep)) || continue

    # The tables of the run on processor 0 alone are the same, byte for byte (but the date in
    # the header): compared before kebo runs, which lower-cases the two lists in place.
    local row got=() want=() names=(NB NF NR0 NB5 DI DI_ DI5) bad=() k papers
    if [[ $kind == openalex ]]; then
      for k in cr fp_core fp_cr; do
        cmp -s -i 4 "$out/$k.dbf" "$out.one/$k.dbf" || bad+=("$k.dbf differs on one processor")
      done
    fi
    # The chain: kebo on the tables, and everything against the oracle.
    (cd "$out" && printf 'bench\r' | "$KEBO" >"$work/kebo.out" 2>"$work/kebo.err") ||
      { cat "$work/kebo.err" >&2; die "$set: kebo failed on kebo-prep's tables"; }
    row=$(prep_kebo_row "$out/kebo.dbf")
    read -ra got <<<"$row"
    for k in "${!names[@]}"; do
      want[k]=$(prep_oracle "$dir" "${names[k]}")
      [[ ${got[k]:-} == "${want[k]}" ]] || bad+=("${names[k]} ${got[k]:-?} (oracle ${want[k]})")
    done
    local counts=() count_names=(cr_rows fp_core fp_cr) tables=(cr fp_core fp_cr)
    for k in 0 1 2; do
      counts[k]=$(prep_records "$out/${tables[k]}.dbf")
      [[ ${counts[k]} == "$(prep_oracle "$dir" "${count_names[k]}")" ]] ||
        bad+=("${tables[k]}.dbf ${counts[k]} records (oracle $(prep_oracle "$dir" "${count_names[k]}"))")
    done
    papers=$(awk 'NR == 1 && /^"?NR"?,/ { next } { n++ } END { print n + 0 }' "$out/papers.csv" 2>/dev/null || echo "-")
    [[ $papers == "$(prep_oracle "$dir" kept)" ]] ||
      bad+=("papers.csv $papers rows (oracle kept $(prep_oracle "$dir" kept))")
    chain+=("$(printf '%-17s %7s %11s %7s %6s %6s %6s %6s %5s %10s %9s %10s  %s' "$set" "$papers" \
      "${counts[0]}" "${counts[1]}" "${counts[2]}" "${got[0]:-?}" "${got[1]:-?}" "${got[2]:-?}" \
      "${got[3]:-?}" "${got[4]:-?}" "${got[5]:-?}" "${got[6]:-?}" \
      "$( ((${#bad[@]} == 0)) && echo agrees || echo DIFFERS)")")
    for k in "${bad[@]}"; do chain+=("    $k"); done
    rm -rf "$out" "$out.one"
  done

  echo
  echo "kebo-prep on generated exports: warm page cache, fresh output directory; median of" \
    "${reps_given:-3} repetitions (OpenAlex ${reps_given:-1})"
  printf '%-17s %5s %9s  %-12s %8s %8s %6s %8s\n' set files "input MB" floor "floor s" "prep s" \
    ratio "peak MB"
  printf '%s\n' "${timing[@]}"
  if ((!have_prep)); then
    echo
    echo "kebo-prep is not built ($PREP_BIN: no src/prep/main.cpp on this branch): floors only"
    return
  fi
  echo
  echo "the chain export -> kebo-prep -> kebo, against the generator's oracle"
  printf '%-17s %7s %11s %7s %6s %6s %6s %6s %5s %10s %9s %10s  %s\n' set kept "cr.dbf rows" \
    fp_core fp_cr NB NF NR0 NB5 DI "DI*" DI5 oracle
  printf '%s\n' "${chain[@]}"

  if [[ -n ${ratio[medium-tagged]:-} ]]; then
    goals+=("medium tagged     kebo-prep <= 3 x wc -l: ${ratio[medium-tagged]} x, $(prep_verdict "${ratio[medium-tagged]}" 3)")
    goals+=("medium tagged     peak memory <= 200 MB: ${peak[medium-tagged]} MB, $(prep_verdict "${peak[medium-tagged]}" 200)")
  fi
  if [[ -n ${ratio[medium-scopus]:-} ]]; then
    goals+=("medium scopus     kebo-prep <= 3 x wc -l: ${ratio[medium-scopus]} x, $(prep_verdict "${ratio[medium-scopus]}" 3)")
    goals+=("medium scopus     peak memory <= 200 MB: ${peak[medium-scopus]} MB, $(prep_verdict "${peak[medium-scopus]}" 200)")
  fi
  if [[ -n ${zcat_all[medium-openalex]:-} ]]; then
    local q one
    q=$(prep_ratio "${prep_all[medium-openalex]}" "${zcat_all[medium-openalex]}")
    one=$(prep_ratio "${prep_one[medium-openalex]}" "${zcat_one[medium-openalex]}")
    goals+=("medium openalex   kebo-prep <= 1/4 of zcat, all processors: $q x zcat, $(prep_verdict "$q" 0.25)")
    goals+=("medium openalex   kebo-prep <= zcat, processor 0 alone: $one x zcat, $(prep_verdict "$one" 1)")
    goals+=("medium openalex   peak memory <= 300 MB: ${peak[medium-openalex]} MB, $(prep_verdict "${peak[medium-openalex]}" 300)")
  fi
  if ((${#goals[@]})); then
    echo
    echo "goals:"
    printf '  %s\n' "${goals[@]}"
  fi
  if ((${#prep_failures[@]})); then die "kebo-prep failed on: ${prep_failures[*]}"; fi
  if printf '%s\n' "${chain[@]}" | grep -q 'DIFFERS$'; then die "the chain differs from the oracle"; fi
}

# ---- prep-many: many focal papers from one read ------------------------------------------------
#
# On the medium tagged export: the oracle's single focal paper alone, then a list of 100 (that
# one and 99 other records' keys), median of the repetitions each, and the ratio with its goal
# (<= 2). The 99 are the records whose references are cited least often in the export (each
# reference's exact text counted over all records, a record scored by the sum over its
# references; ties by key), so that, as for the focal papers of a study, each has a world of
# its own: a record drawn from inside the oracle's world lists that world's references too, and
# its tables then hold half the export (100 of them write some 40 GB, all of it output). The
# list is made once and kept beside the export's cache. The oracle's directory of the list run
# must equal the single run's tables byte for byte (header dates aside).
prep_many_bench() {
  local reps=${1:-3} set=medium-tagged dir files=() bytes=0 f i focal
  dir=$(prep_dataset "$set")
  [[ -x $PREP_BIN ]] || die "kebo-prep is not built"
  read -ra files <<<"$(prep_oracle "$dir" files)"
  for f in "${files[@]}"; do bytes=$((bytes + $(stat -c %s "$dir/$f"))); done
  focal=$(prep_oracle "$dir" focal)
  local list=$CACHE/prep-$set-many.txt
  if [[ ! -f $list || $list -ot $dir/params ]]; then
    echo "choosing the 99 other focal papers of $set" >&2
    {
      echo "$focal"
      (cd "$dir" && cat "${files[@]}") | tr -d '\r' | awk '
        /^UT / { ut = substr($0, 4); next }
        /^CR / { incr = 1; refs[++n] = tolower(substr($0, 4)); next }
        /^   / { if (incr) refs[++n] = tolower(substr($0, 4)); next }
        /^ER/ {
          if (ut != "") for (i = 1; i <= n; i++) { c[refs[i]]++; of[ut] = of[ut] SUBSEP refs[i] }
          ut = ""; n = 0; incr = 0; next
        }
        { incr = 0 }
        END {
          for (u in of) { s = 0; k = split(of[u], a, SUBSEP); for (i = 2; i <= k; i++) s += c[a[i]]; print s, u }
        }' | sort -k1,1n -k2,2 | awk -v f="$focal" '$2 != f && n < 99 { print $2; ++n }'
    } >"$list.tmp"
    mv "$list.tmp" "$list"
  fi
  cat "${files[@]/#/$dir/}" >/dev/null # warm the page cache
  need_kib $((4 * 1024 * 1024))
  local one=() many=() peaks_one=() peaks_many=() out=$work/prep-many
  for ((i = 1; i <= reps; ++i)); do
    rm -rf "$out" && mkdir -p "$out/one"
    prep_timed "$dir" "$PREP_BIN" -q --focal "$focal" --out "$out/one" "${files[@]}"
    ((T_RC == 0)) || die "kebo-prep --focal failed: $(grep -v warning "$work/prep.err" | head -n 1)"
    one+=("$T_WALL") peaks_one+=("$T_PEAK")
    prep_timed "$dir" "$PREP_BIN" -q --focal-list "$list" --out "$out/many" "${files[@]}"
    ((T_RC == 0)) || die "kebo-prep --focal-list failed (exit $T_RC): $(grep -v warning "$work/prep.err" | grep -v $'\t' | head -n 1)"
    many+=("$T_WALL") peaks_many+=("$T_PEAK")
  done
  local made name differs=0 t
  made=$(grep -c $'\tkept ' "$work/prep.err" || true)
  name=${focal//[^A-Za-z0-9.-]/_}
  for t in cr.dbf fp_core.dbf fp_cr.dbf papers.csv; do
    cmp -s -i 4 "$out/one/$t" "$out/many/$name/$t" || { echo "  $t differs from the single run" >&2; differs=1; }
  done
  local size t1 tn r
  size=$(du -sb "$out/many" | awk '{ print $1 }')
  rm -rf "$out"
  t1=$(median "${one[@]}")
  tn=$(median "${many[@]}")
  r=$(prep_ratio "$tn" "$t1")
  echo
  echo "kebo-prep, one focal paper and a list of 100, on $set ($(prep_mb "$bytes") MB input):" \
    "median of $reps"
  printf '%-28s %8s %9s %10s\n' run "wall s" "peak MB" "output MB"
  printf '%-28s %8s %9s %10s\n' "--focal $focal" "$t1" \
    "$(awk -v k="$(maximum "${peaks_one[@]}")" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')" "-"
  printf '%-28s %8s %9s %10s\n' "--focal-list (100, $made made)" "$tn" \
    "$(awk -v k="$(maximum "${peaks_many[@]}")" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')" \
    "$(prep_mb "$size")"
  echo
  echo "goals:"
  echo "  100 focal papers <= 2 x one: $r x, $(prep_verdict "$r" 2)"
  echo "  peak memory of 100 < 200 MB: $(awk -v k="$(maximum "${peaks_many[@]}")" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }') MB, $(prep_verdict "$(awk -v k="$(maximum "${peaks_many[@]}")" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')" 200)"
  ((made == 100)) || die "only $made of the 100 focal papers were made"
  ((differs == 0)) || die "the oracle's directory differs from its single run"
}
