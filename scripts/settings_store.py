# The program's settings file as the scripts reach it: the file of the user
# (or, with machine, of every user) and a key made along a path of names.
# A store the scripts make is made as the program makes it: the user's in a
# private folder, with a private file and a write-ahead log; the one for
# every user readable by all, with a rollback journal that readers without
# write access can use; the layout in one transaction.
import contextlib
import errno
import fcntl
import hashlib
import os
import re
import sqlite3
import stat
import time
import urllib.parse

REG_SZ = 1
REG_BINARY = 3

# What the product's commands (and Setup) add to what the maker's products
# share, each name a value of its own under a key of the product's: the map
# folders, the unit ids, the udev rules and the driver files. The package's
# purge takes these and leaves every other value of the shared keys.
ADDED = ("Software", "Daviza", "Zirareroz", "Added")

# How long a script waits for a program that holds the store.
LOCK_WAIT = 10.0

SCHEMA = [
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold TEXT NOT NULL, UNIQUE(parent, fold))",
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold))",
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, '', '')"]


def fold(name):
    """A name as the program compares it: each character by its simple case
    folding, so that "ß" stays itself and "ς" meets "Σ"."""
    folded = []
    for c in name:
        full = c.casefold()
        if len(full) == 1:
            folded.append(full)
        else:
            # A folding to several characters is no simple one; the few that
            # have a simple one too have it as their lower case.
            lower = c.lower()
            folded.append(lower if len(lower) == 1 else c)
    return "".join(folded)


class StoreError(Exception):
    """A store that cannot be read or written, in words for the user."""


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


def _make_folders(folder, mode):
    # Every missing level with exactly the mode, as the program makes them:
    # root's umask must not close the store for every user to the users.
    if not folder or os.path.isdir(folder):
        return
    parent = os.path.dirname(folder)
    if parent != folder:
        _make_folders(parent, mode)
    try:
        os.mkdir(folder, mode)
    except FileExistsError:
        return
    os.chmod(folder, mode)


def _make_file(path, mode):
    # A new store file with exactly the mode; SQLite gives its journals the file's mode.
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, mode)
    except FileExistsError:
        return
    try:
        os.fchmod(fd, mode)
    finally:
        os.close(fd)


def _refused(machine, path, error):
    if machine and os.geteuid() != 0:
        return StoreError("only root may change the settings for every user (run it with sudo): "
                          f"{path}: {error}")
    return StoreError(f"cannot write the settings file {path}: {error}")


def open_store(machine, write=False, path=None):
    """The store; with write, made when missing and writable, else read-only
    (None when there is none to read). path: another place than the one of
    store_path (the package's, below the root dpkg installs into)."""
    path = path or store_path(machine)
    try:
        if not write:
            if not os.path.exists(path):
                return None
            # Read-only: a store of every user is read by users who may not write it.
            uri = "file:" + urllib.parse.quote(path) + "?mode=ro"
            return sqlite3.connect(uri, uri=True, timeout=LOCK_WAIT, isolation_level=None)
        _make_folders(os.path.dirname(path), 0o755 if machine else 0o700)
        _make_file(path, 0o644 if machine else 0o600)
        db = sqlite3.connect(path, timeout=LOCK_WAIT, isolation_level=None)
        with transaction(db):
            for statement in SCHEMA:
                db.execute(statement)
        if not machine:
            _use_log(db)
        return db
    except PermissionError as e:
        raise _refused(machine, path, e.strerror) from None
    except sqlite3.OperationalError as e:
        if "readonly" in str(e):
            raise _refused(machine, path, e) from None
        raise StoreError(f"{path}: {e}") from None
    except sqlite3.DatabaseError as e:
        raise StoreError(f"{path}: {e}") from None


def _use_log(db):
    # The switch needs the file to itself for a moment; a program reading it
    # now leaves it in its rollback journal, and the program switches later.
    deadline = time.monotonic() + LOCK_WAIT
    while True:
        try:
            db.execute("PRAGMA journal_mode = WAL").fetchone()
            break
        except sqlite3.OperationalError as e:
            if "locked" not in str(e) or time.monotonic() >= deadline:
                return
            time.sleep(0.005)
    db.execute("PRAGMA synchronous = NORMAL")


