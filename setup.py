"""Builds the extension zvkpack._zvkpack with the project's own CMake build
(the ZVKPACK_BUILD_PYTHON option), so pip and developers get the same module,
linked statically with the codec library. The package's version is the
project's, from CMakeLists.txt."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(zvkpack VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # ZVKPACK_CMAKE_BUILD_DIR: a build of this tree with the Python module
        # (say build/test), whose module is brought up to date and taken as it is.
        existing = os.environ.get("ZVKPACK_CMAKE_BUILD_DIR")
        if existing:
            build_dir = pathlib.Path(existing).resolve()
        else:
            build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
            self.configure(build_dir)
        # The processors this process may run on (a CI job's share), not the machine's.
        jobs = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "zvkpack_python",
                        "--parallel", str(jobs)], check=True)
        built = build_dir / "python" / "zvkpack" / os.path.basename(self.get_ext_filename(ext.name))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)

    def configure(self, build_dir):
        subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir),
                        "-DCMAKE_BUILD_TYPE=Release",
                        "-DZVKPACK_BUILD_PYTHON=ON",
                        "-DZVKPACK_BUILD_TESTS=OFF",
                        "-DZVKPACK_BUILD_TOOLS=OFF",
                        "-DZVKPACK_INSTALL=OFF",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"], check=True)


setup(version=project_version(), ext_modules=[CMakeExtension("zvkpack._zvkpack")], cmdclass={"build_ext": CMakeBuild})
