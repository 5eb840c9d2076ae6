#!/usr/bin/env python3
"""Guards the invoking user's own folders while the suite runs.

  user_folders_check.py snapshot FILE   records the program's folders
  user_folders_check.py compare FILE    fails when any of them changed
  user_folders_check.py selftest        shows that a write is caught

The folders are the program's config, data and cache folders and the home
folder's own entries named like the program, as the real environment names
them (the test binaries point their own runs elsewhere).
"""
import json
import os
import sys
import tempfile

APP = "velquor-halvren"


def bases(env):
    home = env.get("HOME") or "/tmp"

    def xdg(var, fallback):
        v = env.get(var, "")
        return v if v.startswith("/") else os.path.join(home, fallback)

    return [xdg("XDG_CONFIG_HOME", ".config"), xdg("XDG_DATA_HOME", ".local/share"),
            xdg("XDG_CACHE_HOME", ".cache"), home]


def state(env):
    """path -> [size, mtime_ns] for everything under the program's folders."""
    seen = {}
    for base in bases(env):
        top = os.path.join(base, APP)
        seen[top] = None
        if not os.path.lexists(top):
            continue
        for dirpath, dirnames, filenames in os.walk(top):
            for name in dirnames + filenames:
                p = os.path.join(dirpath, name)
                st = os.lstat(p)
                seen[p] = [st.st_size, st.st_mtime_ns]
            seen[dirpath] = [0, os.lstat(dirpath).st_mtime_ns]
    return seen


def differences(before, after):
    out = []
    for path in sorted(set(before) | set(after)):
        if before.get(path) != after.get(path):
            what = "created" if path not in before or before[path] is None else (
                "removed" if path not in after or after[path] is None else "changed")
            out.append(f"{what}: {path}")
    return out


def selftest():
    with tempfile.TemporaryDirectory() as home:
        env = {"HOME": home}
        cfg = os.path.join(home, ".config", APP)
        os.makedirs(cfg)
        with open(os.path.join(cfg, "settings.ini"), "w") as f:
            f.write("[display]\naspect=4:3\n")
        cases = []
        before = state(env)
        cases.append(("nothing written", differences(before, state(env)), False))
        with open(os.path.join(cfg, "settings.ini"), "a") as f:
            f.write("fps=30\n")
        cases.append(("settings rewritten", differences(before, state(env)), True))
        before = state(env)
        os.makedirs(os.path.join(home, ".cache", APP))
        cases.append(("cache folder created", differences(before, state(env)), True))
        failed = [name for name, diff, expected in cases if bool(diff) != expected]
        for name in failed:
            print(f"user folder check missed: {name}")
        return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "selftest":
        return selftest()
    if len(argv) != 3 or argv[1] not in ("snapshot", "compare"):
        print(__doc__)
        return 2
    if argv[1] == "snapshot":
        with open(argv[2], "w") as f:
            json.dump(state(os.environ), f)
        return 0
    with open(argv[2]) as f:
        before = json.load(f)
    diff = differences(before, state(os.environ))
    for line in diff:
        print(f"a test wrote into the user's own folders: {line}")
    return 1 if diff else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
