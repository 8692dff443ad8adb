#!/usr/bin/env python3
"""Installs and packages catalist the way a librarian gets it.

`cmake --install` into a staging DESTDIR must put catalist (and catadb, when
it is built) in bin, their manual pages in share/man/man1 and their bash
completions in share/bash-completion/completions. `cpack -G DEB`
must build a package named catalist whose dependencies name the package of
every shared library the programs need; unpacked into a scratch root with
`dpkg -x`, the installed catalist prints its usage text and catadb its help;
installed with `dpkg --root` and removed again, it leaves nothing behind.
The manual pages must pass `groff -ww -z -man` and `mandoc -T lint` without
a single message.

Without cpack, dpkg-deb or groff the test is skipped (status 77), except
under CI=true, where it fails.

usage: install_test.py path/to/catalist   (the build directory holds catalist)
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77
PREFIX = "/usr/local"

USAGE = (
    b"USAGE:  catalist [-o<filespec>] [-t] [-d] [-nd] {<inpathspec>} \n\n"
    b"   function:    Normally used to extract header information\n"
    b"                from the files in inpathspec, reformatting the\n"
    b"                information in a fixed field format suitable\n"
    b"                for input to a relational database. The formatted\n"
    b"                output defaults to 'hdrout' on the current drive.\n\n"
    b"   options:     -o  use filespec for the list file name.\n"
    b"                -t  test only...checks syntax with no listing\n"
    b"                -n  number mode. Generates sequential file numbers\n"
    b"                    for all files on the disk. d is used as the\n"
    b"                    volume number. Headers consisting of only a \n"
    b"                    filename are generated for all files which don't\n"
    b"                    have a header. These are written to the list\n"
    b"                    file. Automatically sets -t, that is, since\n"
    b"                    the list file is being used to capture headers\n"
    b"                    no attempt is made to generate normal output.\n"
    b"                -d  debug...prints trace info to stdout.\n"
)

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, **kw)


def inci():
    return os.environ.get("CI", "").lower() in ("true", "1", "yes")


def cachevalue(build, name):
    """A value of the build's CMakeCache.txt, or None."""
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    return None


def tool(name, cached=None):
    """The path of a tool, or None."""
    if cached and Path(cached).is_file():
        return cached
    return shutil.which(name)


def checkusage(catalist, where):
    r = run([str(catalist)])
    if r.returncode != 0 or r.stdout != USAGE or r.stderr != b"":
        fail(f"{where}: catalist with no argument: status {r.returncode}, "
             f"stdout {r.stdout[:80]!r}..., stderr {r.stderr!r}")


def checkcatadb(catadb, built, where):
    r = run([str(catadb), "--help"])
    want = run([str(built), "--help"])
    if r.returncode != 0 or not r.stdout.startswith(b"Usage: catadb") or r.stdout != want.stdout:
        fail(f"{where}: catadb --help: status {r.returncode}, stdout {r.stdout[:80]!r}...")


def checkfiles(root, prefix, progs, source, where):
    """The programs are executable in bin, their manual pages in share/man/man1."""
    base = root / prefix.lstrip("/")
    for p in progs:
        exe = base / "bin" / p
        if not (exe.is_file() and os.access(exe, os.X_OK)):
            fail(f"{where}: {exe.relative_to(root)} is not an executable file")
        page = base / "share/man/man1" / (p + ".1")
        if not page.is_file():
            fail(f"{where}: {page.relative_to(root)} is missing")
        elif page.read_bytes() != (source / "man" / (p + ".1")).read_bytes():
            fail(f"{where}: {page.relative_to(root)} differs from man/{p}.1")
        comp = base / "share/bash-completion/completions" / p
        if not comp.is_file() or comp.read_bytes() != (source / "completion" / p).read_bytes():
            fail(f"{where}: {comp.relative_to(root)} is not completion/{p}")
    for p in ("catalist", "catadb"):
        if p not in progs and (base / "bin" / p).exists():
            fail(f"{where}: bin/{p} installed although it is not built")


def needed(binary):
    """The sonames a binary needs, from its dynamic section."""
    r = run(["readelf", "-d", str(binary)], text=True)
    out = []
    for line in r.stdout.splitlines():
        if "(NEEDED)" in line and "[" in line:
            out.append(line.split("[", 1)[1].split("]", 1)[0])
    return out


def owner(soname):
    """The Debian package that holds a shared library on this machine, or None."""
    r = run(["ldconfig", "-p"], text=True) if shutil.which("ldconfig") else None
    if r is None:
        r = run(["/sbin/ldconfig", "-p"], text=True)
    paths = []
    for line in r.stdout.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.split(" ")[0] == soname and path:
            paths.append(path)
    for path in paths:
        for cand in {path, os.path.realpath(path), "/usr" + path, path.removeprefix("/usr")}:
            q = run(["dpkg-query", "-S", cand], text=True)
            if q.returncode == 0 and q.stdout:
                return q.stdout.split(":", 1)[0].strip()
    return None


