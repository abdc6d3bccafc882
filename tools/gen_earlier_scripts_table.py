#!/usr/bin/python3
"""Writes src/relax/tables/earlier_scripts_table.cpp: the size and hash of every
helper-script text an earlier veltris.x wrote without the scripts' last line
("# Written by veltris.x ..."), so that a start knows such a copy for the
program's own and writes it over instead of refusing it as a user's file.
Texts that end with that line need no entry: the line itself tells them.

The texts are formed from the repository's history, commit by commit, as that
commit's build and writer formed them:
  * that commit's tools/embed_scripts.cmake is run (cmake -P) over its
    src/relax/scripts/*.py and scripts/common/parsing.py, and each script's
    raw string is taken from the generated source;
  * where its writer (src/relax/writepytools.cpp) fills the line
    "#@memberfiles" from relax::script_member_names, that commit's
    src/relax/memberfiles.cpp is compiled with a small driver that prints the
    filled lines, and they are put in as the writer put them;
  * a commit whose writer appends the last line is passed over.
The hash is 64-bit FNV-1a over the script's name, a zero byte and its whole
text (earlier_script_hash in src/relax/earlierscripts.h). No later version writes a script without the
last line, so the table is complete once made; it is made again only to
check it.

Run from the repository root (git, cmake and g++ on PATH):
    /usr/bin/python3 tools/gen_earlier_scripts_table.py [REV]
REV (default HEAD) is the last commit walked. With "--texts REV FOLDER" it
writes the scripts REV wrote into FOLDER instead (the tests' copy of an
earlier release's scripts is made so).
"""
import os
import re
import subprocess
import sys
import tempfile

OUT = "src/relax/tables/earlier_scripts_table.cpp"
MARK = "kScriptMarkLine"
FILL = "\n#@memberfiles\n"

DRIVER = r"""
#include <cstdio>
#include <optional>
#include <string>
#include "relax/memberfiles.h"
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const auto t = relax::script_member_names(argv[i]);
    std::fputs(t ? t->c_str() : "", stdout);
    std::fputc('\0', stdout);
  }
}
"""


def git(*args, binary=False):
    out = subprocess.run(["git", *args], check=True, stdout=subprocess.PIPE).stdout
    return out if binary else out.decode()


def object_id(rev, path):
    r = subprocess.run(["git", "rev-parse", "--verify", "-q", f"{rev}:{path}"], stdout=subprocess.PIPE)
    return r.stdout.decode().strip() if r.returncode == 0 else None


def fnv1a64(name, text):
    h = 0xCBF29CE484222325
    for b in name.encode() + b"\0" + text:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def extract(rev, path, into):
    """Writes the tree `path` of `rev` under the folder `into`."""
    archive = git("archive", "--format=tar", rev, path, binary=True)
    subprocess.run(["tar", "-x", "-C", into], input=archive, check=True)


def embedded_texts(rev, work):
    """{script name: embedded text} as that commit's build embedded them."""
    root = tempfile.mkdtemp(dir=work)
    extract(rev, "src/relax/scripts", root)
    extract(rev, "tools/embed_scripts.cmake", root)
    scripts = os.path.join(root, "src/relax/scripts")
    listed = sorted(os.path.join(scripts, f) for f in os.listdir(scripts) if f.endswith(".py"))
    out = os.path.join(root, "embedded.cpp")
    # Every form of the build's call is given at once: earlier ones passed
    # the scripts as a list, later ones their folder.
    subprocess.run(["cmake", f"-DOUT={out}", f"-DSCRIPTS={';'.join(listed)}", f"-DSCRIPT_DIR={scripts}",
                    f"-DPARSING={os.path.join(scripts, 'common/parsing.py')}",
                    "-P", os.path.join(root, "tools/embed_scripts.cmake")], check=True,
                   stdout=subprocess.DEVNULL)
    with open(out, "rb") as f:
        source = f.read().decode()
    found = dict(re.findall(r'\{"([^"]+)", R"VELTRISPY\((.*?)\)VELTRISPY"\}', source, re.S))
    if len(found) != len(listed):
        sys.exit(f"{rev}: {len(found)} embedded texts read back for {len(listed)} scripts")
    return found


