# The program's settings file as the scripts reach it: the file of the user
# (or, with machine, of every user) and a key made along a path of names.
# A store the scripts make is made as the program makes it: the user's in a
# private folder, with a private file and a write-ahead log; the one for
# every user readable by all, with a rollback journal that readers without
# write access can use; the layout in one transaction.
import contextlib
import ctypes
import functools
import hashlib
import itertools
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
    the purge takes the file only while it still holds that."""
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


def own_rule(db):
    """The rule of the product's own name: (kind, bytes), kind "ours" while it
    holds the bytes the product recorded, else as look_at_rule has it."""
    kind, data = look_at_rule(rule_path(OWN_RULE))
    mine = recorded(db, "Rules").get(fold(OWN_RULE))
    if kind == "file" and mine is not None and mine[1] == sha256_of(data):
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


# udev's shell patterns, matched by the C library's fnmatch() as udev and
# Setup match them.
_LIBC = ctypes.CDLL(None, use_errno=True)
_LIBC.fnmatch.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int)
_LIBC.fnmatch.restype = ctypes.c_int

# How many shell patterns the reader matched: the cost of a reading.
pattern_matches = 0


def udev_value_matches(pattern, value):
    """Whether a udev match value (alternatives split at "|", each a shell
    pattern) matches a device's value; both are bytes."""
    global pattern_matches
    for one in pattern.split(b"|"):
        pattern_matches += 1
        if _LIBC.fnmatch(one, value, 0) == 0:
            return True
    return False


# The folders udev (252) reads rules from, the administrator's first: each
# name is read from the first folder that holds it.
UDEV_OTHER_RULES = ("/run/udev/rules.d", "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                    "/lib/udev/rules.d")


def udev_rule_folders():
    """The administrator's folder, then udev's others (DAVIZA_UDEV_OTHER_RULES_DIRS,
    ":"-separated, stands in for them)."""
    others = os.environ.get("DAVIZA_UDEV_OTHER_RULES_DIRS")
    return [os.path.dirname(rule_path(OWN_RULE))] + (others.split(":") if others is not None else list(UDEV_OTHER_RULES))


def rules_udev_reads(folders, not_read=(), gone=()):
    """(path, bytes or None where they cannot be read) of the rules files udev
    reads from the folders, in its order: files (or links to them) named
    "*.rules", not hidden, a link to /dev/null hiding the name. Files named in
    not_read are not read (the product's own, which it writes over); gone
    names files of the first folder about to go, so a later folder's is read."""
    chosen = {}
    for index, folder in enumerate(folders):
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if name.startswith(".") or not name.endswith(".rules") or name in chosen:
                continue
            if index == 0 and name in gone:
                continue
            path = os.path.join(folder, name)
            try:
                st = os.stat(path)
            except FileNotFoundError:
                continue  # a broken link is no rule
            except OSError:
                chosen[name] = path
                continue
            if stat.S_ISCHR(st.st_mode):
                if os.path.realpath(path) == "/dev/null":
                    chosen[name] = None
            elif stat.S_ISREG(st.st_mode):
                chosen[name] = path
    files = []
    for name in sorted(chosen, key=lambda n: n.encode("utf-8", "surrogateescape")):
        path = chosen[name]
        if path is None or name in not_read:
            continue
        try:
            fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK | os.O_NOCTTY)
        except OSError:
            files.append((path, None))
            continue
        try:
            data = None
            if stat.S_ISREG(os.fstat(fd).st_mode):
                with os.fdopen(os.dup(fd), "rb") as f:
                    data = f.read()
        except OSError:
            data = None
        finally:
            os.close(fd)
        files.append((path, data))
    return files


_BLANK = b" \t\n\r"
# udev's longest line, its end included.
_LINE_SIZE = 16384
# Past this many releases a unit's ENV{PRODUCT} is not tried one by one.
_MOST_RELEASES = 4096


