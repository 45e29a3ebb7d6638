#!/usr/bin/env bash
# The whole lottery on two machines sharing one GlusterFS volume, set up as
# the README's "Two machines, from the top" says, all on this machine: each
# "machine" is a network namespace (its own address on a private bridge that
# lives in a namespace of its own) with a mount namespace of its own, so
# that each runs its own glusterd with its own state directories, has its
# own installation of the programs at /mnt/vph, and mounts the volume from
# its own glusterd at /mnt/bbs, the same path on both.  The volume's three
# bricks are two on machine 1 and one on machine 2; the shared directories
# belong to the BBS's user (here "nobody", the same uid on both).
#
# Each round: buyers on both machines at once, one player on both at once,
# buyers killed on machine 1 and their next visit on machine 2, a mail pass;
# then VPHNPC and VPHDRAW on machine 1 while buyers and the stand-in's mail
# passes run on machine 2.  The books are checked after each half (every
# ticket charged once, the jackpot equal to its history, every winner paid
# and announced once, no journal left), and the figures printed.
#
#   scripts/cluster-test.sh [--default-volume | --volume-options-only |
#                            --mount-options-only] [--rounds N] [--probe-only]
#     --default-volume   the volume and mounts as Debian makes them (caches on):
#                        the same run, to show what goes wrong there
#     --volume-options-only, --mount-options-only   one half of the set-up
#     --probe-only       the primitives only, no lottery
#
# Needs root, /dev/fuse and `ip netns`; installs glusterfs-server,
# glusterfs-client and python3 when missing.  Everything it made (namespaces,
# daemons, mounts, files) is removed on any exit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
volume_kind=tuned
rounds=2
probe_only=0
while (($#)); do
  case $1 in
    --default-volume) volume_kind=default ;;
    --volume-options-only) volume_kind=volume-options-only ;;
    --mount-options-only) volume_kind=mount-options-only ;;
    --rounds) rounds=${2:?--rounds N}; shift ;;
    --probe-only) probe_only=1 ;;
    *) echo "usage: cluster-test.sh [--default-volume | --volume-options-only |" \
            "--mount-options-only] [--rounds N] [--probe-only]" >&2; exit 2 ;;
  esac
  shift
done

fail() { echo "cluster-test: $*" >&2; exit 1; }
[[ $(id -u) == 0 ]] || fail "needs root (network and mount namespaces, glusterd, FUSE mounts)"
[[ -c /dev/fuse ]] || fail "needs FUSE (/dev/fuse)"
ip netns list >/dev/null 2>&1 || fail "needs ip netns (iproute2)"
command -v nsenter >/dev/null && command -v unshare >/dev/null || fail "needs nsenter and unshare (util-linux)"

missing=()
command -v glusterd >/dev/null || missing+=(glusterfs-server)
command -v mount.glusterfs >/dev/null || missing+=(glusterfs-client)
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]})); then
  echo "== Installing ${missing[*]} (apt-get)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null ||
    fail "could not install ${missing[*]}"
fi

started=$(date +%s)
"$top/scripts/deps.sh"
# A build of the programs only, whose installations name the shared
# directories on the volume.
build=${VPH_CLUSTER_BUILD_DIR:-$top/build-cluster}
VPH_BUILD_DIR=$build "$top/scripts/build.sh" -DVPH_BUILD_TESTS=OFF \
  -DVPH_HOST_DIR=/mnt/bbs/host/ -DVPH_DATA_DIR=/mnt/bbs/data/

root=$(mktemp -d /tmp/vph-cluster-XXXXXX)
tag=vph$$
bridge_ns=$tag-br
net=10.217.17
machines=(m1 m2)
bbs_user=nobody
daemons=()

# signal_pid SIGNAL PID: the one way this script signals a process; it
# refuses anything but a pid above 0 (kill -9 -1 as root ends every process
# on the machine).
signal_pid() {
  [[ $2 =~ ^[0-9]+$ ]] && (($2 > 0)) || { echo "cluster-test: not signalling pid '$2'" >&2; return 1; }
  kill "-$1" "$2" 2>/dev/null
}

