#!/usr/bin/env python3
"""Writes a synthetic library of C source files for the catalist benchmark.

The same seed and count give the same files, byte for byte:

    python3 bench/gen.py --count 1000 --seed 1 --out /tmp/lib1000

The files are named 00000.c, 00001.c, ... (short names, so that a shell can
hand 100,000 of them to one command). Each is 1 to 20 KB long. About 60% open
with a complete, valid header that uses every attribute (multi-line
descriptions and warnings, references), 10% with two header blocks, 15% with
a header that has one error somewhere, 15% with no header (some of them with a
banner comment, some with an ordinary comment, some with plain code). Line
ends are LF in some files and CR LF in others; some files end in 0x1A.
"""
import argparse
import os
import random
import sys

WORDS = ("sort merge line text file buffer queue table index record field "
         "parse print scan token list tree hash string number date time disk "
         "copy move read write check count search match filter format").split()
NAMES = ("A. Writer", "B. Scholar", "C. Critic", "D. Coder", "E. Hacker",
         "F. Reader", "G. Porter", "H. Tester")
SYSTEMS = ("MS-DOS", "CP/M-86", "UNIX", "PC-DOS", "Xenix")
COMPILERS = ("Lattice C 2.1", "Aztec C 3.2", "DeSmet C", "CI-C86", "Microsoft C 3.0")
JOURNALS = ("Journal of Examples, vol. 3", "Proceedings of the Users Group",
            "Software Notes, no. 12", "The Library Letter, issue 7")

CODE = """#include <stdio.h>
#include <stdlib.h>

/* a helper that does nothing much */
static int helper(int n)
{
    int i, sum = 0;
    for (i = 0; i < n; i++)
        sum += i * i;   /* squares */
    return sum;
}

struct entry {
    char name[32];
    int count;
    struct entry *next;
};

static struct entry *head = NULL;

int add(const char *name)
{
    struct entry *e = malloc(sizeof *e);
    if (e == NULL)
        return -1;
    strncpy(e->name, name, sizeof e->name - 1);
    e->name[sizeof e->name - 1] = '\\0';
    e->count = 1;
    e->next = head;
    head = e;
    return 0;
}

void dump(FILE *fp)
{
    struct entry *e;
    for (e = head; e != NULL; e = e->next)
        fprintf(fp, "%-32s %5d\\n", e->name, e->count);
}
"""


def words(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def catno(rng):
    return "ZEB%03d.%02d" % (rng.randint(100, 999), rng.randint(0, 99))


def quoted(rng, lines):
    return '"' + "\n".join(words(rng, 2, 9) for _ in range(lines)) + '"'


def attributes(rng, name):
    """Every attribute kind once, in a random order; each ends with ';'."""
    refs = []
    for _ in range(rng.randint(1, 3)):
        refs.append("AUTHORS: %s; TITLE: %s;\nCITATION: %s" % (
            ", ".join(rng.sample(NAMES, rng.randint(1, 3))),
            quoted(rng, rng.randint(1, 2)),
            '"%s"' % rng.choice(JOURNALS)))
    attrs = [
        "TITLE: %s;" % words(rng, 1, 4).capitalize(),
        "VERSION: %d.%02d;" % (rng.randint(0, 9), rng.randint(0, 99)),
        "DATE: %d/%d/%d;" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(80, 89)),
        "DESCRIPTION: %s;" % quoted(rng, rng.randint(1, 6)),
        "KEYWORDS: %s;" % ", ".join(rng.sample(WORDS, rng.randint(1, 6))),
        "SYSTEM: %s;" % ", ".join(rng.sample(SYSTEMS, rng.randint(1, 3))),
        "FILENAME: %s;" % name.upper(),
        "WARNINGS: %s;" % quoted(rng, rng.randint(1, 3)),
        "CRC: %04X;" % rng.randint(0, 0xFFFF),
        "SEE-ALSO: %s;" % ", ".join("%05d.C" % rng.randint(0, 99999) for _ in range(rng.randint(1, 3))),
        "AUTHORS: %s;" % ", ".join(rng.sample(NAMES, rng.randint(1, 3))),
        "COMPILERS: %s;" % ", ".join(rng.sample(COMPILERS, rng.randint(1, 2))),
        "REFERENCES: %s ENDREF;" % ";\n".join(refs),
    ]
    rng.shuffle(attrs)
    return attrs


def block(rng, name, attrs, number=None):
    return "/* HEADER: %s;\n%s\n*/\n" % (number or catno(rng), "\n".join(attrs))


