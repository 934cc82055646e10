"""Builds the extension module through CMake for `pip install --no-build-isolation .`.

The module is built by the project's own CMake build, in the folder `make`
uses (`build`, or RAVELIND_BUILD_DIR), for the interpreter that runs pip, and
installed by CMake (the files of `make install`: the module and the binding
library it loads from its own folder) into the wheel.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = Path(__file__).resolve().parent
build_dir = Path(os.environ.get("RAVELIND_BUILD_DIR", here / "build")).resolve()


def version():
    text = (here / "CMakeLists.txt").read_text()
    return re.search(r"project\(ravelind VERSION ([0-9.]+)", text).group(1)


def configured_python():
    cache = build_dir / "CMakeCache.txt"
    if not cache.exists():
        return None
    found = re.search(r"^Python3_EXECUTABLE:\w+=(.*)$", cache.read_text(), re.MULTILINE)
    return found and os.path.realpath(found.group(1))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # The interpreter itself, not a virtual environment's link to it, so
        # that the build folder outlives the environment. A folder already
        # configured for it is only brought up to date, as `make` would.
        python = os.path.realpath(sys.executable)
        if configured_python() != python:
            subprocess.run(["cmake", "-S", str(here), "-B", str(build_dir), "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={python}"],
                           check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "ravelind_module"], check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory() as staging:
            subprocess.run(["cmake", "--install", str(build_dir), "--component", "python", "--prefix", staging],
                           check=True, stdout=subprocess.DEVNULL)
            for name in (target.name, "libravelind_python.so"):
                (installed,) = Path(staging).rglob(name)
                shutil.copyfile(installed, target.parent / name)


setuptools_dir = build_dir / "setuptools"
setuptools_dir.mkdir(parents=True, exist_ok=True)
setup(
    version=version(),
    packages=[],
    py_modules=[],
    ext_modules=[Extension("ravelind", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Keep setuptools' own files out of the checkout.
    options={"build": {"build_base": str(setuptools_dir)}, "egg_info": {"egg_base": str(setuptools_dir)}},
)
