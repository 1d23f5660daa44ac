"""Prints where, relative to an install prefix, this interpreter looks for
pure-Python packages: argv[1] is the prefix.

Debian's interpreter reads /usr/local/lib/pythonX.Y/dist-packages and
/usr/lib/python3/dist-packages, which its default scheme (posix_local) does
not derive from a prefix; every other interpreter's scheme does.
"""
import os
import sys
import sysconfig

prefix = sys.argv[1]
scheme = sysconfig.get_default_scheme() if hasattr(sysconfig, "get_default_scheme") else None
if scheme == "posix_local":
    version = f"{sys.version_info[0]}.{sys.version_info[1]}"
    path = "lib/python3/dist-packages" if os.path.normpath(prefix) == "/usr" else f"lib/python{version}/dist-packages"
else:
    full = sysconfig.get_path("purelib", vars={"base": prefix, "platbase": prefix})
    path = os.path.relpath(full, prefix)
print(path.replace(os.sep, "/"), end="")