@contextlib.contextmanager
def transaction(db):
    """One write transaction, taken at its start as the program takes them."""
    db.execute("BEGIN IMMEDIATE")
    try:
        yield db
    except BaseException:
        db.execute("ROLLBACK")
        raise
    db.execute("COMMIT")


def find_key(db, names, create):
    """The key at the end of names below the root; None when absent and not created."""
    key = 1
    for name in names:
        row = db.execute("SELECT id FROM keys WHERE parent = ? AND fold = ?", (key, fold(name))).fetchone()
        if row is not None:
            key = row[0]
        elif create:
            key = db.execute("INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)",
                             (key, name, fold(name))).lastrowid
        else:
            return None
    return key


def read_value(db, key, name):
    """(type, bytes) of a value, or None."""
    row = db.execute("SELECT type, data FROM vals WHERE key = ? AND fold = ?", (key, fold(name))).fetchone()
    return None if row is None else (row[0], bytes(row[1]))


def value_names(db, key):
    """The names of a key's values, in the order they were made."""
    return [row[0] for row in db.execute("SELECT name FROM vals WHERE key = ? ORDER BY rowid", (key,))]


def write_value(db, key, name, kind, data):
    # A value written again keeps its first spelling, as the program keeps it.
    db.execute("INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
               " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type,"
               " data = excluded.data", (key, name, fold(name), kind, data))


def delete_value(db, key, name):
    db.execute("DELETE FROM vals WHERE key = ? AND fold = ?", (key, fold(name)))


def delete_values(db, key):
    db.execute("DELETE FROM vals WHERE key = ?", (key,))


def record_added(db, kind, names, digest=""):
    """Notes names as added by the product (kind: "MapFolders", "UsbDeviceIds",
    "Rules"); for a file, with the SHA-256 of what it wrote there, so that
    the purge takes the file only while it still holds that (while a new
    file is put in place, two of them: see pending)."""
    if not names:
        return
    key = find_key(db, ADDED + (kind,), create=True)
    for name in names:
        write_value(db, key, name, REG_SZ, (digest + "\0").encode("utf-16-le"))


# The mark of an entry the product brought in itself. An older record wrote
# none (an empty value), and it also noted, at an upgrade, entries that were
# another product's: an entry without a mark is not taken for the product's.
BROUGHT_IN = "brought in"

# The mark of an entry a command set that was there before it: another
# product's, or the administrator's, as far as anyone can tell. The record
# names it, so that another product's purge leaves it to this one; this
# product's purge leaves it.
THERE_BEFORE = "there before"


def record_set(db, kind, names, there):
    """Notes every name a command set (kind: "MapFolders", "UsbDeviceIds"),
    marking those there before it (folded names in there) and those it
    brought in. One the product brought in keeps that, though it is there now."""
    if not names:
        return
    ours = recorded(db, kind)
    key = find_key(db, ADDED + (kind,), create=True)
    for name in names:
        folded = fold(name)
        # One there before keeps what the record says of it (an older
        # record's entry without a mark stays without one); one that was not
        # is brought in now.
        mark = ours.get(folded, (name, THERE_BEFORE))[1] if folded in there else BROUGHT_IN
        write_value(db, key, ours.get(folded, (name,))[0], REG_SZ, (mark + "\0").encode("utf-16-le"))


def brought_in(db, kind):
    """The folded names the product records as brought in by itself."""
    return {folded for folded, (_, mark) in recorded(db, kind).items() if mark == BROUGHT_IN}


def forget_added(db, kind, names):
    """Names no longer there, or no longer the product's: the purge has
    nothing of them to take."""
    key = find_key(db, ADDED + (kind,), create=False)
    for name in names if key is not None else []:
        delete_value(db, key, name)


def recorded(db, kind):
    """What the product records of a kind: folded name -> (name, digest)."""
    key = find_key(db, ADDED + (kind,), create=False)
    if key is None:
        return {}
    return {fold(name): (name, bytes(data).decode("utf-16-le", "replace").split("\0")[0])
            for name, data in db.execute("SELECT name, data FROM vals WHERE key = ?", (key,))}


