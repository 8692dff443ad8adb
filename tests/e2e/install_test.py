#!/usr/bin/env python3
"""Installs and packages catalist the way a librarian gets it.

`cmake --install` into a staging DESTDIR must put catalist (and catadb, when
it is built) in bin, their manual pages, compressed and stamped with the
version, in share/man/man1 and their bash completions in
share/bash-completion/completions. The package is made by the README's recipe,
as written but for its folder (a build configured with -DBUILD_TESTING=OFF:
cpack refuses the test build, which has catadb's test hooks); it must build a package
named catalist whose dependencies name the package of every shared library
the programs need, about which lintian reports no error, no warning and no
missing hardening; unpacked into a scratch root with `dpkg -x`, the
installed catalist prints its usage text and catadb its help; installed with
`dpkg --root` and removed again, it leaves nothing behind. The version of
project() in CMakeLists.txt is the one that catadb --version prints, that a
SARIF log names, that the package has and that the manual pages show, and
the home page is the package's and the SARIF log's. The manual pages must
pass `groff -ww -z -man` and `mandoc -T lint` without a single message.

Without cpack, dpkg-deb or groff the test is skipped (status 77), and
without lintian that part, except under CI=true, where they fail.

usage: install_test.py path/to/catalist   (the build directory holds catalist)
"""
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalistsupport import fail, failures, run  # noqa: E402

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


def project(source):
    """The version and home page that project() in CMakeLists.txt gives."""
    text = (source / "CMakeLists.txt").read_text()
    m = re.search(r"^project\(catalist\b([^)]*)\)", text, re.M)
    version = re.search(r"\bVERSION\s+(\S+)", m.group(1)) if m else None
    home = re.search(r'\bHOMEPAGE_URL\s+"([^"]+)"', m.group(1)) if m else None
    if version is None or home is None:
        fail("CMakeLists.txt: no project(catalist VERSION ... HOMEPAGE_URL ...)")
        return None, None
    return version.group(1), home.group(1)


def stamped(source, page, version):
    """man/PAGE as installed: its title line's source names the version."""
    text = (source / "man" / page).read_bytes()
    out = re.sub(rb"(\n\.TH \S+ \S+ \S+) catalist ", rb'\1 "catalist ' + version.encode() + b'" ', text, count=1)
    if out == text:
        fail(f"man/{page}: no title line whose source is catalist")
    return out


def titleversion(page):
    """The version in a manual page's title line (.TH NAME 1 DATE "catalist V")."""
    m = re.search(rb'^\.TH \S+ \S+ \S+ "catalist ([^"]+)"', page, re.M)
    return m.group(1).decode() if m else None


def checkfiles(root, prefix, progs, source, where, version):
    """The programs are executable in bin, their manual pages in share/man/man1."""
    base = root / prefix.lstrip("/")
    for p in progs:
        exe = base / "bin" / p
        if not (exe.is_file() and os.access(exe, os.X_OK)):
            fail(f"{where}: {exe.relative_to(root)} is not an executable file")
        page = base / "share/man/man1" / (p + ".1.gz")
        if not page.is_file() or (base / "share/man/man1" / (p + ".1")).exists():
            fail(f"{where}: {page.relative_to(root)} is missing, or not alone")
        else:
            text = gzip.decompress(page.read_bytes())
            if text != stamped(source, p + ".1", version):
                fail(f"{where}: {page.relative_to(root)} is not man/{p}.1 with the version in its title")
            if titleversion(text) != version:
                fail(f"{where}: {page.relative_to(root)} shows version {titleversion(text)!r}, not {version}")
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


def checkdepends(deb, root, progs, version, home):
    r = run(["dpkg-deb", "-f", str(deb), "Package", "Version", "Homepage", "Maintainer", "Depends",
             "Description"], text=True)
    fields = {}
    key = None
    for line in r.stdout.splitlines():
        if line[:1] not in (" ", "\t") and ":" in line:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    if fields.get("Package") != "catalist":
        fail(f"package name is {fields.get('Package')!r}, not 'catalist'")
    if fields.get("Version") != version or fields.get("Homepage") != home:
        fail(f"package version {fields.get('Version')!r} and home page {fields.get('Homepage')!r}, "
             f"not project()'s {version} and {home}")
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


def checkversions(catadb, version, home, scratch, where):
    """catadb --version and a SARIF log name project()'s version and home page."""
    r = run([str(catadb), "--version"])
    if r.returncode != 0 or r.stdout != b"catadb (catalist) " + version.encode() + b"\n" or r.stderr:
        fail(f"{where}: catadb --version: status {r.returncode}, {r.stdout!r} {r.stderr!r}")
    lib = scratch / "sariflib"
    lib.mkdir(exist_ok=True)
    (lib / "bad.c").write_bytes(b"/* HEADER: ZEB101.09;\nDATE: someday;\n*/\n")
    r = run([str(catadb), "--db", ":memory:", "scan", "--check", "--format", "sarif", str(lib)])
    try:
        driver = json.loads(r.stdout)["runs"][0]["tool"]["driver"]
    except (ValueError, KeyError, IndexError):
        fail(f"{where}: no SARIF log: status {r.returncode}, {r.stdout[:200]!r} {r.stderr!r}")
        return
    if driver.get("version") != version or driver.get("informationUri") != home:
        fail(f"{where}: the SARIF driver names version {driver.get('version')!r} and "
             f"{driver.get('informationUri')!r}, not {version} and {home}")


