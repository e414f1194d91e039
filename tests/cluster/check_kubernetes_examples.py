#!/usr/bin/python3
"""Checks the Kubernetes examples of examples/cluster/kubernetes.

usage: check_kubernetes_examples.py <folder>

Every file must be YAML that Kubernetes could read (apiVersion, kind, a
name); the folder must hold a ReadWriteMany claim, an Indexed Job for the
parts and a plain Job for the assembly, both mounting that claim at the
folder they run in and using one image. The parts' command is run by the
shell, as in the container, once for every completion index with a stand-in
corvana-clip that records its arguments: index I must render part I+1 of N,
N being the Job's completions; the assembly must assemble N parts of the
same project. Runs on Debian's python3-yaml.
"""

import os
import pathlib
import subprocess
import sys
import tempfile

import yaml


class Problem(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Problem(message)


def load(folder):
    documents = []
    files = sorted(pathlib.Path(folder).glob("*.yaml"))
    expect(files, f"no YAML files in {folder}")
    for path in files:
        for document in yaml.safe_load_all(path.read_text()):
            if document is None:
                continue
            where = f"{path.name}: {document.get('kind', '?')}"
            for key in ("apiVersion", "kind", "metadata", "spec"):
                expect(key in document, f"{where} has no {key}")
            expect(document["metadata"].get("name"), f"{where} has no name")
            documents.append((where, document))
    return documents


def the_one(documents, label, test):
    found = [(where, d) for where, d in documents if test(d)]
    expect(len(found) == 1, f"expected one {label}, found {len(found)}")
    return found[0]


def container_of(where, job):
    expect(job["apiVersion"] == "batch/v1", f"{where}: apiVersion is not batch/v1")
    pod = job["spec"]["template"]["spec"]
    expect(
        pod.get("restartPolicy") in ("Never", "OnFailure"),
        f"{where}: a Job's pods restart Never or OnFailure",
    )
    containers = pod.get("containers", [])
    expect(len(containers) == 1, f"{where}: expected one container")
    container = containers[0]
    expect(container.get("image"), f"{where}: no image")
    # The project's relative paths are read from the shared folder.
    mounts = {m["name"]: m["mountPath"] for m in container.get("volumeMounts", [])}
    claims = {
        v["name"]: v["persistentVolumeClaim"]["claimName"]
        for v in pod.get("volumes", [])
        if "persistentVolumeClaim" in v
    }
    shared = [(mounts[n], claims[n]) for n in mounts if n in claims]
    expect(len(shared) == 1, f"{where}: expected one claim mounted")
    expect(
        container.get("workingDir") == shared[0][0],
        f"{where}: does not run in the shared folder {shared[0][0]}",
    )
    return container, shared[0]


def arguments_run(container, index, scratch):
    """Runs the container's command with a corvana-clip that prints its
    arguments one a line, as the container would for this index."""
    stub = pathlib.Path(scratch, "corvana-clip")
    stub.write_text('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done\n')
    stub.chmod(0o755)
    environment = {"PATH": f"{scratch}:/usr/bin:/bin"}
    environment.update({e["name"]: e["value"] for e in container.get("env", [])})
    if index is not None:
        environment["JOB_COMPLETION_INDEX"] = str(index)
    command = container.get("command", []) + container.get("args", [])
    expect(command, "a container has no command")
    result = subprocess.run(
        command, cwd=scratch, env=environment, capture_output=True, text=True, check=False
    )
    expect(result.returncode == 0, f"{command} failed: {result.stderr.strip()}")
    return result.stdout.splitlines()


def check(folder):
    documents = load(folder)
    claim_where, claim = the_one(
        documents, "PersistentVolumeClaim", lambda d: d["kind"] == "PersistentVolumeClaim"
    )
    expect(
        "ReadWriteMany" in claim["spec"].get("accessModes", []),
        f"{claim_where}: parts on several nodes need ReadWriteMany",
    )
    parts_where, parts = the_one(
        documents,
        "Indexed Job",
        lambda d: d["kind"] == "Job" and d["spec"].get("completionMode") == "Indexed",
    )
    assembly_where, assembly = the_one(
        documents,
        "Job that is not Indexed",
        lambda d: d["kind"] == "Job" and d["spec"].get("completionMode") != "Indexed",
    )

    count = parts["spec"].get("completions")
    expect(isinstance(count, int) and count >= 1, f"{parts_where}: completions {count!r}")
    parallelism = parts["spec"].get("parallelism", 1)
    expect(
        isinstance(parallelism, int) and 1 <= parallelism <= count,
        f"{parts_where}: parallelism {parallelism!r} for {count} completions",
    )
    if "podFailurePolicy" in parts["spec"]:
        expect(
            parts["spec"]["template"]["spec"]["restartPolicy"] == "Never",
            f"{parts_where}: a pod failure policy needs restartPolicy Never",
        )

    part_container, part_share = container_of(parts_where, parts)
    assembly_container, assembly_share = container_of(assembly_where, assembly)
    name = claim["metadata"]["name"]
    for where, share in ((parts_where, part_share), (assembly_where, assembly_share)):
        expect(share[1] == name, f"{where}: mounts {share[1]}, not the claim {name}")
    expect(part_share == assembly_share, "the parts and the assembly see different folders")
    expect(
        part_container["image"] == assembly_container["image"],
        "the parts and the assembly run different images",
    )

    with tempfile.TemporaryDirectory() as scratch:
        projects = set()
        for index in range(count):
            words = arguments_run(part_container, index, scratch)
            expect(
                len(words) == 4 and words[0] == "render" and words[2] == "--part",
                f"{parts_where}: index {index} runs corvana-clip {' '.join(words)}",
            )
            expect(
                words[3] == f"{index + 1}/{count}",
                f"{parts_where}: index {index} renders part {words[3]}, not {index + 1}/{count}",
            )
            projects.add(words[1])
        words = arguments_run(assembly_container, None, scratch)
        expect(
            words[:1] + words[2:] == ["render", "--assemble", str(count)],
            f"{assembly_where}: runs corvana-clip {' '.join(words)}, not --assemble {count}",
        )
        projects.add(words[1])
        expect(len(projects) == 1, f"the Jobs render different projects: {sorted(projects)}")
    return count


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    try:
        count = check(sys.argv[1])
    except (Problem, yaml.YAMLError, KeyError, TypeError) as error:
        print(f"{type(error).__name__}: {error}", file=sys.stderr)
        sys.exit(1)
    print(f"Kubernetes examples: a claim, {count} parts as an Indexed Job, the assembly")


if __name__ == "__main__":
    main()