def _rule_lines(data):
    """The rules of a file as udev reads them: a line ends at "\\n", "\\r",
    "\\r\\n", "\\n\\r" or a NUL; blanks before it are skipped, comment lines
    too (also inside a continued line), and a line that ends in a backslash
    is joined to the next. A joined line of _LINE_SIZE or more is dropped; a
    single line of that length ends the file. A line continued at the end of
    the file is none."""
    rules = []
    continued = None
    ignoring = False
    at = 0
    n = len(data)
    while at < n:
        end = at
        while end < n and data[end] not in b"\n\r\0":
            end += 1
        if end - at >= _LINE_SIZE:
            break
        line = data[at:end]
        at = end
        if at < n:
            first = data[at]
            at += 1
            if first != 0 and at < n and data[at] in b"\n\r" and data[at] != first:
                at += 1
        line = line.lstrip(_BLANK)
        if line.startswith(b"#"):
            continue
        if continued is not None and not ignoring:
            if len(continued) + len(line) >= _LINE_SIZE:
                ignoring = True
            continued += line
            if not ignoring:
                line = continued
        if line.endswith(b"\\"):
            if ignoring:
                continue
            continued = line[:-1]
            continue
        if not ignoring and line:
            rules.append(line)
        continued = None
        ignoring = False
    return rules


_OPS = (b"==", b"!=", b"+=", b"-=", b":=", b"=")
# Where a key ends: a blank, "=", "{", or an operator's first character.
_KEY_END = re.compile(rb"[ \t\n\r={]|[+\-!:]=")
_ESCAPES = dict(zip(b"abfnrtv\\\"'s", b"\a\b\f\n\r\t\v\\\"' "))
_HEX = b"0123456789abcdefABCDEF"


def _unescape(raw):
    """e"...": C escapes, as udev undoes them: (value, unknown), or None
    where udev refuses the value."""
    out = bytearray()
    i = 0
    while i < len(raw):
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        i += 1
        if i >= len(raw):
            return None
        c = raw[i]
        if c in _ESCAPES:
            out.append(_ESCAPES[c])
        elif c == ord("x"):
            digits = raw[i + 1:i + 3]
            if len(digits) < 2 or any(d not in _HEX for d in digits) or int(digits, 16) == 0:
                return None
            out.append(int(digits, 16))
            i += 2
        elif ord("0") <= c <= ord("7"):
            digits = raw[i:i + 3]
            if len(digits) < 3 or any(d not in b"01234567" for d in digits) or not 0 < int(digits, 8) <= 255:
                return None
            out.append(int(digits, 8))
            i += 2
        elif c in b"uU":
            return b"", True
        else:
            return None
        i += 1
    return bytes(out), False


def _pairs(rule):
    """(key, attribute, operator, value, unknown) of a rule's pairs, or None
    where udev cannot read one, and so drops the line."""
    pairs = []
    at = 0
    n = len(rule)
    while True:
        while at < n and rule[at] in _BLANK + b",":
            at += 1
        if at >= n:
            return pairs
        found = _KEY_END.search(rule, at)
        if found is None:
            return None
        end = found.start()
        key, attribute = rule[at:end], None
        at = end
        if rule[at:at + 1] == b"{":
            close = rule.find(b"}", at + 1)
            if close < 0:
                return None
            attribute, at = rule[at + 1:close], close + 1
        while at < n and rule[at] in _BLANK:
            at += 1
        op = rule[at:at + 2]
        if op not in _OPS:
            op = rule[at:at + 1]
            if op != b"=":
                return None
        at += len(op)
        while at < n and rule[at] in _BLANK:
            at += 1
        escaped = rule[at:at + 1] == b"e"
        at += escaped
        if rule[at:at + 1] != b'"':
            return None
        at += 1
        raw = bytearray()
        closed = False
        while at < n:
            if rule[at:at + 1] == b'"':
                closed, at = True, at + 1
                break
            if rule[at:at + 1] == b"\\" and at + 1 < n and (escaped or rule[at + 1:at + 2] == b'"'):
                if escaped:
                    raw.append(rule[at])
                at += 1
            raw.append(rule[at])
            at += 1
        if not closed:
            return None
        value, unknown = bytes(raw), False
        if escaped:
            undone = _unescape(bytes(raw))
            if undone is None:
                return None
            value, unknown = undone
        pairs.append((key, attribute, op, value, unknown))


