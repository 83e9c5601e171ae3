"""Builds and installs the runlog extension for the interpreter that runs pip.

The extension is made by the project's own CMake build, so the list of
sources stays in src/CMakeLists.txt alone: build_ext configures that build
for sys.executable, builds the module target and lets `cmake --install` put
the module, its type stub and the py.typed marker where setuptools collects
them. The metadata is in setup.cfg; the version comes from CMakeLists.txt.

Offline (no package index), with the setuptools and wheel of the venv:
    python -m pip install --no-build-isolation .
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*runlog\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not found:
        sys.exit("setup.py: no 'project(runlog VERSION ...)' in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    """build_ext that runs the CMake build instead of compiling sources itself."""

    def build_extension(self, ext):
        cmake = os.environ.get("CMAKE") or shutil.which("cmake")
        if not cmake:
            sys.exit("setup.py: building runlog needs CMake 3.25 or later on PATH (or $CMAKE)")
        # cmake --install puts the module under its own file name, which is
        # the same one setuptools expects here (the interpreter's EXT_SUFFIX).
        target_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        config = "Debug" if self.debug else "Release"
        version = "%d.%d" % sys.version_info[:2]
        generator = []
        if not os.environ.get("CMAKE_GENERATOR") and shutil.which("ninja"):
            generator = ["-G", "Ninja"]
        self.spawn([
            cmake, "-S", HERE, "-B", build_dir, *generator,
            "-DRUNLOG_PYTHON=" + sys.executable,
            "-DRUNLOG_PYTHON_VERSION=" + version,
            "-DRUNLOG_TESTS=OFF",
            "-DCMAKE_BUILD_TYPE=" + config,
            "-DRUNLOG_INSTALL_DIR=" + target_dir,
        ])
        jobs = str(self.parallel or os.cpu_count() or 1)
        self.spawn([cmake, "--build", build_dir, "--config", config, "--target", "runlog",
                    "--parallel", jobs])
        self.spawn([cmake, "--install", build_dir, "--config", config, "--component", "runlog"])


setup(
    version=project_version(),
    ext_modules=[Extension("runlog", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