# One fault each, put in the place of one attribute of an otherwise valid header.
FAULTS = (
    "DATE: 13/5/86;",                         # month out of range
    "VERSION: 123.4;",                        # no period in the right place
    "VERSION: 1.2 beta;",                     # a word before the ';'
    "TITLE: A title that is far too long to be listed at all;",
    "KEYWORDS: sort, , merge;",               # an empty item
    "CRC: xyz;",                              # no hexadecimal number
    "Title: lower-case keyword;",             # no attribute keyword
    "REFERENCES: AUTHORS: A. Writer; TITLE: \"T\"; CITATION: \"C\";",  # no ENDREF
    "REFERENCES: TITLE: \"No authors\"; CITATION: \"C\" ENDREF;",
    "AUTHORS A. Writer;",                     # no colon
)


def header_error(rng, name):
    kind = rng.randrange(len(FAULTS) + 2)
    attrs = attributes(rng, name)
    if kind == len(FAULTS):                   # a bad catalog number
        return block(rng, name, attrs, "zeb%03d.%02d" % (rng.randint(100, 999), rng.randint(0, 99)))
    if kind == len(FAULTS) + 1:               # a block that is not closed
        return "/* HEADER: %s;\n%s\n" % (catno(rng), "\n".join(attrs)) + "int x; /* closed later */\n"
    attrs[rng.randrange(len(attrs))] = FAULTS[kind]
    return block(rng, name, attrs)


BANNER = ("/" + "*" * 60 + "\n" + " * %s\n" + " * %s\n" + " " + "*" * 60 + "/\n")


def no_header(rng):
    kind = rng.randrange(3)
    if kind == 0:
        return BANNER % (words(rng, 3, 8), words(rng, 3, 8))
    if kind == 1:
        return "/* %s */\n" % words(rng, 3, 10)
    return ""


def one_file(rng, name):
    r = rng.random()
    if r < 0.60:
        text = block(rng, name, attributes(rng, name))
        if rng.random() < 0.2:
            text += BANNER % (words(rng, 3, 8), words(rng, 3, 8))
    elif r < 0.70:
        text = block(rng, name, attributes(rng, name)) + block(rng, name, attributes(rng, name)[:6])
    elif r < 0.85:
        text = header_error(rng, name)
    else:
        text = no_header(rng)
    size = rng.randint(1024, 20 * 1024)
    start = rng.randrange(len(CODE))
    start = CODE.rfind("\n", 0, start) + 1
    body = []
    have = len(text)
    while have < size:
        piece = CODE[start:start + size - have]
        body.append(piece)
        have += len(piece)
        start = 0
    body = "".join(body)
    if not (text + body).endswith("\n"):
        body += "\n"
    head, body = text.encode("latin-1"), body.encode("latin-1")
    if rng.random() < 0.5:
        head, body = head.replace(b"\n", b"\r\n"), body.replace(b"\n", b"\r\n")
    if len(head) + len(body) > size:          # CR LF made it longer: cut at a line end
        cut = body.rfind(b"\n", 0, max(0, size - len(head)))
        body = body[:cut + 1]
    data = head + body
    if rng.random() < 0.2:
        data += b"\x1a"
    return data


def small_file(rng, name):
    attrs = attributes(rng, name)[:rng.randint(2, 5)]
    text = block(rng, name, attrs)
    if rng.random() < 0.1:
        text += block(rng, name, attributes(rng, name)[:2])
    lines = CODE.splitlines(True)
    start = rng.randrange(len(lines) - 8)
    data = (text + "".join(lines[start:start + rng.randint(2, 8)])).encode("latin-1")
    if rng.random() < 0.5:
        data = data.replace(b"\n", b"\r\n")
    return data


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--count", type=int, required=True, help="number of files")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True, help="directory to write (created; must be empty)")
    ap.add_argument("--small", action="store_true", help="small files of a one- or two-block header each")
    ap.add_argument("--dirs", type=int, default=0, help="spread the files over this many subdirectories")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if os.listdir(args.out):
        sys.exit("gen.py: %s is not empty" % args.out)
    rng = random.Random(args.seed)
    dirs = [args.out]
    if args.dirs > 0:
        dirs = [os.path.join(args.out, "d%d" % k) for k in range(args.dirs)]
        for d in dirs:
            os.mkdir(d)
    make = small_file if args.small else one_file
    for i in range(args.count):
        name = "%05d.c" % i if args.count <= 100000 else "%d.c" % i
        with open(os.path.join(dirs[i % len(dirs)], name), "wb") as f:
            f.write(make(rng, name))


if __name__ == "__main__":
    main()
