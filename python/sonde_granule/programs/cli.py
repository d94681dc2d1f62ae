"""The command line of every program of the package, GNU's way.

``--name=value`` and ``--name value``; ``-h``/``--help`` and ``--version``
anywhere before ``--``; a wrong command line gives its message after the
program's installed name, the usage lines (the help text up to its first blank
line) and ``Run 'PROGRAM --help' for the options.`` on standard error, with
status 2. Exit statuses shared by the programs are named here.
"""

import argparse
import importlib
import os
import sys

from .. import __version__

EXIT_OK, EXIT_FAILURE, EXIT_USAGE, EXIT_NO_PACKAGES = 0, 1, 2, 3


def program_name(default):
    """The name the program was called by (an installed sonde-NAME), else default."""
    name = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    return name if name.startswith("sonde-") else default


def usage_lines(help_text):
    """The help text up to its first blank line."""
    return help_text[:help_text.index("\n\n") + 1]


class ArgumentParser(argparse.ArgumentParser):
    """argparse with the package's help text, version and wrong-command-line message.

    ``help_text`` is printed whole by ``-h``/``--help``; ``--version`` prints
    ``PROGRAM VERSION``. Both win wherever they stand before ``--``."""

    def __init__(self, prog, help_text, **kwargs):
        super().__init__(prog=prog, add_help=False, **kwargs)
        self.help_text = help_text

    def error(self, message):
        sys.stderr.write(f"{self.prog}: {message}\n{usage_lines(self.help_text)}"
                         f"Run '{self.prog} --help' for the options.\n")
        sys.exit(EXIT_USAGE)

    def _early_options(self, argv):
        for argument in argv:
            if argument == "--":
                break
            if argument in ("-h", "--help"):
                sys.stdout.write(self.help_text)
                sys.exit(EXIT_OK)
            if argument == "--version":
                sys.stdout.write(f"{self.prog} {__version__}\n")
                sys.exit(EXIT_OK)

    def parse_args(self, args=None, namespace=None):
        argv = sys.argv[1:] if args is None else list(args)
        self._early_options(argv)
        return super().parse_args(argv, namespace)

    def parse_intermixed_args(self, args=None, namespace=None):
        argv = sys.argv[1:] if args is None else list(args)
        self._early_options(argv)
        return super().parse_intermixed_args(argv, namespace)


def fail(program, message, status=EXIT_FAILURE):
    """Prints ``PROGRAM: message`` on standard error and returns status, for ``return``."""
    sys.stderr.write(f"{program}: {message}\n")
    return status


def require(program, modules):
    """Imports the (module, Debian package) pairs; when any is missing, says which
    Debian packages to install and ends with status 3."""
    missing = []
    for module, package in modules:
        try:
            importlib.import_module(module)
        except ImportError:
            missing.append(package)
    if missing:
        names = " ".join(dict.fromkeys(missing))
        sys.stderr.write(f"{program}: missing Debian package(s): {names} (apt-get install {names})\n")
        sys.exit(EXIT_NO_PACKAGES)


def run(main, argv=None):
    """Runs a program's main and ends the process with its status; a closed standard
    output (``| head``) ends it quietly with status 1."""
    try:
        status = main(argv)
        sys.stdout.flush()
    except BrokenPipeError:
        # Nothing more can be written: do not let the interpreter's flush complain.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        status = EXIT_FAILURE
    sys.exit(status)
