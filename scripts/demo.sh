#!/usr/bin/env bash
# Sets up everything, builds the server and starts it on the embedded SQLite demo data source.
#   scripts/demo.sh          builds, writes the demo data source into build/demo, starts the server in
#                            the background on 127.0.0.1, port 12345 (TAVRIN_DEMO_PORT for another), and
#                            runs one query through it with tavrin-sql
#   scripts/demo.sh stop     stops the demo server (SIGTERM) and waits until it has wound down, or says
#                            that none runs
# The demo directory is throwaway: each start writes it anew. Nothing outside the tree is touched: the
# server reads no registry hive and sees only the demo's own unixODBC configuration.
# For the tests: TAVRIN_DEMO_DIR names another demo directory, TAVRIN_DEMO_BIN the directory of built
# programs to use, and TAVRIN_DEMO_SKIP_BUILD=1 skips installing and building.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD
demo=${TAVRIN_DEMO_DIR:-$root/build/demo}
pid_file=$demo/TavrinServer.pid
port=${TAVRIN_DEMO_PORT:-12345}
bin=${TAVRIN_DEMO_BIN:-$root/build/release/app}
server=$bin/TavrinServer
client=$bin/tavrin-sql

running_pid() {
    [ -f "$pid_file" ] || return 1
    local pid
    pid=$(cat "$pid_file")
    kill -0 "$pid" 2>/dev/null || return 1
    echo "$pid"
}

stop_server() {
    local pid
    if ! pid=$(running_pid); then
        return 0
    fi
    kill -TERM "$pid"
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || { rm -f "$pid_file"; echo "Demo server stopped."; return 0; }
        sleep 0.1
    done
    echo "The demo server (pid $pid) did not stop within 10 seconds." >&2
    return 1
}

case "${1:-start}" in
    stop) running_pid >/dev/null || { echo "No demo server is running."; exit 0; }
          stop_server; exit ;;
    start) ;;
    *) echo "usage: scripts/demo.sh [stop]" >&2; exit 2 ;;
esac

# True when the process itself listens on the TCP port: a socket of its own in the LISTEN state (0A) in
# the system's tables. Another program on the port does not count.
listens_on() {
    local pid=$1 port_hex inodes
    port_hex=$(printf '%04X' "$2")
    inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n')
    [ -n "$inodes" ] || return 1
    awk -v port=":$port_hex" -v inodes="$inodes" '
        BEGIN { n = split(inodes, list, "\n"); for (i = 1; i <= n; i++) own[list[i]] = 1 }
        $4 == "0A" && substr($2, length($2) - 4) == port && ($10 in own) { found = 1 }
        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

if [ "${TAVRIN_DEMO_SKIP_BUILD:-0}" != 1 ]; then
    scripts/install-deps.sh
    scripts/build.sh release TavrinServer tavrin-sql
fi
stop_server

rm -rf "$demo"
mkdir -p "$demo/log"

# unixODBC reads the driver declarations from $ODBCSYSINI/odbcinst.ini and the data sources from $ODBCINI.
cat > "$demo/odbcinst.ini" <<INI
[TavrinDemoSQLite3]
Description=SQLite 3 ODBC driver
Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
Threading=2
INI
# StepAPI=1 has the driver step through a result's rows as they are fetched; without it the driver
# reads a whole result into memory before the first row.
cat > "$demo/odbc.ini" <<INI
[TavrinDemo]
Driver=TavrinDemoSQLite3
Database=$demo/demo.db
Timeout=2000
StepAPI=1
INI

sqlite3 -bail "$demo/demo.db" <<'SQL'
CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, city VARCHAR(30),
                        balance DOUBLE, joined DATE);
INSERT INTO customers VALUES (1, 'Ada', 'London', 1250.5, '2020-01-15');
INSERT INTO customers VALUES (2, 'Zoë', 'Zürich', -20.25, '2021-06-30');
INSERT INTO customers VALUES (3, 'Bob', NULL, 0.0, NULL);
-- A city longer than its column's declared size: the driver sends it behind a cellmark.
INSERT INTO customers VALUES (4, 'Gwen', 'Llanfairpwllgwyngyllgogerychwyrndrobwllllantysiliogogogoch', 310.0,
                              '2023-09-01');
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id),
                     amount NUMERIC(10,2), placed TIMESTAMP, note TEXT);
CREATE INDEX orders_by_customer ON orders(customer_id);
INSERT INTO orders VALUES (10, 1, 99.95, '2024-03-01 10:30:00', 'first');
INSERT INTO orders VALUES (11, 1, 5.00, '2024-03-02 08:00:00', NULL);
INSERT INTO orders VALUES (12, 2, 1234.56, '2024-04-10 17:45:12', 'paid by transfer');
CREATE VIEW customer_totals AS
    SELECT c.id AS id, c.name AS name, SUM(o.amount) AS total
    FROM customers c LEFT JOIN orders o ON o.customer_id = c.id GROUP BY c.id, c.name;
SQL

# Started in its own session so that closing this terminal does not stop it; the server writes its
# log lines to $demo/log/bvn_driver.log and anything else to console.log.
ODBCSYSINI=$demo ODBCINI=$demo/odbc.ini TAVRIN_REGISTRY_CURRENT_USER= TAVRIN_REGISTRY_LOCAL_MACHINE= \
    setsid "$server" -ServerDSN TavrinDemo -ListenAddress 127.0.0.1 -ListenPort "$port" \
    -LogLevel Info -LogPath "$demo/log" \
    </dev/null >"$demo/log/console.log" 2>&1 &
echo $! > "$pid_file"

# Ready once the server itself listens on the port; another program that holds the port does not count.
ready=0
for _ in $(seq 1 100); do
    if ! pid=$(running_pid); then
        wait "$(cat "$pid_file")" 2>/dev/null && status=0 || status=$?
        echo "The demo server did not start (exit status $status):" >&2
        cat "$demo/log/console.log" >&2 2>/dev/null || true
        echo "Its log: $demo/log/bvn_driver.log" >&2
        rm -f "$pid_file"
        exit 1
    fi
    if listens_on "$pid" "$port"; then
        ready=1
        break
    fi
    sleep 0.1
done
if [ "$ready" != 1 ]; then
    echo "The demo server (pid $(cat "$pid_file")) does not listen on port $port after 10 seconds; it is" \
         "left running (scripts/demo.sh stop ends it). Its log: $demo/log/bvn_driver.log" >&2
    exit 1
fi

cat <<TEXT
The Tavrin server is running (pid $(cat "$pid_file")) on 127.0.0.1, port $port, serving the SQLite
demo database $demo/demo.db (tables customers and orders, view customer_totals) as data source TavrinDemo.
  log:      $demo/log/bvn_driver.log
  connect:  a Tavrin client at 127.0.0.1:$port, protocol version 4.3.6; it logs in without naming a
            data source (the server's is fixed)
  query:    build/release/app/tavrin-sql -p $port "SELECT * FROM orders"
  stop:     scripts/demo.sh stop

build/release/app/tavrin-sql -p $port "SELECT * FROM customer_totals"
TEXT
"$client" -p "$port" "SELECT * FROM customer_totals"
echo
echo "build/release/app/tavrin-sql -p $port \"SELECT name, city FROM customers\""
"$client" -p "$port" "SELECT name, city FROM customers"