def checklintian(deb):
    """lintian: no error, no warning, and the binaries hardened."""
    if shutil.which("lintian") is None:
        if inci():
            fail("lintian is not installed")
        else:
            print("SKIP lintian: not installed (Debian: lintian)")
        return
    r = run(["lintian", "--display-info", str(deb)], text=True)
    bad = [line for line in r.stdout.splitlines()
           if line.startswith(("E: ", "W: ")) or (line.startswith("I: ") and " hardening-" in line)]
    if r.returncode != 0 or bad:
        fail(f"lintian: status {r.returncode}: {bad or (r.stdout + r.stderr).strip()}")


def readmerecipe(source):
    """The README's commands that build the package, up to its install
    (dpkg -i), and the folder they build in."""
    text = (source / "README.md").read_text()
    lines = [line for block in re.findall(r"```sh\n(.*?)```", text, re.S)
             for line in block.splitlines() if "cpack -G DEB" in line]
    if len(lines) != 1:
        fail(f"the README has {len(lines)} package recipes, not one")
        return None, None
    recipe = lines[0].split(" && sudo dpkg -i ")[0]
    folder = re.search(r"cmake -S \. -B (\S+)", recipe)
    if folder is None:
        fail(f"the README's package recipe configures no folder of its own: {recipe!r}")
        return None, None
    return recipe, folder.group(1)


def packagebuild(source, scratch):
    """The package that the README's recipe makes, built in scratch, or None."""
    recipe, folder = readmerecipe(source)
    if recipe is None:
        return None
    pkgbuild = scratch / "pkgbuild"
    command = re.sub(r"(?<![\w./-])" + re.escape(folder) + r"(?![\w.-])", str(pkgbuild), recipe)
    r = run(["bash", "-c", "set -eo pipefail; " + command], cwd=str(source), text=True)
    if r.returncode != 0:
        fail(f"the README's package recipe: {command}: status {r.returncode}: "
             f"{r.stdout[-1500:]}{r.stderr[-1500:]}")
        return None
    debs = sorted(pkgbuild.glob("*.deb"))
    if len(debs) != 1:
        fail(f"the README's package recipe made {debs}, not one package")
        return None
    return debs[0]


def checkenvironment(source):
    """Every environment variable that catalist reads (catadb's sources, in
    src/db, aside) is told under ENVIRONMENT in catalist(1), and the page
    claims no other."""
    names = set()
    for f in sorted((source / "src").rglob("*.cc")):
        if "db" not in f.relative_to(source / "src").parts[:1]:
            names |= set(re.findall(r'getenv\("([A-Za-z_0-9]+)"\)', f.read_text(errors="replace")))
    page = (source / "man" / "catalist.1").read_text()
    section = re.search(r"^\.SH ENVIRONMENT\n(.*?)^\.SH ", page, re.S | re.M)
    told = set(re.findall(r"^\.TP\n\.B (\S+)$", section.group(1), re.M)) if section else set()
    if not names or told != names:
        fail(f"catalist reads the environment variables {sorted(names)}, catalist(1) tells {sorted(told)}")
    if "no environment variable" in page:
        fail("catalist(1) says there is no environment variable")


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

    version, home = project(source)
    if version is None:
        return 1
    progs = ["catalist"] + (["catadb"] if (build / "catadb").is_file() else [])
    with tempfile.TemporaryDirectory(prefix="catalist-install-") as tmp:
        scratch = Path(tmp)

        stage = scratch / "stage"
        r = run([cmake, "--install", str(build), "--prefix", PREFIX],
                env=dict(os.environ, DESTDIR=str(stage)), text=True)
        if r.returncode != 0:
            fail(f"cmake --install: status {r.returncode}: {r.stderr.strip()}")
        else:
            checkfiles(stage, PREFIX, progs, source, "cmake --install", version)
            base = stage / PREFIX.lstrip("/")
            checkusage(base / "bin/catalist", "cmake --install")
            if "catadb" in progs:
                checkcatadb(base / "bin/catadb", build / "catadb", "cmake --install")
                checkversions(base / "bin/catadb", version, home, scratch, "cmake --install")

        # The test build has catadb's test hooks: cpack refuses it.
        if "catadb" in progs and cachevalue(build, "CATALIST_TESTHOOKS") in ("ON", "TRUE", "1"):
            refused = scratch / "refused"
            r = run([cpack, "-G", "DEB", "--config", str(build / "CPackConfig.cmake"), "-B", str(refused)],
                    text=True)
            if r.returncode == 0 or "-DBUILD_TESTING=OFF" not in r.stdout + r.stderr \
                    or list(refused.glob("*.deb")):
                fail(f"cpack of a build with test hooks: status {r.returncode}, "
                     f"{list(refused.glob('*.deb'))}: {r.stdout[-500:]}{r.stderr[-500:]}")

        deb = packagebuild(source, scratch)
        if deb is not None:
            if deb.name != f"catalist_{version}_{run(['dpkg', '--print-architecture'], text=True).stdout.strip()}.deb":
                fail(f"the package is {deb.name}, not of version {version}")
            root = scratch / "root"
            r = run(["dpkg-deb", "-x", str(deb), str(root)], text=True)
            if r.returncode != 0:
                fail(f"dpkg-deb -x: {r.stderr.strip()}")
            else:
                checkfiles(root, "/usr", progs, source, "package", version)
                checkusage(root / "usr/bin/catalist", "package")
                if "catadb" in progs:
                    checkcatadb(root / "usr/bin/catadb", build / "catadb", "package")
                    checkversions(root / "usr/bin/catadb", version, home, scratch, "package")
                    if b"CATADB_TEST_" in (root / "usr/bin/catadb").read_bytes():
                        fail("the packaged catadb has test hooks")
                checkdepends(deb, root, progs, version, home)
            checklintian(deb)
            checkdpkgroot(deb, scratch)

    lint(sorted((source / "man").glob("*.1")))
    checkenvironment(source)

    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("installed and packaged: " + ", ".join(progs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