_MATCH_ONLY = {b"ACTION", b"DEVPATH", b"KERNEL", b"SUBSYSTEM", b"DRIVER", b"KERNELS", b"SUBSYSTEMS", b"DRIVERS",
               b"TAGS", b"RESULT"}
_ENV_FIXED = {b"ACTION", b"DEVLINKS", b"DEVNAME", b"DEVPATH", b"DEVTYPE", b"DRIVER", b"IFINDEX", b"MAJOR", b"MINOR",
              b"SEQNUM", b"SUBSYSTEM", b"TAGS"}


def _valid(key, attribute, op):
    """Whether udev takes the pair: a key it knows, with an operator and an
    attribute that key takes."""
    match = op in (b"==", b"!=")
    assign = not match and op != b"-="
    needs = False
    if key in _MATCH_ONLY:
        fits = match
    elif key in (b"ATTRS", b"CONST"):
        fits, needs = match, True
        if key == b"CONST" and attribute not in (b"arch", b"virt"):
            return False
    elif key == b"TEST":
        return match
    elif key in (b"ENV", b"ATTR", b"SYSCTL"):
        fits, needs = match or assign, True
        if key == b"ENV" and not match and attribute in _ENV_FIXED:
            return False
    elif key in (b"PROGRAM", b"NAME", b"SYMLINK"):
        fits = match or assign
    elif key == b"TAG":
        fits = True
    elif key in (b"OWNER", b"GROUP", b"MODE", b"OPTIONS"):
        fits = assign
    elif key == b"SECLABEL":
        fits, needs = assign, True
    elif key == b"RUN":
        return assign and attribute in (None, b"program", b"builtin")
    elif key == b"IMPORT":
        return op != b"-=" and attribute in (b"program", b"builtin", b"file", b"db", b"cmdline", b"parent")
    elif key in (b"GOTO", b"LABEL"):
        fits = op == b"="
    else:
        return False
    return fits and (attribute is not None) == needs


# The match keys on a unit's ids: what each names.
_UNIT_KEYS = {(b"ATTR", b"idVendor"): "vendor", (b"ATTRS", b"idVendor"): "vendor",
              (b"ATTR", b"idProduct"): "product", (b"ATTRS", b"idProduct"): "product",
              (b"ENV", b"ID_VENDOR_ID"): "vendor", (b"ENV", b"ID_USB_VENDOR_ID"): "vendor",
              (b"ENV", b"ID_MODEL_ID"): "product", (b"ENV", b"ID_USB_MODEL_ID"): "product",
              (b"ENV", b"PRODUCT"): "triple"}
# The keys that bear on a unit's access: a line setting one of them governs.
_GOVERNING = {b"OWNER", b"GROUP", b"MODE", b"TAG", b"SECLABEL", b"RUN"}


class _Line:
    __slots__ = ("matches", "env_sets", "governs", "imports_usb_id", "label", "jump", "jump_label")


def _parse_file(data):
    """The lines udev keeps of a file, GOTOs resolved to the first LABEL after them."""
    lines, gotos = [], []
    for rule in _rule_lines(data):
        pairs = _pairs(rule)
        if pairs is None or not all(_valid(k, a, o) for k, a, o, _, _ in pairs):
            continue
        line = _Line()
        line.matches, line.env_sets, line.governs, line.imports_usb_id = [], [], False, False
        line.label, line.jump, line.jump_label = None, 0, None
        jump = None
        effect = False
        for key, attribute, op, value, unknown in pairs:
            if key == b"GOTO":
                if jump is None:
                    jump = value or None
            elif key == b"LABEL":
                line.label = value or None
            elif key == b"IMPORT":
                effect = True
                if attribute == b"builtin" and (value == b"usb_id" or (value[:6] == b"usb_id" and value[6:7] in _BLANK)):
                    line.imports_usb_id = True
            elif op in (b"==", b"!=") or key == b"PROGRAM":
                line.matches.append((key, attribute, op, value, unknown, _UNIT_KEYS.get((key, attribute))))
            else:
                effect = True
                line.governs = line.governs or key in _GOVERNING
                if key == b"ENV":
                    line.env_sets.append((attribute, op, value, unknown))
        if not effect and jump is None and line.label is None:
            continue  # it takes no effect
        lines.append(line)
        gotos.append(jump)
    for i, jump in enumerate(gotos):
        if jump is None:
            continue
        for j in range(i + 1, len(lines)):
            if lines[j].label == jump:
                lines[i].jump, lines[i].jump_label = j, jump
                break
    return lines


