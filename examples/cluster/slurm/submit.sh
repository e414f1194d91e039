#!/usr/bin/env bash
# Renders a project on a Slurm cluster: its N parts as one job array
# (part.sbatch, task K renders part K of N), then the assembly as one job
# (assemble.sbatch) that Slurm starts only once every part has succeeded.
#
# usage: submit.sh <project.json> [N]
#
#   N             how many parts (8 when not given). A part is at least one
#                 240-frame segment of the video, so more parts than segments
#                 only adds empty ones.
#   CORVANA_CLIP  the binary (default: corvana-clip found on PATH), resolved
#                 here to an absolute path that every node must have too.
#   LOG_DIR       where the jobs' standard output and error go (default:
#                 slurm-logs/ in the current directory); the assembly's log
#                 ends with the movie's length, as a plain render prints it.
#
# Run it from the folder that the project's relative paths (its clips and its
# "output") are relative to: every job runs there. On a real cluster:
#   - That folder, the project, its media and the binary must be on a
#     filesystem every compute node sees at the same path (NFS, Lustre,
#     CephFS, GPFS...): the parts are written beside the output and the
#     assembly reads them all, on whichever node it lands.
#   - Partition, account, time limit, QOS and the like are taken by sbatch
#     from its own environment variables without changing these files, e.g.
#     SBATCH_PARTITION=render SBATCH_ACCOUNT=video SBATCH_TIMELIMIT=2:00:00
#     ./submit.sh project.json 16
#     or edit the #SBATCH lines of part.sbatch and assemble.sbatch.
#   - Parts are safe to rerun: a part file appears only when complete, so a
#     part that was killed (preempted, node failure, time limit) leaves
#     nothing behind and simply runs again. part.sbatch asks Slurm to requeue
#     it in those cases.
#   - If a part fails for good, Slurm cancels the assembly (it can no longer
#     start). Rerun that part alone, then assemble:
#       sbatch --array=K part.sbatch <binary> <project.json> N
#       sbatch assemble.sbatch <binary> <project.json> N
#
# Prints the two job ids ("parts: <id>", "assembly: <id>"); follow them with
# squeue, and read the result in $LOG_DIR/assemble-<id>.log.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <project.json> [N]" >&2
  exit 2
fi
project=$1
parts=${2:-8}
here=$(cd "$(dirname "$0")" && pwd)
log_dir=${LOG_DIR:-slurm-logs}

if ! [[ $parts =~ ^[1-9][0-9]*$ ]]; then
  echo "N must be a whole number of at least 1, not '$parts'" >&2
  exit 2
fi
clip=$(command -v "${CORVANA_CLIP:-corvana-clip}") || {
  echo "no corvana-clip binary: ${CORVANA_CLIP:-corvana-clip} (set CORVANA_CLIP)" >&2
  exit 1
}
clip=$(realpath "$clip")
[ -r "$project" ] || {
  echo "cannot read the project $project" >&2
  exit 1
}
# Slurm does not create the folder of a job's log: a job whose log cannot be
# opened fails before it starts.
mkdir -p "$log_dir"
log_dir=$(realpath "$log_dir")

parts_job=$(sbatch --parsable --chdir="$PWD" --array="1-$parts" \
  --output="$log_dir/part-%A_%a.log" \
  "$here/part.sbatch" "$clip" "$project" "$parts")
parts_job=${parts_job%%;*}
# afterok on the array's id waits for every task of it. Should a part fail,
# the assembly is cancelled instead of waiting for ever.
assembly_job=$(sbatch --parsable --chdir="$PWD" \
  --dependency="afterok:$parts_job" --kill-on-invalid-dep=yes \
  --output="$log_dir/assemble-%j.log" \
  "$here/assemble.sbatch" "$clip" "$project" "$parts")
assembly_job=${assembly_job%%;*}

echo "parts: $parts_job"
echo "assembly: $assembly_job"
