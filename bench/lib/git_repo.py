#!/usr/bin/env python3
"""Generates the repository the git comparisons run on.

Usage: git_repo.py DIR FILES [MODIFIED]

A repository of FILES tracked files of two lines in 200 folders, one commit,
packed; then MODIFIED files spread evenly get a line appended (a file modified
by an earlier call stays so). The index is settled by one `git status` and the
changes are left to age for a few seconds, as in a repository nobody is
editing right now. Git reads no system or global configuration.
"""
import os
import pathlib
import subprocess
import sys
import time


def git(root, *args):
    subprocess.run(["git", *args], cwd=root, check=True, stdout=subprocess.DEVNULL)


def tracked_file(root, files, i):
    return root / f"dir{i % 200}" / f"file {i}.txt"


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    root, files = pathlib.Path(sys.argv[1]), int(sys.argv[2])
    modified = int(sys.argv[3]) if len(sys.argv) == 4 else 0
    os.environ["GIT_CONFIG_NOSYSTEM"] = "1"
    os.environ["GIT_CONFIG_GLOBAL"] = "/dev/null"
    if not (root / ".git").exists():
        root.mkdir(parents=True, exist_ok=True)
        git(root, "init", "-q", "-b", "main")
        for i in range(files):
            path = tracked_file(root, files, i)
            path.parent.mkdir(exist_ok=True)
            path.write_text(f"line one of {i}\nline two\n")
        git(root, "add", "-A")
        git(root, "-c", "user.name=bench", "-c", "user.email=bench@example.com", "-c", "gc.auto=0",
            "commit", "-q", "-m", "all")
        git(root, "gc", "--quiet")
    if modified:
        for i in range(modified):
            with open(tracked_file(root, files, i * (files // modified)), "a") as f:
                f.write("changed\n")
        git(root, "status", "--porcelain")
        time.sleep(4)


if __name__ == "__main__":
    main()