_NO, _MAYBE, _YES = 0, 1, 2
# Names a USB unit's kernel name can take: "bus-port[.port...]".
_KERNEL_NAMES = (b"1-1", b"1-2", b"2-1", b"3-4", b"1-10", b"1-1.1", b"1-1.4", b"2-3.2", b"1-1.2.3")


# The events that give a unit its access: plugged in, bound to its driver
# ("usb", which it has from then on), triggered again.
_ACTIONS = (b"add", b"bind", b"change")
_DRIVERS = (b"", b"usb")


def _meets(op, pattern, value):
    return _YES if udev_value_matches(pattern, value) == (op == b"==") else _NO


def _meets_any(op, pattern, values):
    """A key on a value the unit takes one of."""
    met = sum(_meets(op, pattern, value) == _YES for value in values)
    return _NO if met == 0 else _YES if met == len(values) else _MAYBE


def _compatible(alternative, head):
    """The part of a PRODUCT pattern's alternative the release can meet, or
    None where it can meet no "head<release>"."""
    literal = 0
    while literal < len(alternative) and alternative[literal] not in b"*?[\\":
        literal += 1
    k = min(literal, len(head))
    if alternative[:k] != head[:k]:
        return None
    return alternative[len(head):] if literal >= len(head) else alternative


@functools.lru_cache(maxsize=256)
def _releases(parts):
    """The releases that can make a difference to the patterns: a hexadecimal
    digit stands for every digit the patterns cannot tell from it (the same
    literal and bracket tests), and "0" for itself, as a release has no
    leading zero. None where they are too many to try."""
    literals, brackets = bytearray(), []
    for s in parts:
        i = 0
        while i < len(s):
            c = s[i]
            if c in b"*?":
                pass
            elif c == 0x5C and i + 1 < len(s):
                i += 1
                literals.append(s[i])
            elif c == 0x5B:
                close = i + 1
                if s[close:close + 1] == b"!":
                    close += 1
                if s[close:close + 1] == b"]":
                    close += 1
                close = s.find(b"]", close)
                if close < 0:
                    literals.append(c)
                else:
                    brackets.append(s[i:close + 1])
                    # A class name or an escape in brackets: each digit is told apart.
                    if b"[" in s[i + 1:close + 1] or b"\\" in s[i + 1:close + 1]:
                        literals += b"0123456789abcdef"
                    i = close
            else:
                literals.append(c)
            i += 1
    marks, representatives = [], []
    for d in b"0123456789abcdef":
        mark = (d == 0x30,) + tuple(d == l for l in literals) + \
            tuple(_LIBC.fnmatch(b, bytes((d,)), 0) == 0 for b in brackets)
        if mark not in marks:
            marks.append(mark)
            representatives.append(bytes((d,)))
    return _enumerated(b"".join(representatives))


@functools.lru_cache(maxsize=64)
def _enumerated(representatives):
    """Releases of one to four of the digits, "0" first, none with a leading zero."""
    k = len(representatives)
    if 1 + sum((k - 1) * k ** n for n in range(4)) > _MOST_RELEASES:
        return None
    digits = [bytes((d,)) for d in representatives]
    releases = [b"0"]
    for length in range(4):
        releases += [b"".join(r) for r in itertools.product(digits[1:], *([digits] * length))]
    return releases


_REGEXES = {}


