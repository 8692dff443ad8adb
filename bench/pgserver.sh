# Starts a private PostgreSQL server for a benchmark in a new folder of $1 on
# port $2, with further server settings in $3 (as nobody under root: initdb
# refuses root), and stops it when the script exits. Sets pgdir, as (the
# command prefix that runs as the server's user), pgctl and psql.
startpg() {
    local bindir
    bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
    [ -x "$bindir/initdb" ] || bindir=$(dirname "$(command -v pg_ctl)")
    pgdir=$(mktemp -d "$1/pg.XXXXXX")
    as=()
    if [ "$(id -u)" = 0 ]; then
        chown nobody "$pgdir"
        as=(runuser -u nobody --)
    fi
    "${as[@]}" "$bindir/initdb" -D "$pgdir/data" -U catadb --auth=trust -E UTF8 --no-sync --no-instructions >/dev/null
    "${as[@]}" "$bindir/pg_ctl" -D "$pgdir/data" -l "$pgdir/log" -w -o \
        "-k $pgdir -c listen_addresses='' -p $2 -c fsync=off $3" start >/dev/null
    pgctl=$bindir/pg_ctl
    trap '"${as[@]}" "$pgctl" -D "$pgdir/data" -m fast -w stop >/dev/null; rm -rf "$pgdir"' EXIT
    psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$pgdir" -p "$2" -U catadb)
}
