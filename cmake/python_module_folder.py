"""Prints the folder, relative to the install prefix given, into which an extension module is
installed so that this interpreter finds it for that prefix.

The interpreter's own package folders come first: of its install schemes (its default scheme,
then the others), the first whose platform folder lies in the prefix's lib folder and is on
sys.path. Debian's interpreter so gives lib/python3.X/dist-packages for /usr/local and
lib/python3/dist-packages for /usr. Any other prefix gets the standard layout of a prefix,
which the interpreter searches once that folder is added (PYTHONPATH, site.addsitedir)."""
import os
import sys
import sysconfig


def module_folder(prefix):
    prefix = os.path.normpath(prefix)
    default = sysconfig.get_default_scheme()
    schemes = [default] + sorted(name for name in sysconfig.get_scheme_names() if name != default)
    searched = {os.path.normpath(path) for path in sys.path if path}
    for scheme in schemes:
        try:
            folder = os.path.normpath(sysconfig.get_path("platlib", scheme))
        except KeyError:
            continue
        relative = os.path.relpath(folder, prefix)
        if folder in searched and relative.split(os.sep)[0] == "lib":
            return relative
    standard = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(standard, prefix)


if __name__ == "__main__":
    print(module_folder(sys.argv[1]))
