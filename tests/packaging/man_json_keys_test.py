#!/usr/bin/env python3
"""Every JSON key the commands print is named in the manual page (in bold, *key*).

Usage: man_json_keys_test.py PROGRAM MAN_SOURCE IMAGE ESI

Runs each command with --json on the in-process simulated segment and on the sample files, in a
temporary folder, and collects the keys of every document: the top level, the per-slave objects,
the checksum and device objects. The decoded fields of `info`'s categories are documented as such
("its decoded fields") and are not walked, beyond the four every category has.
"""
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

NOT_WALKED = {"categories"}  # values documented as a whole


def keys_of(value, found):
    if isinstance(value, dict):
        for key, inner in value.items():
            found.add(key)
            if key in NOT_WALKED:
                for category in inner:
                    found.update({"type", "name", "word_offset", "words"} & set(category))
                continue
            keys_of(inner, found)
    elif isinstance(value, list):
        for inner in value:
            keys_of(inner, found)


def main():
    program, man_source, image, esi = (os.path.abspath(a) for a in sys.argv[1:5])
    with open(man_source, encoding="utf-8") as f:
        documented = set(re.findall(r"\*([a-z][a-z0-9_]*)\*", f.read()))
    sim = "sim:timing=fast,slaves=2,eeprom=" + image
    blank = "sim:timing=fast"
    with tempfile.TemporaryDirectory() as work:
        commands = [
            ["slaves", "--adapter", sim],
            ["slaves", "--adapter", blank],
            ["read", "--adapter", sim, "--slave", "all", "-o", os.path.join(work, "r{slave}.bin")],
            ["verify", "--adapter", blank, image],
            ["program", "--adapter", blank, "--no-backup", image],
            ["alias", "--adapter", sim, "--slave", "1", "--no-backup", "5"],
            ["info", image],
            ["info", "--adapter", sim],
            ["info", "--adapter", blank],
            ["image", "check", image],
            ["image", "fix", image, "-o", os.path.join(work, "fixed.bin")],
            ["image", "convert", image, os.path.join(work, "x.hex")],
            ["esi2sii", esi, "-o", os.path.join(work, "e.bin")],
            ["esi2sii", esi, "--list"],
            ["read", "--adapter", sim, "--slave", "0", "-o", "x.bin"],  # a usage error
        ]
        # The production record: a store made by `records` itself from an empty file, holding
        # one record with every field set.
        store = os.path.join(work, "production.sqlite")
        open(store, "wb").close()
        subprocess.run([program, "records", "--record", store], capture_output=True, timeout=60)
        with sqlite3.connect(store) as db:
            db.execute(
                "INSERT INTO records (id, \"time\", station, adapter, \"position\", vendor_id, "
                "product_code, revision, serial_before, serial, image_source, image_sha256, "
                "esi_device, outcome, words_written, write_ms, read_ms, backup, version) VALUES "
                "('u1', '2026-12-17T20:00:00Z', 'bench', 'sim', 1, 2, 3, 4, 5, 6, 'i.xml', 'ab', "
                "'QDIO', 'verified', 7, 1.5, 2.5, 'b.bin', '0.1.0')")
        db.close()
        commands += [
            ["records", "--record", store],
            ["records", "--record", os.path.join(work, "none.sqlite")],
        ]
        problems = []
        for command in commands:
            run = subprocess.run([program, *command, "--json"], capture_output=True, text=True,
                                 timeout=120, cwd=work)
            try:
                document = json.loads(run.stdout)
            except json.JSONDecodeError:
                problems.append(f"{' '.join(command)}: no JSON document: {run.stdout!r}")
                continue
            found = set()
            keys_of(document, found)
            for key in sorted(found - documented):
                label = " ".join(w for w in command[:2] if not os.path.isabs(w))
                problems.append(f"key '{key}' of '{label}' is not in the manual")
    for problem in sorted(set(problems)):
        print("FAIL:", problem)
    if problems:
        return 1
    print("every JSON key is in the manual")
    return 0


if __name__ == "__main__":
    sys.exit(main())