def checkdepends(deb, root, progs):
    r = run(["dpkg-deb", "-f", str(deb), "Package", "Maintainer", "Depends", "Description"], text=True)
    fields = {}
    key = None
    for line in r.stdout.splitlines():
        if line[:1] not in (" ", "\t") and ":" in line:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    if fields.get("Package") != "catalist":
        fail(f"package name is {fields.get('Package')!r}, not 'catalist'")
    if "@" not in fields.get("Maintainer", ""):
        fail(f"maintainer {fields.get('Maintainer')!r} has no address")
    if not fields.get("Description"):
        fail("the package has no description")
    depends = [d.strip().split(" ")[0] for d in fields.get("Depends", "").split(",") if d.strip()]
    if "libc6" not in depends:
        fail(f"Depends {fields.get('Depends')!r} does not name libc6")
    for p in progs:
        for soname in needed(root / "usr/bin" / p):
            pkg = owner(soname)
            if pkg is not None and pkg.split(":")[0] not in depends:
                fail(f"{p} needs {soname} from {pkg}, which Depends {fields.get('Depends')!r} misses")


def checkdpkgroot(deb, scratch):
    """dpkg --root installs the package into a scratch root and removes it cleanly."""
    root = scratch / "dpkgroot"
    admin = root / "var/lib/dpkg"
    for d in ("info", "updates", "triggers"):
        (admin / d).mkdir(parents=True)
    (admin / "status").touch()
    (admin / "available").touch()
    env = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    common = ["dpkg", f"--root={root}", "--log=/dev/null", "--force-not-root",
              "--force-script-chrootless"]
    r = run(common + ["--force-depends", "-i", str(deb)], env=env, text=True)
    if r.returncode != 0 or not (root / "usr/bin/catalist").is_file():
        fail(f"dpkg -i into a scratch root: status {r.returncode}: {r.stderr.strip()}")
        return
    checkusage(root / "usr/bin/catalist", "dpkg --root")
    r = run(common + ["-r", "catalist"], env=env, text=True)
    left = [str(p.relative_to(root)) for p in root.rglob("*")
            if not str(p.relative_to(root)).startswith("var")]
    if r.returncode != 0 or left:
        fail(f"dpkg -r: status {r.returncode}, left behind: {left} {r.stderr.strip()}")


def lint(pages):
    groff = shutil.which("groff")
    for page in pages:
        r = run([groff, "-ww", "-z", "-man", str(page)], text=True)
        if r.returncode != 0 or r.stderr or r.stdout:
            fail(f"groff -ww -z -man {page.name}: {r.stderr.strip()}")
        mandoc = shutil.which("mandoc")
        if mandoc:
            r = run([mandoc, "-T", "lint", str(page)], text=True)
            if r.returncode != 0 or r.stderr or r.stdout:
                fail(f"mandoc -T lint {page.name}: {(r.stdout + r.stderr).strip()}")
        elif inci():
            fail("mandoc is not installed")


def main():
    catalist = Path(sys.argv[1]).resolve()
    build = catalist.parent
    source = Path(__file__).resolve().parents[2]
    cmake = tool("cmake", cachevalue(build, "CMAKE_COMMAND"))
    cpack = tool("cpack", cachevalue(build, "CMAKE_CPACK_COMMAND"))
    missing = [n for n, t in (("cmake", cmake), ("cpack", cpack), ("dpkg-deb", shutil.which("dpkg-deb")),
                              ("dpkg", shutil.which("dpkg")), ("groff", shutil.which("groff")),
                              ("readelf", shutil.which("readelf")))
               if t is None]
    if missing:
        print("missing: " + ", ".join(missing))
        return 1 if inci() else SKIP

    progs = ["catalist"] + (["catadb"] if (build / "catadb").is_file() else [])
    with tempfile.TemporaryDirectory(prefix="catalist-install-") as tmp:
        scratch = Path(tmp)

        stage = scratch / "stage"
        r = run([cmake, "--install", str(build), "--prefix", PREFIX],
                env=dict(os.environ, DESTDIR=str(stage)), text=True)
        if r.returncode != 0:
            fail(f"cmake --install: status {r.returncode}: {r.stderr.strip()}")
        else:
            checkfiles(stage, PREFIX, progs, source, "cmake --install")
            base = stage / PREFIX.lstrip("/")
            checkusage(base / "bin/catalist", "cmake --install")
            if "catadb" in progs:
                checkcatadb(base / "bin/catadb", build / "catadb", "cmake --install")

        out = scratch / "pkg"
        r = run([cpack, "-G", "DEB", "--config", str(build / "CPackConfig.cmake"), "-B", str(out)],
                text=True)
        debs = sorted(out.glob("*.deb"))
        if r.returncode != 0 or len(debs) != 1:
            fail(f"cpack -G DEB: status {r.returncode}, packages {debs}: {r.stdout[-2000:]}{r.stderr}")
        else:
            deb = debs[0]
            root = scratch / "root"
            r = run(["dpkg-deb", "-x", str(deb), str(root)], text=True)
            if r.returncode != 0:
                fail(f"dpkg-deb -x: {r.stderr.strip()}")
            else:
                checkfiles(root, "/usr", progs, source, "package")
                checkusage(root / "usr/bin/catalist", "package")
                if "catadb" in progs:
                    checkcatadb(root / "usr/bin/catadb", build / "catadb", "package")
                checkdepends(deb, root, progs)
            checkdpkgroot(deb, scratch)

    lint(sorted((source / "man").glob("*.1")))

    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("installed and packaged: " + ", ".join(progs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
