#!/usr/bin/env python3
"""dict.suggest against hunspell (en_US) on the misspellings of codespell's dictionary, side by side.

Usage: bench_misspellings.py VORN_CORE DICT_DB [--runs 5] [--sample 1000]

For each run, two samples are drawn (the seed is the run's number): misspellings whose correction is
one of the 5,000 most frequent words (by the dictionary's corpus frequency), and misspellings drawn
from the whole list. Each typed text goes to a running vorn-core (dict.suggest, limit 8) and to
hunspell -a. Top-1 is what Enter shows (the first suggestion), top-5 whether the correction is among
the first five. Prints every run and the range over runs. Needs the Debian packages hunspell,
hunspell-en-us and codespell.
"""

import argparse
import json
import os
import random
import sqlite3
import subprocess
import sys
import tempfile

CODESPELL = "/usr/lib/python3/dist-packages/codespell_lib/data/dictionary.txt"


def misspellings():
    """(typed, meant) pairs of plain lower-case words with one correction only."""
    pairs = []
    with open(CODESPELL, encoding="utf-8") as source:
        for line in source:
            typed, _, meant = line.strip().partition("->")
            meant = meant.strip()
            if "," in meant or not typed.isalpha() or not meant.isalpha():
                continue
            if typed.islower() and meant.islower() and typed.isascii() and meant.isascii():
                pairs.append((typed, meant))
    return pairs


def frequent_words(dictionary, count):
    connection = sqlite3.connect("file:%s?mode=ro" % dictionary, uri=True)
    rows = connection.execute(
        "SELECT lower FROM entries WHERE frq > 0 AND lower NOT GLOB '*[^a-z]*' "
        "GROUP BY lower ORDER BY min(frq) LIMIT ?", (count,))
    words = {row[0] for row in rows}
    connection.close()
    return words


class Core:
    def __init__(self, binary, dictionary, folder):
        self.process = subprocess.Popen(
            [binary, "--stdio", "--db", os.path.join(folder, "app.db"), "--dict", dictionary],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self.next_id = 0

    def suggest(self, text):
        self.next_id += 1
        request = {"id": self.next_id, "jsonrpc": "2.0", "method": "dict.suggest", "params": {"q": text, "limit": 8}}
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("vorn-core ended")
            message = json.loads(line)
            if message.get("id") == self.next_id:
                return [item["word"].lower() for item in message["result"]["items"]]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


class Hunspell:
    def __init__(self):
        self.process = subprocess.Popen(["hunspell", "-d", "en_US", "-a"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self.process.stdout.readline()  # the version banner

    def suggest(self, text):
        # "^" keeps a line from being read as a command.
        self.process.stdin.write("^" + text + "\n")
        self.process.stdin.flush()
        words = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("hunspell ended")
            line = line.rstrip("\n")
            if not line:
                return words
            if line.startswith("&"):
                words += [word.strip().lower() for word in line.split(":", 1)[1].split(",")]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def score(suggest, sample):
    top1 = top5 = 0
    for typed, meant in sample:
        words = suggest(typed)
        top1 += bool(words) and words[0] == meant
        top5 += meant in words[:5]
    return 100.0 * top1 / len(sample), 100.0 * top5 / len(sample)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("core")
    parser.add_argument("dictionary")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sample", type=int, default=1000)
    options = parser.parse_args()
    if not os.path.exists(options.dictionary):
        print("bench_misspellings: %s is missing (run tools/dictionary/fetch.sh); skipped" % options.dictionary)
        return 0
    pairs = misspellings()
    common = frequent_words(options.dictionary, 5000)
    frequent = [pair for pair in pairs if pair[1] in common]
    print("codespell: %d misspellings, %d of the 5,000 most frequent words" % (len(pairs), len(frequent)))
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        core = Core(options.core, options.dictionary, folder)
        hunspell = Hunspell()
        for run in range(1, options.runs + 1):
            chooser = random.Random(run)
            samples = {
                "frequent": chooser.sample(frequent, min(options.sample, len(frequent))),
                "random": chooser.sample(pairs, min(options.sample, len(pairs))),
            }
            for name, sample in samples.items():
                for who, suggest in (("vorn", core.suggest), ("hunspell", hunspell.suggest)):
                    top1, top5 = score(suggest, sample)
                    results.setdefault((name, who), []).append((top1, top5))
                    print("run %d %-8s %-8s top-1 %5.1f%%  top-5 %5.1f%%  (%d words)"
                          % (run, name, who, top1, top5, len(sample)))
            sys.stdout.flush()
        core.close()
        hunspell.close()
    print("ranges over %d runs:" % options.runs)
    for (name, who), values in sorted(results.items()):
        top1 = [value[0] for value in values]
        top5 = [value[1] for value in values]
        print("%-8s %-8s top-1 %5.1f–%5.1f%%  top-5 %5.1f–%5.1f%%"
              % (name, who, min(top1), max(top1), min(top5), max(top5)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
