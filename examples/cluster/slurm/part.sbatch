#!/usr/bin/env bash
# One task of the parts' job array: task K renders part K of N into
# <output>.part-K-of-N beside the project's output. Submitted by submit.sh as
#   sbatch --array=1-N part.sbatch <binary> <project.json> N
#
#SBATCH --job-name=corvana-part
# One task on one node; the render spreads its work over the cores it is
# given.
#SBATCH --nodes=1
#SBATCH --ntasks=1
# A killed part leaves no part file, so Slurm may start it again from the
# beginning when it is preempted or its node fails.
#SBATCH --requeue
# Keep the log of an earlier, requeued run.
#SBATCH --open-mode=append
# For a real cluster, drop one '#' from those that apply (a line beginning
# with '##' is no option) and set your values: cores and memory per part
# (measure a plain render of a similar project with /usr/bin/time -v), the
# longest a part may run (about 1/N of a plain render's time), the partition.
##SBATCH --cpus-per-task=4
##SBATCH --mem=4G
##SBATCH --time=01:00:00
##SBATCH --partition=render
set -euo pipefail

if [ $# -ne 3 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=1-N $0 <binary> <project.json> N" >&2
  exit 2
fi
clip=$1
project=$2
parts=$3

exec "$clip" render "$project" --part "$SLURM_ARRAY_TASK_ID/$parts"
