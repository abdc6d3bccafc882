#!/bin/sh
# Split mode under a real batch system: a Si2 PWscf search whose members run
# as one `sbatch --wait` job each on a private one-node slurm (auth/none,
# cred/none, its own ports and state directories, stopped by pid at the end).
# Prints, per generation, the wall time (veltris.x start + jobs) and the
# scheduler's share: the part of the jobs' wall time not spent inside pw.x of
# the slowest member.
#
#   bench/split_slurm.sh BUILD_DIR [POP_SIZE] [MAX_STEP]
#
# Needs slurm-wlm (slurmctld, slurmd, sbatch) and quantum-espresso; run as a
# user that may start slurmd (root here).
set -u
build=$(cd "${1:?usage: split_slurm.sh BUILD_DIR [POP_SIZE] [MAX_STEP]}" && pwd)
pop=${2:-4}
steps=${3:-2}
PATH=/usr/sbin:/usr/bin:/bin
export PATH
for p in slurmctld slurmd sbatch pw.x; do
  command -v "$p" >/dev/null || { echo "split_slurm.sh: $p is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/veltris-split-slurm-XXXXXX)
ctld_pid=
slurmd_pid=
stop_daemons() {
  [ -n "$slurmd_pid" ] && kill "$slurmd_pid" 2>/dev/null
  [ -n "$ctld_pid" ] && kill "$ctld_pid" 2>/dev/null
  wait 2>/dev/null
}
trap stop_daemons EXIT INT TERM

# --- a private slurm -------------------------------------------------------
s="$work/slurm"
mkdir -p "$s/state" "$s/spool" "$s/log"
port=$((20000 + $$ % 20000))
node=$(hostname -s)
cpus=$(nproc)
cat > "$s/slurm.conf" <<CONF
ClusterName=veltrisbench
SlurmctldHost=$node
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/none
CredType=cred/none
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
StateSaveLocation=$s/state
SlurmdSpoolDir=$s/spool
SlurmctldPidFile=$s/slurmctld.pid
SlurmdPidFile=$s/slurmd.pid
SlurmctldLogFile=$s/log/slurmctld.log
SlurmdLogFile=$s/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SchedulerType=sched/builtin
NodeName=$node CPUs=$cpus State=UNKNOWN
PartitionName=bench Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
SLURM_CONF="$s/slurm.conf"
export SLURM_CONF
t0=$(date +%s.%N)
slurmctld -D -f "$SLURM_CONF" >"$s/log/ctld.out" 2>&1 &
ctld_pid=$!
slurmd -D -f "$SLURM_CONF" >"$s/log/slurmd.out" 2>&1 &
slurmd_pid=$!
up=0
for _ in $(seq 1 100); do
  if sinfo -h -o %T 2>/dev/null | grep -q idle; then up=1; break; fi
  sleep 0.1
done
[ "$up" = 1 ] || { echo "split_slurm.sh: slurm did not come up; logs in $s/log" >&2; exit 1; }
echo "slurm up in $(echo "$(date +%s.%N) - $t0" | bc) s"

# --- the search ------------------------------------------------------------
cd "$work" || exit 1
pseudo=/usr/share/espresso/pseudo/Si.pz-vbc.UPF
if [ -f "$pseudo.gz" ]; then gzip -dc "$pseudo.gz" > Si.pz-vbc.UPF; else cp "$pseudo" .; fi
cat > pw_input <<'PW'
&CONTROL
  calculation = 'vc-relax'
  verbosity = 'high'
  prefix = 'si'
  pseudo_dir = '../'
  nstep = 30
  etot_conv_thr = 1e-3
  forc_conv_thr = 1e-2
/
&SYSTEM
  ibrav = 0
  nat = 2
  ntyp = 1
  ecutwfc = 12
  occupations = 'smearing'
  smearing = 'mv'
  degauss = 0.02
/
&ELECTRONS
  conv_thr = 1e-7
  mixing_beta = 0.3
  electron_maxstep = 200
/
&IONS
/
&CELL
  press_conv_thr = 10.0
/
ATOMIC_SPECIES
 Si 28.086 Si.pz-vbc.UPF
PW
cat > input.dat <<IN
SystemName = Si
NumberOfSpecies = 1
NameOfAtoms = Si
NumberOfAtoms = 2
NumberOfFormula = 1 1
Volume = 40.0
@DistanceOfIon
2.0
PopSize = $pop
MaxStep = $steps
NumberOfLbest = 2
ICode = 4
Split = T
Command = true
IN
# One member's job: its own directory, pw.x timed inside the job.
cat > job.sh <<'JOB'
#!/bin/sh
i=$1
mkdir -p "job_$i" && cd "job_$i" || exit 1
cat ../pw_input "../pwscf_$i" > in.pw
printf 'K_POINTS automatic\n 2 2 2 0 0 0\n' >> in.pw
a=$(date +%s.%N)
OMP_NUM_THREADS=1 pw.x -in in.pw > "../out.pw_$i" 2>&1
b=$(date +%s.%N)
echo "$b - $a" | bc > "../pwtime_$i"
JOB
chmod +x job.sh

veltris() {
  "$build/veltris.x" > veltris.out 2>&1 || { cat veltris.out; echo "split_slurm.sh: veltris.x failed" >&2; exit 1; }
}

total=0
for g in $(seq 1 "$steps"); do
  a=$(date +%s.%N)
  veltris
  b=$(date +%s.%N)
  rm -rf job_* pwtime_*
  pids=
  for i in $(seq 1 "$pop"); do
    sbatch --wait -Q -n 1 -o "slurm_$i.out" ./job.sh "$i" &
    pids="$pids $!"
  done
  wait_ok=0
  for j in $pids; do wait "$j" || wait_ok=1; done
  c=$(date +%s.%N)
  [ "$wait_ok" = 0 ] || echo "generation $g: a job ended with an error (its member is recorded as failed)"
  slowest=$(cat pwtime_* 2>/dev/null | sort -g | tail -1)
  slowest=${slowest:-0}
  jobs_wall=$(echo "$c - $b" | bc)
  wall=$(echo "$c - $a" | bc)
  share=$(echo "scale=1; 100 * ($jobs_wall - $slowest) / $wall" | bc)
  printf 'generation %d: wall %.2f s (veltris.x %.2f s, jobs %.2f s, slowest pw.x %.2f s), scheduler share %s%%\n' \
    "$g" "$wall" "$(echo "$b - $a" | bc)" "$jobs_wall" "$slowest" "$share"
  total=$(echo "$total + $wall" | bc)
done
veltris  # collects the last generation
grep -c "Energy=" results/struct.dat | sed 's/^/members recorded: /'
printf 'total %.2f s for %d generations of %d members\n' "$total" "$steps" "$pop"
rm -rf "$work"
