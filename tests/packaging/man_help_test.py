#!/usr/bin/env python3
"""The manual page documents exactly the commands and options that the program's --help offers.

Usage: man_help_test.py PROGRAM MAN_SOURCE

Walks `PROGRAM --help` and the help of every command and subcommand it lists, and compares the
command paths and each one's option names with the scdoc source of the manual page (its
conventions are written at the top of the source). Both directions count: an option in the help
but not in the manual, and one in the manual that the program no longer has.
"""
import re
import subprocess
import sys

HELP_FLAGS = {"-h", "--help"}  # documented once, under OPTIONS, for every command
OPTION_NAME = re.compile(r"\*(--?[A-Za-z0-9][A-Za-z0-9-]*)\*")
COMMAND_WORD = re.compile(r"[a-z0-9][a-z0-9-]*$")


def parse_help(text):
    """(subcommands, option names) of one --help text in CLI11's layout."""
    commands, options = [], set()
    section = None
    for line in text.splitlines():
        heading = re.match(r"^([A-Za-z][^:]*):$", line)
        if heading:
            section = heading.group(1)
            continue
        if section == "Subcommands":
            match = re.match(r"^  ([a-z0-9][a-z0-9-]*)(\s|$)", line)
            if match:
                commands.append(match.group(1))
            continue
        match = re.match(r"^  (-\S+)", line)
        if match:
            names = match.group(1).split("[", 1)[0]  # --simulate[=OPTIONS]
            options.update(name for name in names.split(",") if name)
    return commands, options


def help_tree(program):
    """{command path (tuple): option names} for the program and all its commands."""
    tree = {}
    pending = [()]
    while pending:
        path = pending.pop()
        run = subprocess.run([program, *path, "--help"], capture_output=True, text=True,
                             timeout=60)
        if run.returncode != 0:
            raise SystemExit(f"FAIL: {' '.join([program, *path])} --help exited with "
                             f"{run.returncode}: {run.stderr}")
        commands, options = parse_help(run.stdout)
        if not options:
            raise SystemExit(f"FAIL: no options read from the help of {path}:\n{run.stdout}")
        tree[path] = options
        pending.extend(path + (command,) for command in commands)
    return tree


def command_path(heading):
    """The command a "quorvel CMD SUB ARGS..." heading documents: its leading command words."""
    words = heading.replace("*", "").split()[1:]
    path = []
    for word in words:
        if not COMMAND_WORD.match(word):
            break
        path.append(word)
    return tuple(path)


def parse_man(source, program_name):
    """{command path: option names} as the manual documents them."""
    tree = {(): set()}
    targets = []
    section = None
    for line in source.splitlines():
        if line.startswith(";"):
            continue
        if line.startswith("# "):
            section = line[2:].strip()
            targets = [()] if section == "OPTIONS" else []
            continue
        if line.startswith("## ") and section == "COMMANDS":
            heading = line[3:].strip()
            shared = re.match(r"^Options of (.+)$", heading)
            if shared:
                targets = [tuple(name.split()) for name in shared.group(1).split(",")]
            elif heading.split()[0] == program_name:
                targets = [command_path(heading)]
            else:
                targets = []
            for target in targets:
                # A subcommand's heading documents its parents too ("image check": "image").
                for depth in range(len(target) + 1):
                    tree.setdefault(target[:depth], set())
            continue
        if line.startswith("*-") and targets:
            names = OPTION_NAME.findall(line.split("_", 1)[0])
            for target in targets:
                tree[target].update(names)
    return tree


def main():
    program, man_source = sys.argv[1], sys.argv[2]
    program_name = re.sub(r"\.1\.scd$", "", man_source.rsplit("/", 1)[-1])
    with open(man_source, encoding="utf-8") as f:
        documented = parse_man(f.read(), program_name)
    offered = help_tree(program)

    problems = []
    for path in sorted(set(offered) | set(documented)):
        name = " ".join((program_name,) + path)
        if path not in documented:
            problems.append(f"command '{name}' is in --help but not in the manual")
            continue
        if path not in offered:
            problems.append(f"command '{name}' is in the manual but not in --help")
            continue
        # -h/--help are valid after every command; the manual says so once, at the top.
        expected = offered[path] - HELP_FLAGS if path else offered[path]
        for option in sorted(expected - documented[path]):
            problems.append(f"option {option} of '{name}' is in --help but not in the manual")
        for option in sorted(documented[path] - expected):
            problems.append(f"option {option} of '{name}' is in the manual but not in --help")

    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print(f"{program_name}: {len(offered)} commands agree with the manual")
    return 0


if __name__ == "__main__":
    sys.exit(main())
