"""Scans on eight threads at once: the same results as one after another,
and the scans really overlap (the interpreter lock is released)."""

import threading
import time

import tolvane

from _trees import write_tree

THREADS = 8


def make_trees(root):
    """Three different repositories, large enough that a scan takes a while."""
    trees = []
    for t in range(3):
        tree = {"package.json": b'{"name": "t%d", "workspaces": ["apps/*"]}' % t,
                "pyproject.toml": b'[project]\nname = "p%d"\ndependencies = ["fastapi"]\n' % t,
                "main.py": b"from fastapi import FastAPI\napp = FastAPI()\n",
                ".gitignore": b"ignored/\n*.log\n"}
        for i in range(40):
            tree["apps/a%02d/package.json" % i] = b'{"name": "a%d", "dependencies": {"vite": "5"}}' % i
            for j in range(25 + t):
                tree["apps/a%02d/src/m%02d.ts" % (i, j)] = b"export {}\n"
                tree["ignored/x%02d_%02d.py" % (i, j)] = b""
        path = root / ("tree%d" % t)
        write_tree(path, tree)
        trees.append((path, tree))
    return trees


def inventory(tree):
    return [{"path": p, "size": len(c)} for p, c in tree.items()]


def test_eight_threads_give_the_sequential_results(tmp_path):
    trees = make_trees(tmp_path)
    # Each job is one call, its arguments built beforehand; jobs on the same
    # tree run alongside jobs on the others.
    jobs = []
    for i in range(THREADS):
        path, tree = trees[i % 3]
        if i % 2:
            jobs.append(lambda path=str(path): tolvane.scan(path))
        else:
            jobs.append(lambda files=inventory(tree), tree=tree: tolvane.analyze(files, tree))
    expected = [job().to_json() for job in jobs]

    results = [[] for _ in jobs]
    windows = [[] for _ in jobs]
    ticks = []
    errors = []
    start = threading.Barrier(THREADS + 1)
    stop = threading.Event()

    def worker(i):
        try:
            start.wait()
            for _ in range(3):
                t0 = time.monotonic()
                r = jobs[i]()
                windows[i].append((t0, time.monotonic()))
                results[i].append(r.to_json())
        except BaseException as e:  # reported below, in the main thread
            errors.append(e)

    def ticker():
        start.wait()
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.0005)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    tick_thread = threading.Thread(target=ticker)
    for th in threads + [tick_thread]:
        th.start()
    for th in threads:
        th.join()
    stop.set()
    tick_thread.join()

    assert not errors, errors
    for i, got in enumerate(results):
        assert got == [expected[i]] * 3, "job %d differs from its sequential run" % i
    # While a call holds the lock no other thread runs Python code, so a single
    # tick strictly inside one call's window shows the lock was released.
    inside = max(sum(1 for t in ticks if a < t < b) for w in windows for a, b in w)
    assert inside >= 1, "no scan let other threads run"
