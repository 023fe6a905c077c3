#!/usr/bin/env python3
"""The Windows CE build kit of TOUCH.dll, checked as the CE 5.0 build tools
would take it (part of the subset gate).

    ce_kit.py ROOT FILE...

ROOT is the repository; the FILEs are the tree's files under src/drivers
(repository paths, the host layer left out). Prints one line per fault,
"file:line: what", and exits 1 when there is any; 0 and nothing when the
kit holds.

What holds:
- sources files. The build tool takes a SOURCES (or <CPU>_SOURCES) entry
  only from the sources file's own folder, its parent (..\\) or its CPU
  folder (arm\\); any other folder prefix is ignored with a warning and the
  file never built. Each area's folder builds a static library
  (TARGETTYPE=LIBRARY, RELEASETYPE=PLATFORM, so it lands in the board
  package's lib folder) and one folder links TOUCH.dll from all of them
  (TARGETTYPE=DYNLINK, SOURCES empty, SOURCELIBS naming every library once).
  Together the libraries build every driver .cpp file and every assembly
  routine for the target's assembler (arm\\*.s but the GNU twins *_gnu.s)
  exactly once. Within one sources file no two entries share a base name
  (their objects share one folder). The libraries' compile settings
  (WINCEOEM, CDEFINES, INCLUDES) are the same in every one, and INCLUDES
  names folders that exist. Each sources folder has the common makefile.
- dirs files: DIRS names existing folders, each with a sources or a dirs
  file (never both), and every sources folder is reached from
  src/drivers/dirs.
- Line endings: every kit file a Windows tool reads (sources, dirs,
  makefile, .def, .reg, .bib, the target's .s) has CRLF endings, and git
  checks it out so (eol=crlf in .gitattributes).
- touch.reg is in the registry compiler's form: no REGEDIT4 header, and
  every key and value inside IF BSP_NOTOUCH ! ... ENDIF, as touch.bib's
  module line is.
- docs/target-build.md ("Building for the target") names every kit file by its path
  and the steps a CE 5.0 build takes: build -c, buildrel, makeimg, and the
  OS design's SYSGEN_TOUCH.
"""
import os
import re
import subprocess
import sys

DRIVERS = "src/drivers"
TOUCH = DRIVERS + "/touch"
CPU_FOLDER = "arm"
SOURCES_MACRO = re.compile(r"^(?:SOURCES|[A-Z0-9]+_SOURCES)$")
COMMON_MACROS = ("WINCEOEM", "CDEFINES", "INCLUDES")
LIBRARY_PATH = "$(_TARGETPLATROOT)\\lib\\$(_CPUINDPATH)\\{}.lib"
MAKEFILE_LINE = "!INCLUDE $(_MAKEENVROOT)\\makefile.def"
KIT_PAGE = "docs/target-build.md"
KIT_PAGE_TITLE = "# Building for the target"
KIT_PAGE_STEPS = ("build -c", "buildrel", "makeimg", "SYSGEN_TOUCH")
NO_TOUCH_IF = "IF BSP_NOTOUCH !"

faults = []


def fault(path, line, what):
    faults.append(f"{path}:{line}: {what}")


def read_lines(root, path):
    with open(os.path.join(root, path), "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n").split("\n")


class Makefile:
    """The macros of a sources or dirs file: name -> (line, words)."""

    def __init__(self, root, path):
        self.path = path
        self.macros = {}
        name, line, words = None, 0, []
        for number, text in enumerate(read_lines(root, path), 1):
            text = text.split("#", 1)[0].rstrip()
            more = text.endswith("\\")
            if more:
                text = text[:-1]
            if name is None:
                if not text.strip():
                    continue
                if text.lstrip().startswith("!"):
                    fault(path, number, "preprocessor directives are not checked here: write the macros out")
                    continue
                match = re.match(r"^([A-Za-z0-9_]+)\s*=(.*)$", text)
                if not match:
                    fault(path, number, "not a macro definition")
                    continue
                name, line, words = match.group(1), number, match.group(2).split()
            else:
                words += text.split()
            if not more:
                if name in self.macros:
                    fault(path, line, f"{name} is defined twice")
                self.macros[name] = (line, words)
                name = None

    def value(self, name):
        return " ".join(self.macros.get(name, (0, []))[1])

    def line(self, name):
        return self.macros.get(name, (1, []))[0] or 1


def resolve(folder, entry):
    """The repository path of a sources entry, from its folder."""
    return os.path.normpath(os.path.join(folder, entry.replace("\\", "/"))).replace(os.sep, "/")