def member_names(rev, names, work):
    """{script name: the lines written in place of "#@memberfiles"} by `rev`."""
    root = tempfile.mkdtemp(dir=work)
    extract(rev, "src", root)
    driver = os.path.join(root, "driver.cpp")
    with open(driver, "w") as f:
        f.write(DRIVER)
    exe = os.path.join(root, "driver")
    # Only the declarations are wanted: whatever else memberfiles.cpp calls
    # stays unresolved and is never reached.
    subprocess.run(["g++", "-std=c++20", "-O0", "-w", "-I", os.path.join(root, "src"), driver,
                    os.path.join(root, "src/relax/memberfiles.cpp"), "-no-pie", "-Wl,--unresolved-symbols=ignore-all",
                    "-o", exe], check=True)
    out = subprocess.run([exe, *names], check=True, stdout=subprocess.PIPE).stdout.decode()
    filled = out.split("\0")[:-1]
    return dict(zip(names, filled))


class History:
    """The texts the writer of each commit wrote, formed once per state."""

    def __init__(self, work):
        self.work = work
        self.embedded_cache, self.names_cache = {}, {}

    def written(self, c):
        """{script name: text} as commit `c` wrote them; None where it wrote
        no scripts or ended them with the program's last line."""
        scripts_tree = object_id(c, "src/relax/scripts")
        writer = object_id(c, "src/relax/writepytools.cpp")
        if not scripts_tree or not writer:
            return None
        writer_text = git("cat-file", "blob", writer)
        if MARK in writer_text:
            return None
        key = (scripts_tree, object_id(c, "tools/embed_scripts.cmake"))
        if key not in self.embedded_cache:
            self.embedded_cache[key] = embedded_texts(c, self.work)
        texts = dict(self.embedded_cache[key])
        fills = "#@memberfiles" in writer_text
        filled = sorted(n for n, t in texts.items() if fills and FILL in t)
        if not filled:
            return texts
        # The filled lines come from the declarations in memberfiles.cpp and
        # the code numbers and fields of relax's headers.
        headers = git("ls-tree", c, "src/relax/")
        nkey = (object_id(c, "src/relax/memberfiles.cpp"),
                "".join(l for l in headers.splitlines() if l.endswith(".h")), tuple(filled))
        if nkey not in self.names_cache:
            self.names_cache[nkey] = member_names(c, filled, self.work)
        names = self.names_cache[nkey]
        for n in filled:
            if not names[n]:
                sys.exit(f"{c}: {n} has the line #@memberfiles but its commit fills in nothing")
            at = texts[n].index(FILL)
            texts[n] = texts[n][:at + 1] + names[n] + texts[n][at + len(FILL):]
        return texts


def write_table(rev):
    commits = git("rev-list", rev).split()
    known = set()
    with tempfile.TemporaryDirectory() as work:
        history = History(work)
        for c in commits:
            for n, t in (history.written(c) or {}).items():
                known.add((n, t.encode()))
        states = (len(history.embedded_cache), len(history.names_cache))
    entries = sorted({(len(t), fnv1a64(n, t)) for n, t in known})
    lines = [
        "// Generated by tools/gen_earlier_scripts_table.py; do not edit.",
        "// The size and 64-bit FNV-1a hash (of the name, a zero byte and the text) of",
        "// every helper-script text an earlier veltris.x wrote without the scripts'",
        "// last line, by size then hash.",
        '#include "relax/earlierscripts.h"',
        "",
        "namespace relax {",
        "const EarlierScript kEarlierScripts[] = {",
    ]
    lines += [f"    {{{size}u, 0x{h:016x}u}}," for size, h in entries]
    lines += ["};", f"const std::size_t kNumEarlierScripts = {len(entries)};", "}  // namespace relax", ""]
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines))
    print(f"{OUT}: {len(entries)} texts from {len(commits)} commits "
          f"({states[0]} script states, {states[1]} declaration states)")


def write_texts(rev, folder):
    with tempfile.TemporaryDirectory() as work:
        texts = History(work).written(rev)
    if texts is None:
        sys.exit(f"{rev} wrote no scripts without the program's last line")
    os.makedirs(folder, exist_ok=True)
    for n, t in texts.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(t.encode())


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--texts":
        write_texts(sys.argv[2], sys.argv[3])
    else:
        write_table(sys.argv[1] if len(sys.argv) > 1 else "HEAD")


if __name__ == "__main__":
    main()
