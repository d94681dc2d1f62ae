"""The Python and shell side as one toolkit on the variable table, checked by its layout.

Usage: test_package_layout.py SOURCE_DIR   (with SONDE_VARIABLES_JSON=BUILD/sonde_variables.json)

- No literal of the format or the day directory's protocol (a file, journal or
  lock name, a dimension name, a missing marker or fill value, a record length,
  a Magnus constant) in the package's code or the programs' code: docstrings and
  help texts aside, each is read from the table the build writes.
- Each program of scripts/ is a face of a few lines that imports no private module.
- Granules are opened for reading by netCDF4 in one module of the package.
- No file name of the format in the shell's code lines (comments and here-documents aside).
- Every module of the package is on the architecture page.
"""

import ast
import json
import os
import re
import sys
import unittest

SOURCE = None
TABLE = None


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def python_files(directory):
    for root, _, names in os.walk(directory):
        for name in sorted(names):
            if name.endswith(".py"):
                yield os.path.join(root, name)


def package_files():
    return list(python_files(os.path.join(SOURCE, "python", "sonde_granule")))


def code_constants(path):
    """The constants of a Python file's code: (line, value) of every str and number
    literal that is not a docstring nor part of a help text (a value assigned to a
    name with HELP in it)."""
    tree = ast.parse(read(path), path)
    skipped = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            body = node.body
            if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant):
                skipped.add(id(body[0].value))
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and "HELP" in t.id for t in node.targets):
            for inner in ast.walk(node.value):
                skipped.add(id(inner))
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and id(node) not in skipped:
            found.append((node.lineno, node.value))
        if (isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub)
                and isinstance(node.operand, ast.Constant) and id(node) not in skipped):
            skipped.add(id(node.operand))
            if isinstance(node.operand.value, (int, float)):
                found.append((node.lineno, -node.operand.value))
    return [(line, value) for line, value in found if id(value) not in skipped]


def format_facts():
    """The texts and numbers of the format and the protocol, from the table."""
    protocol = TABLE["day_directory"]
    names = {protocol[key] for key in ("output_directory", "granule_file", "index_file",
                                       "lock_file", "done_journal")}
    names |= set(protocol["unsettled_journals"]) | {protocol["staging_prefix"]}
    names |= {entry["name"] for entry in TABLE["input_files"]}
    names |= set(TABLE["dimensions"].values())
    numbers = {float(v) for v in TABLE["missing_markers"].values()}
    numbers |= {float(v) for v in TABLE["fill_values"].values()}
    numbers |= {float(length) for length in TABLE["file_types"]["record_lengths"]}
    numbers |= {float(TABLE["magnus"][key]) for key in ("e0_hpa", "a", "b_celsius")}
    return names, numbers


class LiteralsOfTheFormat(unittest.TestCase):
    def test_the_package_and_programs_read_every_fact_from_the_table(self):
        names, numbers = format_facts()
        self.assertIn("sonde.nc", names)  # the table is the converter's
        self.assertIn(-32768.0, numbers)
        found = []
        for path in package_files():
            for line, value in code_constants(path):
                where = f"{os.path.relpath(path, SOURCE)}:{line}"
                if isinstance(value, str) and any(name in value for name in names):
                    found.append(f"{where}: {value!r}")
                elif (isinstance(value, (int, float)) and not isinstance(value, bool)
                      and float(value) in numbers):
                    found.append(f"{where}: {value!r}")
        self.assertEqual(found, [], "literals of the format in the package's code")

    def test_the_shell_spells_no_file_name_of_the_format(self):
        names, _ = format_facts()
        files = [name for name in names if "." in name]
        found = []
        path = os.path.join(SOURCE, "scripts", "reprocess")
        heredoc = None
        for number, line in enumerate(read(path).splitlines(), 1):
            if heredoc is not None:
                if line.strip() == heredoc:
                    heredoc = None
                continue
            start = re.search(r"<<-?\s*'?(\w+)'?", line)
            if start:
                heredoc = start.group(1)
            code = line.split("#", 1)[0] if not line.lstrip().startswith("#") else ""
            found += [f"scripts/reprocess:{number}: {name}" for name in files if name in code]
        self.assertEqual(found, [])


