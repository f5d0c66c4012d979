"""Times analyze() on a synthetic monorepo inventory: 500,000 files in 2,000
Node packages, every package.json supplied. Prints microseconds per
inventory file (argument conversion included), the ratio against a plain
Python pass over the same inventory timed in the same run (a dict of path to
size and a sorted list of the paths: the least a caller's own code would do),
and the process's peak memory. Best of N for both, so the ratio holds on a
loaded machine.

    .venv/bin/python bench/inventory.py [--files N] [--packages N] [--repeat N]
"""
import argparse
import json
import resource
import sys
import time

import tolvane

FRAMEWORKS = [
    {"next": "14.2.0", "react": "^18"},
    {"astro": "^4"},
    {"vite": "^5", "vue": "^3"},
    {"@sveltejs/kit": "^2", "svelte": "^4"},
    {"react": "^18"},
    {},
]


def peak_mb():
    # ru_maxrss is in kilobytes on Linux and in bytes on macOS
    scale = 1 if sys.platform == "darwin" else 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * scale / 2**20


def build(n_files, n_packages):
    files = [{"path": "package.json", "size": 60}, {"path": "pnpm-workspace.yaml", "size": 40},
             {"path": "pnpm-lock.yaml", "size": 10}, {"path": ".nvmrc", "size": 3}]
    contents = {
        "package.json": json.dumps({"name": "mono", "private": True, "packageManager": "pnpm@9.1.0"}).encode(),
        "pnpm-workspace.yaml": b"packages:\n  - 'apps/*'\n  - 'packages/*/*'\n",
        ".nvmrc": b"20\n",
    }
    per_package = max(3, (n_files - len(files)) // n_packages)
    for p in range(n_packages):
        base = f"apps/app{p:04d}" if p % 4 == 0 else f"packages/group{p % 16:02d}/pkg{p:04d}"
        deps = FRAMEWORKS[p % len(FRAMEWORKS)]
        manifest = json.dumps({
            "name": f"pkg{p}", "version": "1.0.0", "dependencies": deps,
            "devDependencies": {"typescript": "^5", "eslint": "^9"},
            "scripts": {"build": "vite build" if "vite" in deps else "tsc -b", "test": "vitest"},
        }).encode()
        entries = [f"{base}/package.json", f"{base}/tsconfig.json", f"{base}/README.md"]
        if "vite" in deps:
            entries += [f"{base}/index.html", f"{base}/vite.config.ts"]
        i = 0
        while len(entries) < per_package:
            ext = ("ts", "tsx", "js", "css", "json", "svg")[i % 6]
            entries.append(f"{base}/src/module{i // 40:02d}/file{i:04d}.{ext}")
            i += 1
        contents[f"{base}/package.json"] = manifest
        files.extend({"path": e, "size": 1000} for e in entries)
    files.sort(key=lambda f: f["path"].encode())
    for f in files:
        if f["path"] in contents:
            f["size"] = len(contents[f["path"]])
    return files, contents


def timed(call, repeat):
    """Best wall and best CPU seconds of `repeat` calls, and the last value."""
    best = best_cpu = value = None
    for _ in range(repeat):
        t0, c0 = time.perf_counter(), time.process_time()
        value = call()
        elapsed, cpu = time.perf_counter() - t0, time.process_time() - c0
        best = elapsed if best is None else min(best, elapsed)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    return best, best_cpu, value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=500_000)
    ap.add_argument("--packages", type=int, default=2_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    files, contents = build(args.files, args.packages)
    before = peak_mb()

    def baseline():
        sizes = {f["path"]: f["size"] for f in files}
        return sorted(sizes)

    best, best_cpu, result = timed(lambda: tolvane.analyze(files, contents), args.repeat)
    base, base_cpu, _ = timed(baseline, args.repeat)
    n = len(files)
    print(f"inventory: {n} files, {args.packages} packages, {len(contents)} contents supplied")
    print(f"result: status {result.status}, {len(result.applications)} applications, "
          f"{len(result.diagnostics)} diagnostics, {len(result.file_requests)} requests")
    # CPU time is the steadier figure on a shared machine
    print(f"analyze: {best:.3f} s wall, {best_cpu:.3f} s CPU (best of {args.repeat}); "
          f"{best / n * 1e6:.3f} us wall, {best_cpu / n * 1e6:.3f} us CPU per inventory file")
    print(f"baseline (dict of sizes, sorted paths): {base:.3f} s wall, {base_cpu:.3f} s CPU; "
          f"analyze/baseline {best_cpu / base_cpu:.2f} CPU, {best / base:.2f} wall")
    print(f"peak memory: {peak_mb():.0f} MB (inputs built: {before:.0f} MB)")


if __name__ == "__main__":
    main()
