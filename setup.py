"""The build step of the Python package: CMake builds the extension module.

The module is the project's shared library, built on the stable ABI of
Python 3.11 (zephlar.abi3.so); the wheel is tagged cp311-abi3 and serves
CPython 3.11 and later. The build configures the CMake project without its
tests, benchmarks and examples, builds only the module's target and takes
the module from the project's own install rule, stripped. Its CMake tree,
build-wheel/cmake, is kept between builds, and one tree serves every
interpreter: another interpreter only rebuilds the module's own sources.

The version and the summary are the CMake project's, so the package, the
library's SONAME and the CMake and pkg-config files carry one number.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
BUILD_BASE = "build-wheel"


def cmake_project():
    """The VERSION and DESCRIPTION of project() in CMakeLists.txt."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(zephlar\b(.*?)\)", text, re.MULTILINE | re.DOTALL)
    if not found:
        raise RuntimeError("CMakeLists.txt has no project(zephlar ...)")
    version = re.search(r"\bVERSION\s+([0-9.]+)", found.group(1))
    description = re.search(r'\bDESCRIPTION\s+"([^"]*)"', found.group(1))
    if not version or not description:
        raise RuntimeError("project(zephlar ...) names no VERSION or no DESCRIPTION")
    return version.group(1), description.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if shutil.which("cmake") is None:
            raise RuntimeError("building zephlar needs CMake 3.25 or later on PATH")
        tree = pathlib.Path(self.build_temp).parent / "cmake"
        configure = ["cmake", "-S", str(SOURCE), "-B", str(tree)]
        if not (tree / "CMakeCache.txt").exists() and "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += [
            # Optimised as the tested builds are (-O2), without debug
            # information.
            "-DCMAKE_BUILD_TYPE=Release",
            "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG",
            "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG",
            "-DZEPHLAR_TESTS=OFF",
            "-DZEPHLAR_BENCH=OFF",
            "-DZEPHLAR_EXAMPLES=OFF",
            "-DPython3_EXECUTABLE=" + sys.executable,
            # Named outright: CMake's own search knows only the Python
            # versions that were out when that CMake was.
            "-DPython3_INCLUDE_DIR=" + sysconfig.get_paths()["include"],
            # The install rule puts the module at the top of the prefix.
            "-DZEPHLAR_PYTHON_INSTALL_DIR=.",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(tree), "--target", "zephlar_python_module"], check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory() as staging:
            subprocess.run(
                ["cmake", "--install", str(tree), "--component", "python", "--prefix", staging, "--strip"],
                check=True,
            )
            shutil.copyfile(pathlib.Path(staging) / target.name, target)


version, description = cmake_project()
setup(
    version=version,
    description=description,
    license="Proprietary",
    # The one module is the extension; the source tree holds no Python
    # package of the distribution.
    packages=[],
    py_modules=[],
    ext_modules=[Extension("zephlar", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "bdist_wheel": {"py_limited_api": "cp311"}},
    zip_safe=False,
)
