"""The programs of the package, each a module with a ``main(argv=None)`` that returns
its exit status: :mod:`.inventory` (sonde-inventory), :mod:`.levels`
(sonde-levels), :mod:`.quicklook` (sonde-quicklook) and :mod:`.reprocess` (the
decisions of sonde-reprocess). The scripts installed as those programs are
faces of a few lines that find the package and call ``main``; :mod:`.cli` is
their one argument helper.

The programs' layer turns the package's exceptions into messages on standard
error, ``PROGRAM: message``, and exit statuses: 0 success, 1 a failure of the
work (each program's --help says which), 2 a wrong command line, 3 a Debian
package missing; sonde-inventory adds 4 for a page it cannot write.
"""