def check_entry(sources, macro, entry):
    line = sources.line(macro)
    if "/" in entry:
        fault(sources.path, line, f"{macro} entry {entry}: folders are separated by \\ on the target")
        return False
    if "$" in entry:
        fault(sources.path, line, f"{macro} entry {entry}: a macro in an entry cannot be checked")
        return False
    parts = entry.split("\\")
    if len(parts) == 1 or (len(parts) == 2 and parts[0].lower() in ("..", CPU_FOLDER)):
        return True
    fault(sources.path, line,
          f"{macro} entry {entry}: the build tool takes files only from the sources file's folder, "
          f"its parent (..\\) or its CPU folder ({CPU_FOLDER}\\); it ignores this one")
    return False


def check_sources(root, tree):
    paths = sorted(p for p in tree if os.path.basename(p) == "sources")
    files = [Makefile(root, p) for p in paths]
    libraries = [s for s in files if s.value("TARGETTYPE").upper() == "LIBRARY"]
    dlls = [s for s in files if s.value("TARGETTYPE").upper() == "DYNLINK"]
    for s in files:
        if s not in libraries and s not in dlls:
            fault(s.path, s.line("TARGETTYPE"), "TARGETTYPE is neither LIBRARY nor DYNLINK")

    built = {}  # repository path -> sources files that build it
    for s in files:
        folder = os.path.dirname(s.path)
        names = {}
        for macro, (line, words) in sorted(s.macros.items()):
            if not SOURCES_MACRO.match(macro):
                continue
            for entry in words:
                if not check_entry(s, macro, entry):
                    continue
                path = resolve(folder, entry)
                if path not in tree:
                    fault(s.path, line, f"{macro} lists {entry}, which is not in the tree")
                built.setdefault(path, []).append(s.path)
                base = os.path.splitext(os.path.basename(path))[0].lower()
                if base in names:
                    fault(s.path, line, f"{entry} and {names[base]} share the object name {base}")
                names[base] = entry
        if not os.path.isfile(os.path.join(root, folder, "makefile")):
            fault(s.path, 1, f"{folder}/makefile is missing")
        elif MAKEFILE_LINE not in [t.strip() for t in read_lines(root, folder + "/makefile")]:
            fault(folder + "/makefile", 1, f"is not the build system's stub ({MAKEFILE_LINE})")

    targets = [l for l in tree if l.endswith(".cpp")]
    targets += [a for a in tree if re.search(r"/arm/[^/]+\.s$", a) and not a.endswith("_gnu.s")]
    for path in sorted(targets):
        by = [b for b in built.get(path, []) if b in [l.path for l in libraries]]
        if not by:
            fault(path, 1, "no library's sources file builds it")
        elif len(by) > 1:
            fault(path, 1, "built by more than one library: " + ", ".join(by))
    for s in dlls:
        for macro in s.macros:
            if SOURCES_MACRO.match(macro) and s.macros[macro][1]:
                fault(s.path, s.line(macro), f"{macro}: the DLL's folder compiles nothing; its libraries hold every file")

    names = {}
    for s in libraries:
        name = s.value("TARGETNAME")
        if not name:
            fault(s.path, 1, "TARGETNAME is missing")
        elif name.lower() in names:
            fault(s.path, s.line("TARGETNAME"), f"TARGETNAME {name} is also {names[name.lower()]}'s")
        names[name.lower()] = s.path
        if s.value("RELEASETYPE").upper() != "PLATFORM":
            fault(s.path, s.line("RELEASETYPE"), "RELEASETYPE=PLATFORM puts the library where the DLL's SOURCELIBS look")
    if libraries:
        first = libraries[0]
        for s in libraries[1:]:
            for macro in COMMON_MACROS:
                if s.value(macro) != first.value(macro):
                    fault(s.path, s.line(macro), f"{macro} differs from {first.path}'s: the libraries build alike")
        for s in libraries:
            for folder in s.value("INCLUDES").split(";"):
                if folder and "$" not in folder and not os.path.isdir(
                        os.path.join(root, resolve(os.path.dirname(s.path), folder))):
                    fault(s.path, s.line("INCLUDES"), f"INCLUDES names {folder}, which is no folder")

    if len(dlls) != 1:
        fault(TOUCH, 1, f"{len(dlls)} sources files link a DLL; TOUCH.dll needs exactly one")
    for s in dlls:
        if s.value("TARGETNAME") != "TOUCH":
            fault(s.path, s.line("TARGETNAME"), "the DLL is TARGETNAME=TOUCH")
        deffile = s.value("DEFFILE")
        if not deffile or resolve(os.path.dirname(s.path), deffile) not in tree:
            fault(s.path, s.line("DEFFILE"), f"DEFFILE {deffile or '(none)'} is not in the tree")
        want = sorted(LIBRARY_PATH.format(l.value("TARGETNAME")).lower() for l in libraries)
        have = sorted(w.lower() for w in s.macros.get("SOURCELIBS", (0, []))[1])
        if have != want:
            fault(s.path, s.line("SOURCELIBS"),
                  "SOURCELIBS must name each library once: " + " ".join(LIBRARY_PATH.format(
                      l.value("TARGETNAME")) for l in libraries))
    return [os.path.dirname(s.path) for s in files]


