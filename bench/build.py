"""Builds the benchmark's reference module and its peers from bench/peers/, against the installed
stand-in core library (libdadaz3-o.so beside c_sdk) and include/vycsdk.h.

Each build lands in build/bench/<key>/, the key hashing the sources, the tool's version and the
interpreter, so an unchanged peer is not rebuilt. A peer whose toolchain is missing is reported
with the reason instead of a module."""
import concurrent.futures
import contextlib
import hashlib
import importlib.util
import io
import os
import subprocess
import sys
import sysconfig

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "bench", "peers")
INCLUDE = os.path.join(ROOT, "include")
BUILD = os.path.join(ROOT, "build", "bench")
SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
# The module's own release flags (-O3, and calls through the GOT without PLT stubs), for every floor
# and peer: none of them loses to a compiler flag the module has.
OPTIMISE = ["-O3", "-DNDEBUG", "-fno-plt", "-fPIC", "-shared"]

# Which installed package each peer's toolchain is, as scripts/bench installs it.
TOOLCHAINS = {"cython": "Cython", "pybind11": "pybind11", "nanobind": "nanobind", "cffi": "cffi"}


class Unavailable(Exception):
    """The toolchain of a peer is not installed; the message says which and how to get it."""


def core_directory():
    spec = importlib.util.find_spec("c_sdk")
    if spec is None or spec.origin is None:
        raise RuntimeError("c_sdk is not installed in this interpreter: run scripts/setup")
    return os.path.dirname(spec.origin)


def _link_core():
    directory = core_directory()
    return ["-L" + directory, "-l:libdadaz3-o.so", "-Wl,-rpath," + directory]


def _python_include():
    return "-I" + sysconfig.get_paths()["include"]


def _key(name, files, extra):
    digest = hashlib.sha256()
    for item in [name, sys.version, core_directory(), " ".join(OPTIMISE)] + list(extra):
        digest.update(str(item).encode())
    for path in files:
        with open(path, "rb") as handle:
            digest.update(handle.read())
    return digest.hexdigest()[:16]


def _run(command, cwd):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise RuntimeError("build step failed: %s\n%s" % (" ".join(command), done.stdout[-4000:]))


def _compile(name, files, extra_key, steps):
    """Runs `steps(folder)` into a fresh folder unless a build with the same key exists; returns the
    path of the extension module `name`."""
    folder = os.path.join(BUILD, "%s-%s" % (name, _key(name, files, extra_key)))
    target = os.path.join(folder, name + SUFFIX)
    if not os.path.exists(target):
        os.makedirs(folder, exist_ok=True)
        steps(folder, target)
    return target


def _version(package):
    try:
        module = __import__(package if package == "Cython" else package.lower())
    except ImportError as error:
        raise Unavailable("%s is not usable here (%s); scripts/bench installs it" % (package, error))
    return getattr(module, "__version__", "?")


def build_floor():
    source = os.path.join(PEERS, "floor.c")

    def steps(folder, target):
        _run(["cc", "-std=c11", *OPTIMISE, _python_include(), "-I" + INCLUDE, source, "-o", target, *_link_core()], folder)

    return _compile("bench_floor", [source], [], steps)


def build_cython():
    version = _version("Cython")
    source = os.path.join(PEERS, "peer_cython.pyx")

    def steps(folder, target):
        generated = os.path.join(folder, "peer_cython.c")
        _run([sys.executable, "-m", "cython", "-3", source, "-o", generated], folder)
        _run(["cc", *OPTIMISE, _python_include(), "-I" + INCLUDE, generated, "-o", target, *_link_core()], folder)

    return _compile("peer_cython", [source], [version], steps)


def build_pybind11():
    version = _version("pybind11")
    import pybind11

    source = os.path.join(PEERS, "peer_pybind11.cpp")

    def steps(folder, target):
        _run(["c++", "-std=c++17", "-fvisibility=hidden", *OPTIMISE, _python_include(), "-I" + pybind11.get_include(),
              "-I" + INCLUDE, source, "-o", target, *_link_core()], folder)

    return _compile("peer_pybind11", [source], [version], steps)


def build_nanobind():
    version = _version("nanobind")
    import nanobind

    source = os.path.join(PEERS, "peer_nanobind.cpp")
    library = os.path.join(nanobind.source_dir(), "nb_combined.cpp")
    robin_map = os.path.join(os.path.dirname(nanobind.source_dir()), "ext", "robin_map", "include")

    def steps(folder, target):
        _run(["c++", "-std=c++17", "-fvisibility=hidden", "-fno-strict-aliasing", *OPTIMISE, _python_include(),
              "-I" + nanobind.include_dir(), "-I" + robin_map, "-I" + INCLUDE, source, library, "-o", target,
              *_link_core()], folder)

    return _compile("peer_nanobind", [source], [version], steps)


def build_cffi():
    version = _version("cffi")
    import cffi

    sys.path.insert(0, PEERS)
    import python_peers

    source = os.path.join(PEERS, "python_peers.py")

    def steps(folder, target):
        ffi = cffi.FFI()
        ffi.cdef(python_peers.CFFI_DECLARATIONS)
        ffi.set_source("peer_cffi", python_peers.CFFI_SOURCE)
        generated = os.path.join(folder, "peer_cffi.c")
        with contextlib.redirect_stdout(io.StringIO()):  # cffi announces the file it writes
            ffi.emit_c_code(generated)
        _run(["cc", *OPTIMISE, _python_include(), "-I" + INCLUDE, generated, "-o", target, *_link_core()], folder)

    return _compile("peer_cffi", [source], [version], steps)


BUILDERS = {
    "floor": build_floor,
    "cython": build_cython,
    "pybind11": build_pybind11,
    "nanobind": build_nanobind,
    "cffi": build_cffi,
}


def load(path):
    name = os.path.basename(path).split(".")[0]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def build_all(names=None):
    """Builds the floor module and every peer in parallel. Returns {name: module or Unavailable};
    a failing build of an installed toolchain raises."""
    names = list(names or BUILDERS)
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = {name: pool.submit(BUILDERS[name]) for name in names}
        for name, future in futures.items():
            try:
                results[name] = future.result()
            except Unavailable as reason:
                results[name] = reason
    return {name: result if isinstance(result, Unavailable) else load(result) for name, result in results.items()}