teardown() {
  local status=$?
  trap - EXIT INT TERM
  set +e
  for m in m1 m2; do
    [[ -e $root/ns/$m ]] && on "$m" umount -l /mnt/bbs 2>/dev/null
  done
  # Every process left in a machine's namespace was started by this run
  # (glusterd, its bricks and self-heal daemon, the FUSE clients).
  for m in "${machines[@]}"; do
    for pid in $(ip netns pids "$tag-$m" 2>/dev/null); do signal_pid TERM "$pid"; done
  done
  for _ in $(seq 50); do
    local left=0
    for m in "${machines[@]}"; do [[ -n $(ip netns pids "$tag-$m" 2>/dev/null) ]] && left=1; done
    ((left)) || break
    sleep 0.1
  done
  for m in "${machines[@]}"; do
    for pid in $(ip netns pids "$tag-$m" 2>/dev/null); do signal_pid KILL "$pid"; done
  done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null; done
  for m in "${machines[@]}"; do
    umount "$root/ns/$m" 2>/dev/null
    ip netns del "$tag-$m" 2>/dev/null
  done
  umount "$root/ns" 2>/dev/null
  ip netns del "$bridge_ns" 2>/dev/null
  if [[ -n ${VPH_CLUSTER_KEEP:-} ]]; then
    echo "cluster-test: kept $root" >&2
  else
    rm -rf "$root"
  fi
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# on MACHINE COMMAND...: runs the command on that machine (its network and
# its mounts).
on() {
  local m=$1
  shift
  nsenter --net="/run/netns/$tag-$m" --mount="$root/ns/$m" -- "$@"
}

# wait_for SECONDS WHAT COMMAND...: until the command succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$(($(date +%s) + seconds))
  until "$@" >/dev/null 2>&1; do
    (($(date +%s) < deadline)) || fail "$what: not within ${seconds}s"
    sleep 0.2
  done
}

echo "== Two machines: network namespaces on a private bridge, glusterd each"
ip netns add "$bridge_ns"
ip -n "$bridge_ns" link add br0 type bridge
ip -n "$bridge_ns" link set br0 up
mkdir -p "$root/ns" "$root/out"
mount --bind "$root/ns" "$root/ns"
mount --make-private "$root/ns"
for i in 1 2; do
  m=m$i
  ip netns add "$tag-$m"
  ip -n "$bridge_ns" link add "$m" type veth peer name eth0 netns "$tag-$m"
  ip -n "$bridge_ns" link set "$m" master br0 up
  ip -n "$tag-$m" addr add "$net.$i/24" dev eth0
  ip -n "$tag-$m" link set eth0 up
  ip -n "$tag-$m" link set lo up
  # The machine's own state: glusterd's working directory (from the
  # package's hooks and option groups), logs, run directory, brick.
  mkdir -p "$root/$m/log" "$root/$m/brick"
  cp -a /var/lib/glusterd "$root/$m/glusterd"
  rm -f "$root/$m/glusterd/glusterd.info"
  touch "$root/ns/$m"
  unshare --mount="$root/ns/$m" --propagation private sh -ec "
    mount -t tmpfs -o mode=755 $tag-run /run
    mkdir -p /run/gluster
    mount --bind '$root/$m/glusterd' /var/lib/glusterd
    mount --bind '$root/$m/log' /var/log/glusterfs
    mount -t tmpfs -o mode=755 $tag-mnt /mnt
    mkdir /mnt/bbs /mnt/vph /mnt/brick
    mount --bind '$root/$m/brick' /mnt/brick"
  on "$m" glusterd -N -l /var/log/glusterfs/glusterd.log >>"$root/$m/log/stderr" 2>&1 &
  daemons+=($!)
done
for m in "${machines[@]}"; do
  wait_for 30 "glusterd on $m" on "$m" gluster --mode=script pool list
done
# The peer first: a volume naming a machine that is no peer is refused.
on m1 gluster --mode=script peer probe "$net.2" >/dev/null
peers_in() { [[ $(on m1 gluster --mode=script peer status | grep -c 'Peer in Cluster (Connected)') == 1 ]]; }
wait_for 60 "peers joining" peers_in

echo "== The volume: replica 3, two bricks on machine 1, $volume_kind options"
# force: two bricks of the replica set on one machine (and, on a real one,
# bricks on the root filesystem).
on m1 gluster --mode=script volume create vph replica 3 \
  "$net.1:/mnt/brick/vph" "$net.2:/mnt/brick/vph" "$net.1:/mnt/brick/vph-3" force >/dev/null