def recorded_by_others(db, kind):
    """The folded names the maker's other products record as theirs, each
    below its own key as this product does ("Software\\Daviza\\<name>\\Added")."""
    maker = find_key(db, ADDED[:2], create=False)
    names = set()
    if maker is None:
        return names
    for product, folded in db.execute("SELECT id, fold FROM keys WHERE parent = ?", (maker,)).fetchall():
        if folded == fold(ADDED[2]):
            continue
        added = db.execute("SELECT k.id FROM keys a JOIN keys k ON k.parent = a.id"
                           " WHERE a.parent = ? AND a.fold = ? AND k.fold = ?",
                           (product, fold(ADDED[3]), fold(kind))).fetchone()
        if added is not None:
            names.update(row[0] for row in db.execute("SELECT fold FROM vals WHERE key = ?", (added[0],)))
    return names


# The udev rule of the product's own name, which only the product writes,
# and the name the maker's products share, which earlier versions wrote.
OWN_RULE = "70-zirareroz-trvxusb.rules"
SHARED_RULE = "70-trvxusb.rules"
RULE_HEAD = "# Daviza USB GPS\n"
UNIT_LINE = 'SUBSYSTEM=="usb", ATTR{idVendor}=="%s", ATTR{idProduct}=="%s", TAG+="uaccess"\n'
# What an earlier version wrote at the shared name: its head, with Setup's
# version line or none, then a line for each unit.
_EARLIER_HEAD = re.compile(rb"# Daviza USB GPS\n(# version [0-9]+\.[0-9]+\n)?")


def rule_path(name):
    return os.path.join(os.environ.get("DAVIZA_UDEV_RULES_DIR", "/etc/udev/rules.d"), name)