def check_dirs(root, tree, source_folders):
    reached = set()
    pending = [DRIVERS]
    while pending:
        folder = pending.pop()
        path = folder + "/dirs"
        if path not in tree:
            continue
        if folder + "/sources" in tree:
            fault(path, 1, "a folder holds a dirs or a sources file, not both")
        d = Makefile(root, path)
        for entry in d.macros.get("DIRS", (0, []))[1]:
            sub = folder + "/" + entry.replace("\\", "/")
            if sub + "/sources" in tree:
                reached.add(sub)
            elif sub + "/dirs" in tree:
                pending.append(sub)
            else:
                fault(path, d.line("DIRS"), f"DIRS lists {entry}, which has no sources or dirs file")
    for folder in source_folders:
        if folder not in reached:
            fault(folder + "/sources", 1, f"no dirs file from {DRIVERS}/dirs lists this folder")


def kit_files(tree):
    kinds = ("sources", "dirs", "makefile")
    return sorted(p for p in tree if os.path.basename(p) in kinds
                  or p.endswith((".def", ".reg", ".bib"))
                  or (p.endswith(".s") and not p.endswith("_gnu.s")))


def check_line_endings(root, files):
    for path in files:
        with open(os.path.join(root, path), "rb") as f:
            data = f.read()
        pieces = data.split(b"\n")
        for number, piece in enumerate(pieces, 1):
            last = number == len(pieces)
            if (piece[:-1] if not last else piece).count(b"\r") or (not last and not piece.endswith(b"\r")) \
                    or (last and piece):
                fault(path, number, "a Windows tool reads this file: every line must end in CRLF")
                break
    if subprocess.run(["git", "-C", root, "rev-parse", "--is-inside-work-tree"],
                      capture_output=True).returncode != 0:
        return
    result = subprocess.run(["git", "-C", root, "check-attr", "eol", "--"] + files,
                            capture_output=True, text=True, check=True)
    for line in result.stdout.splitlines():
        path, _, value = line.rpartition(": eol: ")
        if value != "crlf":
            fault(path, 1, "git must check this file out with CRLF endings (eol=crlf in .gitattributes)")


def directives(root, path):
    """(line number, text) of every line that is neither blank nor a comment."""
    for number, text in enumerate(read_lines(root, path), 1):
        text = text.strip()
        if text and not text.startswith(";"):
            yield number, text


def check_no_touch_wrapper(root, path, outside_allowed):
    depth = 0
    outside = False
    for number, text in directives(root, path):
        word = text.split()[0].upper()
        if text.upper() in ("REGEDIT4", "WINDOWS REGISTRY EDITOR VERSION 5.00"):
            fault(path, number, "the registry compiler takes no REGEDIT4 header")
        elif word == "IF":
            if depth == 0 and text != NO_TOUCH_IF:
                fault(path, number, f"the outermost condition is {NO_TOUCH_IF}")
            depth += 1
        elif word == "ENDIF":
            depth -= 1
        elif depth == 0 and text.upper() not in outside_allowed and not outside:
            outside = True
            fault(path, number, f"outside {NO_TOUCH_IF} ... ENDIF (and what follows): "
                  "setting BSP_NOTOUCH must leave it out")
    if depth != 0:
        fault(path, 1, "IF and ENDIF do not pair")


def check_kit_page(root, files):
    lines = read_lines(root, KIT_PAGE)
    if not lines or lines[0] != KIT_PAGE_TITLE:
        fault(KIT_PAGE, 1, f'not the page "{KIT_PAGE_TITLE[2:]}"')
        return
    page = "\n".join(lines)
    for path in files:
        if "`" + path + "`" not in page:
            fault(KIT_PAGE, 1, f'"{KIT_PAGE_TITLE[2:]}" does not name `{path}`')
    for step in KIT_PAGE_STEPS:
        if step not in page:
            fault(KIT_PAGE, 1, f'"{KIT_PAGE_TITLE[2:]}" does not give the step {step}')


def main():
    root, tree = sys.argv[1], set(sys.argv[2:])
    check_dirs(root, tree, check_sources(root, tree))
    files = kit_files(tree)
    check_line_endings(root, files)
    for path in files:
        if path.endswith(".reg"):
            check_no_touch_wrapper(root, path, ())
        elif path.endswith(".bib"):
            check_no_touch_wrapper(root, path, ("MODULES",))
    check_kit_page(root, files)
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
