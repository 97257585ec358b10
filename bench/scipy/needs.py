"""The scripts here need numpy, scipy and tomllib (Python 3.11): without them they say why and
exit with status 0, so that a run of the benchmarks goes on without the scipy figures."""
import sys


def require_scipy(script):
    try:
        import tomllib  # noqa: F401
        import numpy  # noqa: F401
        import scipy.optimize  # noqa: F401
    except ImportError as e:
        print(f"{script}: skipped: {e} in {sys.executable}; run it with /usr/bin/python3, which has Debian's "
              "python3-numpy and python3-scipy")
        sys.exit(0)