# Each machine's client takes the volume from its own glusterd.
client=(glusterfs --process-name fuse --volfile-server=localhost --volfile-id=/vph)
# The volume options and the client's mount options are the README's own
# (its step 4 loop and its step 5 unit's ExecStart).
readme=$top/README.md
volume_options=$(sed -n '/^   for option in /,/; do$/p' "$readme" | sed 's/for option in//; s/; do//; s/\\//' | xargs)
mount_options=$(sed -n '/^   ExecStart=\/usr\/sbin\/glusterfs /,/\/bbs$/p' "$readme" | tr ' ' '\n' |
  grep -E '^--(attribute|entry|negative)-timeout=|^--fopen-keep-cache=' | xargs)
[[ $(wc -w <<<"$volume_options") == 9 && $(wc -w <<<"$mount_options") == 4 ]] ||
  fail "the README's volume options ($volume_options) or mount options ($mount_options) not found"
if [[ $volume_kind == tuned || $volume_kind == volume-options-only ]]; then
  for option in $volume_options; do
    on m1 gluster --mode=script volume set vph "performance.$option" off >/dev/null
  done
fi
if [[ $volume_kind == tuned || $volume_kind == mount-options-only ]]; then
  # Started as mount.glusterfs would start it: that helper (glusterfs 10.3)
  # cannot pass fopen-keep-cache=off on.
  # shellcheck disable=SC2206
  client+=($mount_options)
fi
on m1 gluster --mode=script volume start vph >/dev/null
bricks_up() { [[ $(on m1 gluster --mode=script volume status vph detail | grep -c '^Online.*: Y') == 3 ]]; }
wait_for 60 "the three bricks" bricks_up
for m in m1 m2; do
  on "$m" "${client[@]}" /mnt/bbs
  wait_for 30 "the volume mounted on $m" on "$m" mountpoint -q /mnt/bbs
done
setup_seconds=$(($(date +%s) - started))

echo "== The primitives across the two mounts"
# Two idle processes, one on each machine: through /proc/PID/root a probe
# reaches each machine's mount of the volume.
for m in m1 m2; do
  nsenter --net="/run/netns/$tag-$m" --mount="$root/ns/$m" -- sleep 100000 &
  daemons+=($!)
done
on m1 mkdir /mnt/bbs/probe
python3 "$top/scripts/cluster-probe.py" "/proc/${daemons[-2]}/root/mnt/bbs/probe" \
  "/proc/${daemons[-1]}/root/mnt/bbs/probe" "${VPH_CLUSTER_PROBES:-300}"
on m1 rm -rf /mnt/bbs/probe
((probe_only)) && exit 0

echo "== An installation on machines 1 and 2 (programs local, directories on the volume)"
# The shared directories, made once on machine 1 by the sysop for the BBS's
# user; machine 1's install writes the first GP.DAT, machine 2's keeps it.
on m1 install -d -o "$bbs_user" -g "$(id -gn "$bbs_user")" /mnt/bbs/host /mnt/bbs/data
for m in m1 m2; do
  on "$m" cmake --install "$build" --prefix /mnt/vph >"$root/$m/install.log" 2>&1 ||
    { cat "$root/$m/install.log" >&2; fail "cmake --install on $m"; }
done
on m1 chown "$bbs_user:" /mnt/bbs/data/GP.DAT
on m2 cat /mnt/vph/VPH.CFG | tr -d '\r' | head -2 | sed 's/^/  VPH.CFG: /'
# The stand-in's players, with time and money for every round.
players=38
for ((p = 0; p < players; ++p)); do echo "$p 900 0 100000 Buyer Number$p"; done |
  on m1 sh -c 'cat > /mnt/bbs/host/STANDIN.DAT'
export VPH_ATTACH=off

check_rc=0
for m in m1 m2; do
  echo "== VPHCHECK --user $bbs_user on machine ${m#m}"
  on "$m" /mnt/vph/VPHCHECK --user "$bbs_user" /mnt/vph 2>&1 | sed 's/^/  /' || true
  rc=0
  on "$m" /mnt/vph/VPHCHECK --user "$bbs_user" /mnt/vph >/dev/null 2>&1 || rc=$?
  echo "  (exit status $rc)"
  ((rc == 0)) || check_rc=$rc