class Faces(unittest.TestCase):
    def test_each_python_program_is_a_face_of_the_package(self):
        scripts = os.path.join(SOURCE, "scripts")
        for name in ("inventory", "levels", "quicklook"):
            with self.subTest(program=name):
                text = read(os.path.join(scripts, name))
                tree = ast.parse(text)
                docstring = ast.get_docstring(tree, clean=False) or ""
                code = [line for line in text.replace(docstring, "").splitlines()
                        if line.strip() and not line.lstrip().startswith("#")]
                self.assertLess(len(code), 20, "a face is a few lines")
                imports = [node for node in ast.walk(tree) if isinstance(node, ast.ImportFrom)]
                self.assertEqual([(node.module, [a.name for a in node.names]) for node in imports],
                                 [("sonde_granule.programs", [name])])
                self.assertIn(f"sys.exit({name}.main())", text)
                self.assertIn('PACKAGE_DIR = "../python"', text)  # rewritten by the install
                module = os.path.join(SOURCE, "python", "sonde_granule", "programs", name + ".py")
                self.assertIn("def main(", read(module))
        reprocess = read(os.path.join(scripts, "reprocess"))
        self.assertIsNone(re.search(r"sonde_granule\._", reprocess))

    def test_no_module_imports_a_private_module_of_another_package(self):
        found = []
        faces = [os.path.join(SOURCE, "scripts", name) for name in ("inventory", "levels", "quicklook")]
        for path in package_files() + faces:
            tree = ast.parse(read(path))
            for node in ast.walk(tree):
                if isinstance(node, ast.ImportFrom) and node.module:
                    if any(part.startswith("_") and part != "__future__"
                           for part in node.module.split(".")):
                        found.append(f"{path}:{node.lineno}")
        self.assertEqual(found, [])


class OneLayerOpensGranules(unittest.TestCase):
    def test_granules_are_opened_for_reading_in_one_module(self):
        opening = re.compile(r"netCDF4\.Dataset\((?![^)]*[\"']w[\"'])")
        where = sorted({os.path.relpath(path, SOURCE) for path in package_files()
                        if opening.search(read(path))})
        # The reading paths go through the netCDF library's own calls: netCDF4-python,
        # if it opens a granule at all, does so in granule.py.
        self.assertLessEqual(set(where), {"python/sonde_granule/io/granule.py"})
        calls = sorted({os.path.relpath(path, SOURCE) for path in package_files()
                        if "nc_open" in read(path)})
        self.assertEqual(calls, ["python/sonde_granule/io/netcdf_library.py"])
        users = sorted({os.path.relpath(path, SOURCE) for path in package_files()
                        if re.search(r"netcdf_library\.File\(", read(path))})
        self.assertEqual(users, ["python/sonde_granule/io/granule.py"])
        scripts = [name for name in ("reprocess", "inventory", "levels", "quicklook")
                   if "netCDF4" in read(os.path.join(SOURCE, "scripts", name))]
        self.assertEqual(scripts, [])


class ArchitecturePage(unittest.TestCase):
    def test_every_module_of_the_package_is_on_the_page(self):
        page = read(os.path.join(SOURCE, "docs", "architecture.md"))
        missing = []
        for path in package_files():
            name = os.path.basename(path)
            if name == "__init__.py":
                continue
            directory = os.path.basename(os.path.dirname(path))
            if f"`{name}`" not in page or f"`{directory}/`" not in page:
                missing.append(os.path.relpath(path, SOURCE))
        self.assertEqual(missing, [])


if __name__ == "__main__":
    SOURCE = os.path.realpath(sys.argv[1])
    with open(os.environ["SONDE_VARIABLES_JSON"], encoding="utf-8") as f:
        TABLE = json.load(f)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
