"""Checks the README and the manual pages against the built programs.

    check_docs.py SOURCE_DIR BUILD_DIR

- every manual page has EXAMPLES and a SEE ALSO that names the other three;
- quastorn(1) shows -u, not a pipe through iconv, in DESCRIPTION and EXAMPLES;
- every option of quastorn-export --help stands in the README's option table
  of quastorn-export and in its manual page's OPTIONS, every format in the
  table's row of -F; every option of quastorn-check --help in its manual page.

Prints one line for each fault; the exit status is 1 when there is one.
"""
import re
import subprocess
import sys

PROGRAMS = ["quastorn", "quastorn-export", "quastorn-check", "quastorn-search"]


def sections(page):
    """The manual page's sections by name, each the text up to the next .SH."""
    found = {}
    name = None
    for line in page.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            found[name] = ""
        elif name is not None:
            found[name] += line + "\n"
    return found


def plain(roff):
    """The text of roff source with the escaped hyphens as hyphens."""
    return roff.replace("\\-", "-")


def help_options(program):
    """The options that the program's --help defines: the words before each option line's description."""
    text = subprocess.run([program, "--help"], capture_output=True, check=True, text=True).stdout
    options = set()
    for line in text.splitlines():
        if re.match(r"^ +-", line):
            head = re.split(r"\s{2,}", line.strip())[0]
            options.update(re.findall(r"(?:^|[ ,])(--?[A-Za-z][-A-Za-z]*)", head))
    return options, text


def main():
    source, build = sys.argv[1], sys.argv[2]
    faults = []
    pages = {p: open(f"{source}/{p}.1", encoding="utf-8").read() for p in PROGRAMS}
    for program, page in pages.items():
        parts = sections(page)
        if "EXAMPLES" not in parts:
            faults.append(f"{program}.1: no EXAMPLES")
        see_also = plain(parts.get("SEE ALSO", ""))
        for other in PROGRAMS:
            if other != program and not re.search(rf"\.BR {re.escape(other)} \(1\)", see_also):
                faults.append(f"{program}.1: SEE ALSO does not name {other}(1)")
    quastorn = sections(pages["quastorn"])
    if "\\-u" not in quastorn.get("DESCRIPTION", ""):
        faults.append("quastorn.1: DESCRIPTION does not show -u")
    if "quastorn \\-u " not in quastorn.get("EXAMPLES", ""):
        faults.append("quastorn.1: EXAMPLES has no example with -u")
    if re.search(r"\|\s*iconv", pages["quastorn"]):
        faults.append("quastorn.1: still pipes through iconv")

    readme = open(f"{source}/README.md", encoding="utf-8").read()
    start = readme.index("## quastorn-export: the archive in today's formats")
    table = "\n".join(l for l in readme[start:].split("\n## ")[0].splitlines() if l.startswith("| `"))
    options, text = help_options(f"{build}/quastorn-export")
    export_options = plain(sections(pages["quastorn-export"]).get("OPTIONS", ""))
    for option in sorted(options):
        if not re.search(rf"`{re.escape(option)}[ `,]|, {re.escape(option)}[ `,]", table):
            faults.append(f"README.md: the option table of quastorn-export lacks {option}")
        if not re.search(rf"(^|[ \"]){re.escape(option)}(\b|$)", export_options, re.M):
            faults.append(f"quastorn-export.1: OPTIONS lacks {option}")
    formats = re.search(r"--format=FORMAT\s+(.*)", text).group(1)
    row = next((l for l in table.splitlines() if "--format" in l), "")
    for format_name in re.findall(r"[a-z0-9]+", re.sub(r"\([^)]*\)|\bor\b", "", formats)):
        if not re.search(rf"\b{format_name}\b", row):
            faults.append(f"README.md: the row of -F lacks the format {format_name}")
    options, _ = help_options(f"{build}/quastorn-check")
    check_options = plain(sections(pages["quastorn-check"]).get("OPTIONS", ""))
    for option in sorted(options):
        if not re.search(rf"(^|[ \"]){re.escape(option)}(\b|$)", check_options, re.M):
            faults.append(f"quastorn-check.1: OPTIONS lacks {option}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


sys.exit(main())