done
books="python3 $top/scripts/cluster-books.py"
figures=$root/out/figures.json
problems=0

# visit MACHINE PLAYER NODE KEYS NAME: a scripted visit through the stand-in,
# its output in $phase/NAME.out and status in NAME.rc.
visit() {
  local m=$1 p=$2 node=$3 keys=$4 name=$5 rc=0 begun=$EPOCHREALTIME
  on "$m" /mnt/vph/hostgame /mnt/vph visit "$p" "$node" --keys "$keys" >"$phase/$name.out" 2>&1 || rc=$?
  echo "$rc" >"$phase/$name.rc"
  echo "$begun $EPOCHREALTIME" >"$phase/$name.time"
}

# killed_visit PLAYER NODE NAME: a purchase on machine 1 whose VPH is killed
# after a random time, then the player's next visit on machine 2.
killed_visit() {
  local p=$1 node=$2 name=$3 rc=0
  # nsenter itself, not a subshell, so that $! is the stand-in (nsenter
  # execs it) and its one child the door.
  nsenter --net="/run/netns/$tag-m1" --mount="$root/ns/m1" -- \
    /mnt/vph/hostgame /mnt/vph visit "$p" "$node" --keys "pg " >"$phase/$name.out" 2>&1 &
  local hostgame=$!
  sleep "$(awk -v r="$RANDOM" -v t="$kill_window" 'BEGIN { printf "%.3f", r / 32768 * t }')"
  local door=""
  { read -r door _ <"/proc/$hostgame/task/$hostgame/children"; } 2>/dev/null || true
  if [[ -n $door && $(cat "/proc/$door/comm" 2>/dev/null) == VPH ]]; then
    signal_pid KILL "$door" && touch "$phase/$name.killed"
  fi
  wait "$hostgame" || rc=$?
  echo "$rc" >"$phase/$name.rc"
  on m1 test -e "/mnt/bbs/data/SALE.$p" && touch "$phase/$name.journal"
  visit m2 "$p" "$((node + 100))" l "$name-next"
}

# check PHASE_DIR: the books of the phase against its snapshot, and what
# the phase added to each machine's error.log.
declare -A logged=([m1]=0 [m2]=0 [data]=0)
recovered=0 journals=0
check() {
  if ! on m1 $books check /mnt/vph "$1/start.json" "$1" "$figures"; then
    problems=$((problems + 1))
  fi
  for m in m1 m2; do
    on "$m" sh -c 'cat /mnt/vph/error.log 2>/dev/null || true' | tr -d '\r' >"$1/error-$m.log"
    tail -n +"$((logged[$m] + 1))" "$1/error-$m.log" | sed "/^ *$/d; s/^/  error.log on $m: /" |
      awk -v n="${VPH_CLUSTER_LOG_LINES:-6}" 'NR <= n; NR == n + 1 { print "  ..." }'
    recovered=$((recovered + $(tail -n +"$((logged[$m] + 1))" "$1/error-$m.log" | grep -c '^Sale of TICKET' || true)))
    logged[$m]=$(wc -l <"$1/error-$m.log")
  done
  # The drawing runs in the data directory: its error.log is on the volume.
  on m1 sh -c 'cat /mnt/bbs/data/error.log 2>/dev/null || true' | tr -d '\r' >"$1/error-data.log"
  tail -n +"$((logged[data] + 1))" "$1/error-data.log" | sed "/^ *$/d; s/^/  error.log in the data directory: /" |
    awk -v n="${VPH_CLUSTER_LOG_LINES:-6}" 'NR <= n; NR == n + 1 { print "  ..." }'
  logged[data]=$(wc -l <"$1/error-data.log")
  journals=$((journals + $(find "$1" -name '*.journal' | wc -l)))
}