def _pattern_regex(pattern):
    """A shell pattern as a regular expression over lines that matches as
    fnmatch() without flags does, or None where the pattern holds what this
    does not translate (a backslash or a class name in brackets, a range
    backwards)."""
    if pattern in _REGEXES:
        return _REGEXES[pattern]
    out, i, n = [], 0, len(pattern)
    while i < n:
        c = pattern[i:i + 1]
        if c == b"*":
            out.append(b".*")
        elif c == b"?":
            out.append(b".")
        elif c == b"\\" and i + 1 < n:
            i += 1
            out.append(re.escape(pattern[i:i + 1]))
        elif c == b"[":
            close = i + 1
            negated = pattern[close:close + 1] in (b"!", b"^")
            close += negated
            if pattern[close:close + 1] == b"]":
                close += 1
            close = pattern.find(b"]", close)
            if close < 0:
                out.append(re.escape(c))
            else:
                inside = pattern[i + 1 + negated:close]
                if any(t in inside for t in (b"\\", b"[", b"--", b"&&", b"~~", b"||")):
                    _REGEXES[pattern] = None
                    return None
                body = b"".join(b"\\" + bytes((b,)) if b in b"\\]^-[" and not (b == 0x2D and 0 < k < len(inside) - 1)
                                else bytes((b,)) for k, b in enumerate(inside))
                out.append(b"[" + (b"^\n" if negated else b"") + body + b"]")
                i = close
        else:
            out.append(re.escape(c))
        i += 1
    try:
        compiled = re.compile(b"^(?:" + b"".join(out) + b")$", re.M)
    except re.error:
        compiled = None  # a range backwards, say
    _REGEXES[pattern] = compiled
    return compiled


def _matching(alternatives, candidates, block):
    """The candidates (lines of block) that one of the alternatives matches."""
    global pattern_matches
    matched = set()
    for alternative in alternatives:
        pattern_matches += len(candidates)
        regex = _pattern_regex(alternative)
        if regex is not None:
            matched.update(regex.findall(block))
        else:
            matched.update(c for c in candidates if _LIBC.fnmatch(alternative, c, 0) == 0)
    return matched


_CANDIDATES = {}


def _candidates(head, releases):
    """The unit's PRODUCT for each release, and those as lines of one text."""
    key = (head, id(releases))
    if key not in _CANDIDATES:
        candidates = [head + release for release in releases]
        _CANDIDATES[key] = (candidates, b"\n".join(candidates), releases)
    return _CANDIDATES[key][:2]


def _meets_triples(keys, head):
    """The PRODUCT keys of a line on the unit, whose release is not known."""
    parts, compatible = [], []
    for op, pattern in keys:
        some = []
        for alternative in pattern.split(b"|"):
            part = _compatible(alternative, head)
            if part is not None:
                parts.append(part)
                some.append(alternative)
        if not some and op == b"==":
            return _NO  # no release can meet it
        compatible.append(some)
    releases = _releases(tuple(parts))
    if releases is None:
        return _MAYBE
    candidates, block = _candidates(head, releases)
    met = set(candidates)
    for (op, _), some in zip(keys, compatible):
        matched = _matching(some, candidates, block) if some else set()
        met = met & matched if op == b"==" else met - matched
    return _NO if not met else _YES if len(met) == len(candidates) else _MAYBE


def _unit(pair, usb_id):
    env = {b"SUBSYSTEM": (True, b"usb", False), b"DEVTYPE": (True, b"usb_device", False),
           b"MAJOR": (True, b"189", False)}
    if usb_id:
        env[b"ID_BUS"] = (True, b"usb", False)
    return {"pair": (pair[0].encode(), pair[1].encode()), "usb_id": usb_id, "env": env,
            "head": b"%x/%x/" % (int(pair[0], 16), int(pair[1], 16))}


