#!/usr/bin/env python3
"""Installs zephlar the three ways a user does and uses each installed copy
against the fake service, timing every user command.

    check_install.py [--build DIR]

1. `cmake --install DIR --prefix TMP --strip` from a built tree (default
   build/), then checks the installed names, the SONAME and that no
   installed binary keeps debug information or a symbol table.
2. Builds consumer.c with `pkg-config --cflags --libs zephlar` and the CMake
   project cmake_project/ with find_package(zephlar), against that prefix
   alone, and runs each: one call to the service. Configures the same
   project with zephlar's sources as a subproject and reads its build plan.
3. Imports the module that step 1 installed, with the prefix's directory on
   PYTHONPATH, and makes one call.
4. `pip install --no-build-isolation` of the source tree into a fresh venv
   of Debian's python3, and of one pyenv 3.13 or 3.12 when the machine has
   one; each imports zephlar from outside the source tree, reads its version
   from the package metadata and makes one call. A venv gets setuptools and
   wheel without the package index: from the interpreter's own copies (the
   wheels CPython ships for its test suite) or Debian's
   (/usr/share/python-wheels, for Debian's interpreter). An interpreter with
   neither is skipped with the reason.

Every copy must report the one version of the project: the pkg-config file,
the CMake package and the Python package metadata.
"""

import argparse
import ctypes
import os
import pathlib
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "python"))
import interpreters  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"
DEBIAN_WHEELS = "/usr/share/python-wheels"
OTHER_PYTHONS = ["3.13", "3.12"]
PR_SET_PDEATHSIG = 1


class Failure(Exception):
    pass


def run(command, label=None, **kwargs):
    """Runs `command` with its output kept; prints the time it took when
    `label` names it a user command. The output, or a Failure with it."""
    started = time.monotonic()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, **kwargs)
    if done.returncode != 0:
        raise Failure(f"failed (exit {done.returncode}): {shlex.join(map(str, command))}\n{done.stdout[-6000:]}")
    if label:
        print(f"{time.monotonic() - started:7.1f}s  {label}", flush=True)
    return done.stdout


def describe_install(prefix):
    """Prints the installed files, their sizes and links."""
    print("installed under the prefix:")
    for path in sorted(prefix.rglob("*")):
        if path.is_symlink():
            print(f"  {'link':>10}  {path.relative_to(prefix)} -> {os.readlink(path)}")
        elif path.is_file():
            print(f"  {path.stat().st_size:>10}  {path.relative_to(prefix)}")


def check_library(prefix):
    libraries = {path.name: path for path in prefix.rglob("libzephlar.so*")}
    links = {name: os.readlink(path) for name, path in libraries.items() if path.is_symlink()}
    real = [name for name, path in libraries.items() if not path.is_symlink()]
    if len(real) != 1 or not re.fullmatch(r"libzephlar\.so\.\d+\.\d+\.\d+", real[0]):
        raise Failure(f"expected one libzephlar.so.X.Y.Z, found {sorted(libraries)}")
    soname = "libzephlar.so." + real[0].split(".")[2]
    if links != {"libzephlar.so": soname, soname: real[0]}:
        raise Failure(f"expected libzephlar.so -> {soname} -> {real[0]}, found {links}")
    dynamic = run(["readelf", "-d", libraries[real[0]]])
    if f"Library soname: [{soname}]" not in dynamic:
        raise Failure(f"{real[0]} does not carry the SONAME {soname}")
    return real[0].removeprefix("libzephlar.so.")


def check_stripped(prefix):
    for path in prefix.rglob("*.so*"):
        if path.is_symlink():
            continue
        sections = run(["readelf", "-S", "-W", path])
        kept = sorted(set(re.findall(r"\s(\.debug_\w+|\.symtab)\s", sections)))
        if kept:
            raise Failure(f"{path.relative_to(prefix)} was installed with {', '.join(kept)}")