def look_at_rule(path):
    """What lies at a rule's name: ("none", None), ("off", b"") for a link to
    /dev/null or an empty file (the administrator turned the rule off),
    ("file", bytes), or ("link", bytes read through it, None where they
    cannot be)."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return "none", None
    if stat.S_ISLNK(st.st_mode):
        if os.path.realpath(path) == "/dev/null":
            return "off", b""
        try:
            with open(path, "rb") as f:
                return "link", f.read()
        except OSError:
            return "link", None
    if not stat.S_ISREG(st.st_mode):
        return "none", None
    with open(path, "rb") as f:
        data = f.read()
    return ("file" if data else "off"), data


def sha256_of(data):
    return hashlib.sha256(data).hexdigest()


# A file's record names its content by SHA-256. What the product is about to
# put at the name is recorded before it goes there, with what lies there
# now, the new one first: a writer killed between the rename and the record
# leaves the file the product's whichever of the two it holds. Once the
# file is in place the record keeps the new one alone. Setup and the purge
# read a record so too.
def pending(new, earlier=None):
    """The record of a file while new takes the place of earlier (digests;
    earlier None where nothing of the product's lies there)."""
    return new if not earlier or earlier == new else new + " " + earlier


def holds_recorded(record, data):
    """Whether the bytes are what the record names."""
    return bool(record) and sha256_of(data) in record.split(" ")


# A partial copy bears the program's mark, as Setup's do: ".", the target's
# name, ".", eight random letters or digits, "-", a check of the name and
# that part, ".tmp". No user names a file so: a sweep takes the copies a
# killed writer left, this command's or Setup's, and nothing else.
_DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def _copy_name(name, random):
    check = 14695981039346656037  # FNV-1a, 64 bits
    for c in name.encode("utf-8", "surrogateescape") + b"\0" + random.encode():
        check = ((check ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    digits = ""
    for _ in range(6):
        check, digit = divmod(check, len(_DIGITS))
        digits = _DIGITS[digit] + digits
    return f".{name}.{random}-{digits}.tmp"


def _is_copy_of(entry, name):
    head = f".{name}."
    random = entry[len(head):len(head) + 8]
    return entry.startswith(head) and len(random) == 8 and all(c in _DIGITS for c in random) and \
        entry == _copy_name(name, random)


_UNFOLLOWED = os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC


def _remove_if_abandoned(folder, entry):
    """Removes a regular file that no writer holds locked, while its name
    still leads to the file locked."""
    try:
        if not stat.S_ISREG(os.stat(entry, dir_fd=folder, follow_symlinks=False).st_mode):
            return
        fd = os.open(entry, os.O_WRONLY | _UNFOLLOWED, dir_fd=folder)
    except PermissionError:
        try:
            fd = os.open(entry, os.O_RDONLY | _UNFOLLOWED, dir_fd=folder)
        except OSError:
            return
    except OSError:
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held = os.fstat(fd)
        named = os.stat(entry, dir_fd=folder, follow_symlinks=False)
        if stat.S_ISREG(held.st_mode) and (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
            os.unlink(entry, dir_fd=folder)
    except OSError:
        pass
    finally:
        os.close(fd)


def _locked_copy(folder, name):
    """A new, empty partial copy of name in the open folder, mode 0600, locked
    before it is written and still under its name once locked: (fd, entry)."""
    for _ in range(100):
        random = "".join(_DIGITS[b % len(_DIGITS)] for b in os.urandom(8))
        entry = _copy_name(name, random)
        try:
            fd = os.open(entry, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                         dir_fd=folder)
        except FileExistsError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            # A sweep had it before this writer: it is going.
            os.close(fd)
            continue
        except OSError:
            pass  # a file system without locks: the copy is written unlocked
        try:
            held = os.fstat(fd)
            named = os.stat(entry, dir_fd=folder, follow_symlinks=False)
            if (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
                return fd, entry
        except OSError:
            pass
        os.close(fd)
    raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST))


def _sync(fd):
    try:
        os.fsync(fd)
    except OSError as e:
        # A file system with nothing to sync.
        if e.errno != errno.EINVAL:
            raise


def replace_file(path, data, mode):
    """Puts the bytes at path as Setup puts a rule there: written beside it in
    a partial copy of the mark, locked while written, given its mode,
    synced, renamed over whatever lay at the name (a link is replaced, never
    written through), and the folder synced, so that neither a reader nor a
    power cut meets half a file. Copies of the path that no writer holds go
    first."""
    folder_path, name = os.path.split(path)
    folder = os.open(folder_path or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for entry in os.listdir(folder):
            if _is_copy_of(entry, name):
                _remove_if_abandoned(folder, entry)
        fd, entry = _locked_copy(folder, name)
        try:
            try:
                view = memoryview(data)
                while view:
                    view = view[os.write(fd, view):]
                os.fchmod(fd, mode)
                _sync(fd)
                os.rename(entry, name, src_dir_fd=folder, dst_dir_fd=folder)
            except BaseException:
                with contextlib.suppress(OSError):
                    os.unlink(entry, dir_fd=folder)
                raise
        finally:
            os.close(fd)
        _sync(folder)
    except OSError as e:
        # Told with the rule's path, whatever step failed.
        e.filename = path
        raise
    finally:
        os.close(folder)


def own_rule(db):
    """The rule of the product's own name: (kind, bytes), kind "ours" while it
    holds the bytes the product recorded, else as look_at_rule has it."""
    kind, data = look_at_rule(rule_path(OWN_RULE))
    mine = recorded(db, "Rules").get(fold(OWN_RULE))
    if kind == "file" and mine is not None and holds_recorded(mine[1], data):
        return "ours", data
    return kind, data


def rule_left(path, kind):
    """The line that says a rule stays as it stands, and why."""
    why = {"off": "it turns the rule off (an empty file, or a link to /dev/null)",
           "link": "it was replaced by a link"}.get(kind, "it was changed since the product wrote it")
    return f"{path} stays: {why}"


def own_rule_note(db):
    """The line for the product's own rule where it is no longer the product's."""
    kind, _ = own_rule(db)
    return None if kind in ("none", "ours") else rule_left(rule_path(OWN_RULE), kind)


def earlier_text(data, pairs):
    """Whether the bytes are exactly what an earlier version wrote for the units."""
    head = _EARLIER_HEAD.match(data)
    return head is not None and data[head.end():] == "".join(UNIT_LINE % p for p in pairs).encode("utf-8")


def recorded_own(db, name):
    """Whether the product records a rule of the name as its own."""
    return fold(name) in recorded(db, "Rules")


def earlier_own(db, data, pairs):
    """Whether the rule at the shared name is an earlier version's, to take
    over: the bytes it recorded, or, where that version kept no record,
    exactly what it wrote for the units; never one another product records."""
    if fold(SHARED_RULE) in recorded_by_others(db, "Rules"):
        return False
    mine = recorded(db, "Rules").get(fold(SHARED_RULE))
    if mine is not None and mine[1]:
        return holds_recorded(mine[1], data)
    added = find_key(db, ADDED, create=False)
    begun_over = added is not None and read_value(db, added, "BegunOver") is not None
    return (mine is not None or begun_over) and earlier_text(data, pairs)
