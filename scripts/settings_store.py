# The program's settings file as the scripts reach it: the file of the user
# (or, with machine, of every user) and a key made along a path of names.
import os
import sqlite3


def store_path(machine):
    folder = os.environ.get("DAVIZA_REGISTRY_DIR")
    if folder:
        return os.path.join(folder, "HKLM.db" if machine else "HKCU.db")
    if machine:
        return "/etc/Daviza/registry.db"
    base = os.environ.get("XDG_CONFIG_HOME", "")
    if not base.startswith("/"):
        base = os.path.join(os.path.expanduser("~"), ".config")
    return os.path.join(base, "Daviza", "registry.db")


def open_store(machine):
    path = store_path(machine)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path, timeout=30)
    # The program's own layout: keys by parent and folded name, values as type and bytes.
    db.executescript(
        "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
        " name TEXT NOT NULL, fold TEXT NOT NULL, UNIQUE(parent, fold));"
        "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
        " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
        "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');")
    return db


def find_key(db, names, create):
    """The key at the end of names below the root; None when absent and not created."""
    key = 1
    for name in names:
        row = db.execute("SELECT id FROM keys WHERE parent = ? AND fold = ?", (key, name.lower())).fetchone()
        if row is not None:
            key = row[0]
        elif create:
            key = db.execute("INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)",
                             (key, name, name.lower())).lastrowid
        else:
            return None
    return key


def read_value(db, key, name):
    """(type, bytes) of a value, or None."""
    row = db.execute("SELECT type, data FROM vals WHERE key = ? AND fold = ?", (key, name.lower())).fetchone()
    return None if row is None else (row[0], bytes(row[1]))


def write_value(db, key, name, kind, data):
    db.execute("INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
               " ON CONFLICT(key, fold) DO UPDATE SET name = excluded.name, type = excluded.type,"
               " data = excluded.data", (key, name, name.lower(), kind, data))


def delete_value(db, key, name):
    db.execute("DELETE FROM vals WHERE key = ? AND fold = ?", (key, name.lower()))


REG_SZ = 1
REG_BINARY = 3