def end_with_parent():
    """Runs in the service's process before exec: it is killed when this
    script ends, whatever ends it (a time limit, for one)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start_service(build):
    service = subprocess.Popen([str(build / "tests" / "fake_service")], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, universal_newlines=True, preexec_fn=end_with_parent)
    base_url = service.stdout.readline().strip()
    if not base_url:
        service.kill()
        raise Failure("the fake service did not start")
    return service, base_url


def check_subproject(work):
    """Configures cmake_project/ with zephlar's sources as a subproject and
    reads its build plan (not built: that is the pip build's code again):
    zephlar's tests, benchmarks and examples are not in it, every output of
    zephlar's is under its own binary directory, and the consumer's
    compile line names only the public header's directory."""
    if not shutil.which("ninja"):
        print("skipped: the subproject's build plan is read from Ninja's, and there is no ninja")
        return
    tree = work / "subproject"
    run(["cmake", "-S", HERE / "cmake_project", "-B", tree, "-G", "Ninja", "-DZEPHLAR_SOURCE_DIR=" + str(SOURCE)],
        label="cmake -S cmake_project -DZEPHLAR_SOURCE_DIR=... (zephlar as a subproject)")
    outputs = []
    for line in run(["ninja", "-C", tree, "-t", "targets", "all"]).splitlines():
        path, rule = line.rsplit(": ", 1)
        if rule != "phony":
            outputs.append(os.path.relpath(path, tree) if os.path.isabs(path) else path)
    zephlar_files = [o for o in outputs if re.search(r"(libzephlar\.so|zephlar\.abi3\.so)", o)]
    if not zephlar_files or any(not o.startswith("zephlar/") for o in zephlar_files):
        raise Failure(f"zephlar's outputs are not all under its binary directory: {zephlar_files}")
    own = [o for o in outputs if re.match(r"zephlar/(tests|bench|examples)/", o)]
    if own:
        raise Failure(f"the subproject builds zephlar's tests, benchmarks or examples: {own[:5]}")
    compile_line = next(line for line in run(["ninja", "-C", tree, "-t", "commands", "consumer"]).splitlines()
                        if "consumer.c" in line and " -c " in line)
    includes = [flag for flag in shlex.split(compile_line) if flag.startswith(("-I", "-isystem"))]
    if includes != ["-I" + str(SOURCE / "ffi" / "include")]:
        raise Failure(f"the consumer compiles with {includes}, not the public header's directory alone")


def offline_wheel_dirs(python):
    """Where a venv of `python` finds setuptools and wheel without the
    package index."""
    stdlib = run([python, "-c", "import sysconfig; print(sysconfig.get_path('stdlib'))"]).strip()
    found = [os.path.join(stdlib, "test"), os.path.join(stdlib, "test", "wheeldata")]
    if os.path.realpath(python) == os.path.realpath(DEBIAN_PYTHON):
        # Debian's setuptools carries changes that only Debian's
        # interpreter supports.
        found.append(DEBIAN_WHEELS)
    return [d for d in found if any(pathlib.Path(d).glob("setuptools-*.whl"))]


def pip_install(python, work, base_url, version, required):
    """Installs the source tree into a fresh venv of `python` with pip and
    runs the Python consumer there. When the venv can get no setuptools and
    wheel, says so, or fails when the interpreter is `required`."""
    name = interpreters.describe(python).version
    venv = work / ("venv-" + name)
    run([python, "-m", "venv", venv])
    venv_python = venv / "bin" / "python"
    finds = [arg for d in offline_wheel_dirs(python) for arg in ("--find-links", d)]
    try:
        run([venv_python, "-m", "pip", "install", "--no-index", *finds, "setuptools", "wheel"])
    except Failure as failure:
        reason = (f"Python {name} ({python}) finds no setuptools and wheel without the package index "
                  f"(looked in {', '.join(offline_wheel_dirs(python)) or 'no directory that has them'})")
        if required:
            raise Failure(f"{reason}\n{failure}")
        print("skipped: " + reason)
        return
    run([venv_python, "-m", "pip", "install", "--no-build-isolation", "--no-index", SOURCE],
        label=f"pip install --no-build-isolation . (venv of Python {name})")
    print(run([venv_python, HERE / "python_consumer.py", base_url, "--under", venv, "--version", version],
              cwd=work), end="")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=pathlib.Path, default=SOURCE / "build")
    args = parser.parse_args()
    build = args.build.resolve()

    work = pathlib.Path(tempfile.mkdtemp(prefix="zephlar-install-"))
    prefix = work / "prefix"
    service, base_url = start_service(build)
    try:
        run(["cmake", "--install", build, "--prefix", prefix, "--strip"], label="cmake --install --strip")
        describe_install(prefix)
        library_version = check_library(prefix)
        check_stripped(prefix)

        pkg_env = dict(os.environ, PKG_CONFIG_PATH=str(next(prefix.rglob("pkgconfig"))))
        version = run(["pkg-config", "--modversion", "zephlar"], env=pkg_env).strip()
        package_version = re.search(r'PACKAGE_VERSION "([^"]*)"',
                                    next(prefix.rglob("zephlarConfigVersion.cmake")).read_text()).group(1)
        if not version == package_version == library_version:
            raise Failure(f"versions differ: pkg-config {version}, CMake package {package_version}, "
                          f"library {library_version}")

        flags = run(["pkg-config", "--cflags", "--libs", "zephlar"], env=pkg_env).split()
        compiler = os.environ.get("CC", "cc")
        run([compiler, "-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic", HERE / "consumer.c", *flags, "-o",
             work / "c_consumer"], label="cc consumer.c $(pkg-config --cflags --libs zephlar)")
        library_dir = str(next(prefix.rglob("libzephlar.so")).parent)
        print(run([work / "c_consumer", base_url], env=dict(os.environ, LD_LIBRARY_PATH=library_dir))[:100])

        project = work / "cmake_project"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        run(["cmake", "-S", HERE / "cmake_project", "-B", project, *generator, "-DCMAKE_PREFIX_PATH=" + str(prefix)],
            label="cmake -S cmake_project (find_package(zephlar))")
        run(["cmake", "--build", project], label="cmake --build cmake_project")
        print(run([project / "consumer", base_url])[:100])

        check_subproject(work)

        module_dir = next(prefix.rglob("zephlar.abi3.so")).parent
        print(run([DEBIAN_PYTHON, HERE / "python_consumer.py", base_url, "--under", module_dir], cwd=work,
                  env=dict(os.environ, PYTHONPATH=str(module_dir))), end="")

        pip_install(DEBIAN_PYTHON, work, base_url, version, required=True)
        other = next(filter(None, (interpreters.find(v, besides=[DEBIAN_PYTHON]) for v in OTHER_PYTHONS)), None)
        if other is None:
            print(f"skipped: no Python {' or '.join(OTHER_PYTHONS)} on this machine")
        else:
            pip_install(other.path, work, base_url, version, required=False)
    except Failure as failure:
        print(failure, file=sys.stderr)
        return 1
    finally:
        service.terminate()
        service.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("install checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