def _judge(line, unit):
    """(result, on_ids, by_ids_only) of a line's match keys on the unit:
    whether a key on the ids (or one derived from them) decides or may
    decide, and whether every key that fails is one."""
    result, on_ids, by_ids_only = _YES, False, True
    triples = []
    for key, attribute, op, value, unknown, names in line.matches:
        ids = names is not None
        if unknown:
            r = _MAYBE
        elif names == "triple":
            triples.append((op, value))
            continue
        elif ids and (key in (b"ATTR", b"ATTRS") or unit["usb_id"]):
            r = _meets(op, value, unit["pair"][0 if names == "vendor" else 1])
            # A device above the unit (its hub) may meet an ATTRS key the unit does not.
            if key == b"ATTRS" and r == _NO and op == b"!=":
                r = _MAYBE
        elif ids:
            r, ids = _meets(op, value, b""), False  # not there yet: empty
        elif key == b"SUBSYSTEM":
            r = _meets(op, value, b"usb")
        elif key in (b"SUBSYSTEMS", b"DRIVERS"):
            r = _meets(op, value, b"usb") or _MAYBE  # a device above the unit
        elif key == b"ACTION" or (key == b"ENV" and attribute == b"ACTION"):
            r = _meets_any(op, value, _ACTIONS)
        elif key == b"DRIVER" or (key == b"ENV" and attribute == b"DRIVER"):
            r = _meets_any(op, value, _DRIVERS)
        elif key in (b"KERNEL", b"KERNELS"):
            r = _meets_any(op, value, _KERNEL_NAMES)
            if key == b"KERNELS" and r == _NO:
                r = _MAYBE
        elif key == b"ENV" and attribute in unit["env"]:
            known, have, derived = unit["env"][attribute]
            r = _meets(op, value, have) if known else _MAYBE
            ids = derived
        else:
            r = _MAYBE
        on_ids = on_ids or ids
        if r == _NO and not ids:
            by_ids_only = False
        result = min(result, r)
    if triples:
        r = _meets_triples(triples, unit["head"])
        on_ids = True
        result = min(result, r)
    if result == _YES:
        by_ids_only = False
    return result, on_ids, by_ids_only


def governing_rules(files, pairs):
    """For each file ((path, bytes or None) in udev's order, as
    rules_udev_reads gives them), the pairs, in their order, that a line of
    it governs: a line udev applies, or may apply, to the unit that sets
    something (MODE, GROUP, TAG, RUN...), and that its own match keys on the
    unit's ids (ATTR or ATTRS {idVendor} or {idProduct}, ENV{ID_VENDOR_ID},
    ENV{ID_MODEL_ID}, ENV{ID_USB_VENDOR_ID}, ENV{ID_USB_MODEL_ID},
    ENV{PRODUCT}) or a GOTO guard on them let through. A line that applies
    to every unit alike governs none; one that cannot be read may govern
    any. Files that govern none are left out. Setup reads rules the same way."""
    parsed = [_parse_file(data) if data is not None else None for _, data in files]
    imports = any(line.imports_usb_id for lines in parsed if lines for line in lines)
    governed = [set() for _ in files]
    for pair in pairs:
        # Where no rule brings in usb_id's properties (a folder of tests), the unit has them throughout.
        unit = _unit(pair, not imports)
        for index, lines in enumerate(parsed):
            if lines is None:
                governed[index].add(pair)
                continue
            guards = set()  # labels that lines wait for, reached only by the unit's ids
            i = 0
            while i < len(lines):
                line = lines[i]
                if line.label is not None:
                    guards.discard(line.label)
                result, on_ids, by_ids_only = _judge(line, unit)
                if result != _NO:
                    narrowed = on_ids or bool(guards)
                    if line.governs and narrowed:
                        governed[index].add(pair)
                    if line.imports_usb_id and not unit["usb_id"]:
                        unit["usb_id"] = True
                        unit["env"][b"ID_BUS"] = (True, b"usb", False)
                    for attribute, op, value, unknown in line.env_sets:
                        literal = op != b"+=" and b"$" not in value and b"%" not in value
                        unit["env"][attribute] = (result == _YES and literal and not unknown, value, narrowed)
                if line.jump:
                    if result == _YES:
                        i = line.jump
                        continue
                    if on_ids and by_ids_only:
                        guards.add(line.jump_label)
                i += 1
    return [(path, [p for p in pairs if p in governed[index]]) for index, (path, _) in enumerate(files)
            if governed[index]]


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
        return mine[1] == sha256_of(data)
    added = find_key(db, ADDED, create=False)
    begun_over = added is not None and read_value(db, added, "BegunOver") is not None
    return (mine is not None or begun_over) and earlier_text(data, pairs)
