#!/usr/bin/env bash
# The assembly: checks the N part files, makes the sound, writes the
# project's output and removes the parts. Its log ends with the movie's
# length. Submitted by submit.sh after the parts' array, as
#   sbatch --dependency=afterok:<array id> assemble.sbatch <binary> <project.json> N
#
#SBATCH --job-name=corvana-assemble
#SBATCH --nodes=1
#SBATCH --ntasks=1
# Killed before it has written the output, the assembly has changed nothing
# (the output, too, appears only when complete), so it may be requeued.
#SBATCH --requeue
#SBATCH --open-mode=append
# For a real cluster (see part.sbatch): the assembly joins the parts and
# makes the sound, so it needs much less time than a part.
##SBATCH --mem=2G
##SBATCH --time=00:30:00
##SBATCH --partition=render
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: sbatch $0 <binary> <project.json> N" >&2
  exit 2
fi
clip=$1
project=$2
parts=$3

exec "$clip" render "$project" --assemble "$parts"
