"""Writes the file of the build's facts that program_test.py reads, tests/program-facts.json in
the build's folder. The build runs it, once each target's path is known whole:

  python3 tests/program_facts.py FROM TO [MEMBER KEY TEXT]...

TO is the JSON of the file FROM with each TEXT set as a string: KEY of MEMBER, where KEY is the
name of a member of an object, or the next element of an array. Python's json writes each string
with the escapes that it needs."""

import json
import sys


def main(argv):
    source, target, *strings = argv
    with open(source, encoding="utf-8") as given:
        facts = json.load(given)
    for member, key, text in zip(strings[0::3], strings[1::3], strings[2::3]):
        if isinstance(facts[member], list):
            facts[member].append(text)
        else:
            facts[member][key] = text
    with open(target, "w", encoding="utf-8") as written:
        json.dump(facts, written)
        written.write("\n")


if __name__ == "__main__":
    main(sys.argv[1:])