pick() { printf '%06d' $(((RANDOM * 32768 + RANDOM) % 1000000)); }
# Kills fall anywhere in the first seconds of a visit, where its sale is
# (an unhurried visit takes about 3 seconds, most of them the door's pauses).
kill_window=6
for ((round = 1; round <= rounds; ++round)); do
  echo "== Round $round: buyers on both machines, one player on both, kills on 1 with recovery on 2"
  phase=$root/out/r$round-buy
  mkdir -p "$phase"
  on m1 $books snapshot /mnt/vph "$phase/start.json"
  jobs=()
  for ((p = 0; p < 10; ++p)); do
    keys="pg "
    ((p % 2)) && keys="pp$(pick)"
    visit m1 "$p" "$((p + 1))" "$keys" "visit-m1-$p" &
    jobs+=($!)
    visit m2 "$((p + 10))" "$((p + 11))" "$keys" "visit-m2-$((p + 10))" &
    jobs+=($!)
  done
  visit m1 20 21 "pg " visit-m1-same-20 &
  jobs+=($!)
  visit m2 20 22 "pg " visit-m2-same-20 &
  jobs+=($!)
  for ((p = 21; p < 33; ++p)); do
    killed_visit "$p" "$((p + 10))" "visit-kill-$p" &
    jobs+=($!)
  done
  wait "${jobs[@]}"
  on m2 /mnt/vph/hostgame /mnt/vph mail >"$phase/mail-m2.out" 2>&1
  echo 0 >"$phase/mail-m2.rc"
  echo "   $(($(date +%s) - started))s"
  check "$phase"

  echo "== Round $round: VPHNPC and VPHDRAW on machine 1; buyers and mail passes on machine 2"
  phase=$root/out/r$round-draw
  mkdir -p "$phase"
  on m1 $books snapshot /mnt/vph "$phase/start.json"
  (
    rc=0 begun=$EPOCHREALTIME
    on m1 sh -c 'cd /mnt/bbs/data && /mnt/vph/VPHNPC && /mnt/vph/VPHDRAW' >"$phase/drawing.out" 2>&1 || rc=$?
    echo "$rc" >"$phase/drawing.rc"
    echo "$begun $EPOCHREALTIME" >"$phase/drawing.time"
  ) &
  drawing=$!
  # Buyers come back every few seconds while the drawing runs: refused
  # while they hold a ticket, sold one again once the drawing has scored it.
  jobs=()
  for ((p = 33; p < players; ++p)); do
    (
      sleep "0.$((p - 33))"
      n=0
      while kill -0 "$drawing" 2>/dev/null; do
        visit m2 "$p" "$((p + 10))" "pg " "visit-m2-$p-$n"
        n=$((n + 1))
        sleep 2
      done
    ) &
    jobs+=($!)
  done
  n=0
  while kill -0 "$drawing" 2>/dev/null; do
    on m2 /mnt/vph/hostgame /mnt/vph mail >"$phase/mail-m2-$n.out" 2>&1 && echo 0 >"$phase/mail-m2-$n.rc" ||
      echo $? >"$phase/mail-m2-$n.rc"
    n=$((n + 1))
    sleep 1
  done
  wait "$drawing" "${jobs[@]}"
  on m2 /mnt/vph/hostgame /mnt/vph mail >"$phase/mail-m2-last.out" 2>&1
  echo 0 >"$phase/mail-m2-last.rc"
  echo "   $(($(date +%s) - started))s"
  check "$phase"
done

echo "== Figures ($volume_kind volume, $rounds rounds)"
python3 -c '
import json, sys
f = json.load(open(sys.argv[1]))
for k in sorted(f):
    v = f[k]
    if isinstance(v, list):
        v = sorted(v)
        v = "median %.2f, slowest %.2f (of %d)" % (v[len(v) // 2], v[-1], len(v))
    print("  %-34s %s" % (k, v))' "$figures"
echo "  journals left by kills            $journals"
echo "  sales settled by the next visit    $recovered"
echo "  set-up seconds                     $setup_seconds"
echo "  whole run seconds                  $(($(date +%s) - started))"
if [[ $volume_kind == tuned ]] && ((check_rc != 0)); then
  echo "cluster-test: VPHCHECK found problems with the volume set up as the README says"
  problems=$((problems + 1))
fi
if ((problems)); then
  echo "cluster-test: the books did not hold in $problems phase(s) on the $volume_kind volume"
  exit 1
fi
echo "cluster-test: the books held on the $volume_kind volume"
