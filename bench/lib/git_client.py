#!/usr/bin/env python3
"""A client of a running server's git routes against the git commands a client
would run itself, rounds interleaved. The git runs are pinned to the server's
cores, the HTTP client to the load cores.

Usage:
  git_client.py status PORT REPO ROUNDS RUNS SERVER_CPUS LOAD_CPUS
      GET /api/projects/{id}/git/status against `git status --porcelain=v2
      --branch -uall`, `git diff --numstat` and `git diff --cached --numstat`
      run one after another. Prints the medians "<route ms> <git ms>".
  git_client.py watch PORT SERVER_PID REPO RUNS SERVER_CPUS LOAD_CPUS
      One round, on a fresh server: from opening the git watch stream of a new
      project to its first "status" event, against the wall time of one `git
      status --porcelain=v2 --branch -uall` (the mean of RUNS); then the
      server's CPU (its own and its reaped children's) per poll of that
      watcher, polling every second (over RUNS polls), against the CPU of one
      such `git status`. Prints "<first status ms> <git status wall ms> <poll
      CPU ms> <git status CPU ms>".
A CPU list may be empty: nothing is then pinned.
"""
import http.client
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import time

STATUS = ["git", "status", "--porcelain=v2", "--branch", "-uall"]
NUMSTATS = [["git", "diff", "--numstat"], ["git", "diff", "--cached", "--numstat"]]


def cpu_set(text):
    cpus = set()
    for part in filter(None, text.split(",")):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


class Pinning:
    def __init__(self, server, load):
        self.server, self.load = cpu_set(server), cpu_set(load)

    def __call__(self, cpus):
        if cpus:
            os.sched_setaffinity(0, cpus)


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request(method, path, body=None if body is None else json.dumps(body),
                 headers={"Content-Type": "application/json"})
    answer = conn.getresponse()
    data = answer.read()
    conn.close()
    if answer.status >= 300:
        sys.exit(f"{method} {path}: {answer.status} {data[:200]!r}")
    return data


def new_project(port, repo):
    return json.loads(request(port, "POST", "/api/projects", {"path": repo}))["id"]


def run_git(repo, argv):
    # In a session of its own, as the server starts its git children: with the
    # kernel's autogroup scheduling each session shares the processor as one,
    # so on a busy machine the two would otherwise get unequal shares of it.
    subprocess.run(argv, cwd=repo, check=True, stdout=subprocess.DEVNULL, start_new_session=True)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def ms(seconds):
    return seconds * 1000


def status_route(port, repo, rounds, runs, pin):
    project = new_project(port, repo)
    conn = http.client.HTTPConnection("127.0.0.1", port)
    route_ms, git_ms = [], []
    for round_ in range(rounds):
        route, plain = [], []
        for _ in range(runs):
            pin(pin.load)
            started = time.perf_counter()
            conn.request("GET", f"/api/projects/{project}/git/status")
            answer = conn.getresponse()
            body = answer.read()
            route.append(ms(time.perf_counter() - started))
            if answer.status != 200 or b'"additions"' not in body:
                sys.exit(f"status route answered {answer.status}: {body[:200]!r}")
            pin(pin.server)
            started = time.perf_counter()
            for argv in [STATUS, *NUMSTATS]:
                run_git(repo, argv)
            plain.append(ms(time.perf_counter() - started))
        route_ms.append(statistics.median(route))
        git_ms.append(statistics.median(plain))
        print(f"  round {round_ + 1}: route {route_ms[-1]:.1f} ms, git {git_ms[-1]:.1f} ms", file=sys.stderr)
    print(f"{statistics.median(route_ms):.1f} {statistics.median(git_ms):.1f}")


class Stream:
    """An open git watch stream, read event by event."""

    def __init__(self, port, project):
        self.conn = http.client.HTTPConnection("127.0.0.1", port)
        self.conn.request("GET", f"/api/projects/{project}/git/watch")
        self.answer = self.conn.getresponse()
        if self.answer.status != 200:
            sys.exit(f"git watch answered {self.answer.status}")

    def next_type(self):
        while True:
            line = self.answer.fp.readline()
            if not line:
                sys.exit("the git watch stream ended")
            if line.startswith(b"data: "):
                return json.loads(line[6:])["type"]

    def close(self):
        self.answer.close()
        self.conn.close()


def git_status_runs(repo, runs, pin):
    """Wall and CPU seconds of one `git status`."""
    pin(pin.server)
    cpu, started = children_cpu(), time.perf_counter()
    for _ in range(runs):
        run_git(repo, STATUS)
    return (time.perf_counter() - started) / runs, (children_cpu() - cpu) / runs


def server_cpu(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    # utime, stime, cutime, cstime: fields 14 to 17 of the whole line.
    return sum(int(value) for value in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def watch(port, server_pid, repo, runs, pin):
    status_wall, status_cpu = git_status_runs(repo, runs, pin)
    request(port, "PUT", "/api/settings", {"gitPollIntervalSecs": 1})
    project = new_project(port, repo)
    pin(pin.load)
    started = time.perf_counter()
    stream = Stream(port, project)
    while stream.next_type() != "status":
        pass
    first = time.perf_counter() - started
    stream.next_type(), stream.next_type()  # the full refresh's branches and last commit
    stream.next_type()  # a first poll, which ends as the measured ones do
    cpu = server_cpu(server_pid)
    for _ in range(runs):
        if stream.next_type() != "status":
            sys.exit("a poll published more than a status")
    poll = (server_cpu(server_pid) - cpu) / runs
    stream.close()
    print(f"{ms(first):.1f} {ms(status_wall):.1f} {ms(poll):.1f} {ms(status_cpu):.1f}")


def main():
    args = sys.argv[1:]
    if args[:1] == ["status"] and len(args) == 7:
        status_route(int(args[1]), args[2], int(args[3]), int(args[4]), Pinning(args[5], args[6]))
    elif args[:1] == ["watch"] and len(args) == 7:
        watch(int(args[1]), int(args[2]), args[3], int(args[4]), Pinning(args[5], args[6]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
