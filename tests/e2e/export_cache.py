#!/usr/bin/env python3
"""The export directory holds only what shotsieve made, and never serves a
foreign or stale file.

usage: export_cache.py SHOTSIEVE

Real folders in a temporary HOME: a folder of the user's own files, the
Pictures folder itself and a cache inside it, a link planted under a copy's
name, a folder other users can write, screenshots rewritten in place, a
name that is not UTF-8 (not used), and odd folders. Every answer keeps its
shape; nothing foreign is removed or served.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, environment, finish, new_home, run, validate  # noqa: E402

shotsieve = sys.argv[1]
DAY = 86400
TAG = b"Signature: 8a477f597d28d172789f06886806bc55"
OURS = "40B314D6-141D-5673-93BE-13AAE5A54B73"


def png(width, height, payload=b"", software="gnome-screenshot"):
    """A valid PNG whose image data is `payload` (incompressible bytes make it large)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    data = zlib.compress(b"\0" * (width * 3 + 1) * height) if not payload else payload
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"tEXt", b"Software\0" + software.encode()) + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def write(path, data, age_days=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if age_days is not None:
        when = time.time() - age_days * DAY
        os.utime(path, (when, when))


def listing(home, folder, days="7"):
    return run(shotsieve, home, "list", days, folder)


def today_count(home):
    return run(shotsieve, home, "list-today")["count"]


def snapshot(folder):
    """Every entry below a folder with its kind, size and modification time."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            info = os.lstat(path)
            seen[os.path.relpath(path, folder)] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return seen


# A folder of the user's own files: everything stays; only an old copy of ours goes.
home = new_home("shotsieve-cache-")
pictures = os.path.join(home, "Pictures")
for i in range(3):
    write(os.path.join(pictures, f"Screenshots/shot-{i + 1}.png"), png(64 + i, 32))
    os.utime(os.path.join(pictures, f"Screenshots/shot-{i + 1}.png"))
documents = os.path.join(home, "Documents")
write(os.path.join(documents, "thesis.tex"), b"\\begin{document}", 30)
write(os.path.join(documents, ".hidden"), b"x", 30)
write(os.path.join(documents, "project/old.c"), b"int main;", 40)
os.utime(os.path.join(documents, "project"), (time.time() - 40 * DAY,) * 2)
os.symlink("thesis.tex", os.path.join(documents, "link"))
write(os.path.join(documents, OURS + ".png"), b"an old copy", 30)
before = snapshot(documents)
answer = listing(home, documents)
after = snapshot(documents)
check("a folder of the user's files: an answer of three", isinstance(answer, list) and len(answer) == 3, answer)
kept = {k: v for k, v in before.items() if k != OURS + ".png"}
check("a folder of the user's files: every one of them unchanged", all(after.get(k) == v for k, v in kept.items()),
      set(kept) - set(after))
check("a folder of the user's files: the old copy of ours is pruned", OURS + ".png" not in after)
check("a folder of the user's files is never tagged", not os.path.exists(os.path.join(documents, "CACHEDIR.TAG")))

# The library itself, and a cache inside it: nothing of the library is removed,
# and nothing is listed back.
write(os.path.join(pictures, "Holidays/beach.png"), png(100, 50, software="GIMP"), 60)
write(os.path.join(pictures, "Holidays/" + OURS + ".png"), png(100, 50, software="GIMP"), 60)
library_before = snapshot(pictures)
counts = [len(listing(home, pictures)) for _ in range(3)]
check("the Pictures folder as export directory: the same count three times", counts == [3, 3, 3], counts)
check("the Pictures folder as export directory: nothing copied, removed or tagged",
      snapshot(pictures) == library_before, set(snapshot(pictures)) ^ set(library_before))
check("the Pictures folder as export directory: every entry missing",
      all(e["ismissing"] and e["path"] == "" for e in listing(home, pictures)))
cache = os.path.join(pictures, "Screenshots/cache")
watch = subprocess.Popen([shotsieve, "watch"], env=environment(home), stdout=subprocess.PIPE)
start = json.loads(watch.stdout.readline())
check("the start line matches its schema", not validate("watch-line", start))
answers = [listing(home, cache) for _ in range(3)]
check("a cache inside Pictures: the same three screenshots every run",
      [len(a) for a in answers] == [3, 3, 3] and all(not e["ismissing"] for a in answers for e in a),
      [len(a) for a in answers])
check("a cache inside Pictures: one copy per screenshot",
      sorted(os.listdir(cache)) == sorted(["CACHEDIR.TAG"] + [e["uuid"] + ".png" for e in answers[0]]),
      len(os.listdir(cache)))
tag = os.path.join(cache, "CACHEDIR.TAG")
check("a cache inside Pictures is tagged", os.path.exists(tag) and open(tag, "rb").read().startswith(TAG))
check("a cache inside Pictures: list-today counts the same", today_count(home) == start["baseline_count"] == 3)
time.sleep(1.5)
watch.kill()
rest = watch.stdout.read()
check("a cache inside Pictures: watch reports none of the copies", rest == b"",
      (rest, [e["uuid"] for e in answers[0]]))
shutil.rmtree(cache)

# A link planted under a copy's name is never served or followed.
shots = os.path.join(home, "shots")
first = listing(home, shots)
victim = first[0]
secret = os.path.join(home, "id_test")
write(secret, b"-----BEGIN PRIVATE KEY-----")
os.remove(victim["path"])
os.symlink(secret, victim["path"])
again = {e["uuid"]: e for e in listing(home, shots)}[victim["uuid"]]
check("a planted link is replaced by the copy",
      not os.path.islink(again["path"]) and open(again["path"], "rb").read().startswith(b"\x89PNG"), again)
check("a planted link's target is unchanged", open(secret, "rb").read() == b"-----BEGIN PRIVATE KEY-----")

# A folder that every user can write: not used at all.
shared = os.path.join(home, "shared")
os.makedirs(shared)
os.chmod(shared, 0o777)
write(os.path.join(shared, OURS + ".png"), b"someone else's", 30)
if os.geteuid() == 0:
    os.chown(os.path.join(shared, OURS + ".png"), 65534, 65534)
else:
    print("note: not root, so the file in the shared folder is the user's own")
shared_before = snapshot(shared)
answer = listing(home, shared)
check("a folder others can write: every entry missing", all(e["ismissing"] and e["path"] == "" for e in answer), answer)
check("a folder others can write: nothing copied or removed", snapshot(shared) == shared_before)

# Rewritten in place, with a new size and with the same size and time: the copy follows.
target = os.path.join(pictures, "Screenshots/shot-1.png")
listing(home, shots)
for label, data in (("a new size", png(200, 100)), ("the same size and time", None)):
    if data is None:
        old = open(target, "rb").read()
        data = old.replace(b"gnome-screenshot", b"GNOME-SCREENSHOT")
        stamp = os.stat(target)
    with open(target, "r+b") as f:  # same file, same inode
        f.truncate(0)
        f.write(data)
    if label.startswith("the same"):
        os.utime(target, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
    entry = [e for e in listing(home, shots) if e["original_filename"] == os.path.basename(target)][0]
    check(f"rewritten in place with {label}: the copy is the new original",
          open(entry["path"], "rb").read() == data, entry)

# A name that is not UTF-8 cannot be answered with a path that opens: it is
# not used, and no other folder is used in its place.
raw = os.path.join(os.fsencode(home), b"caf\xe9")
out = subprocess.run([os.fsencode(shotsieve), b"list", b"7", raw], env=environment(home), capture_output=True)
answer = json.loads(out.stdout)
check("an answer for a folder name that is not UTF-8 matches its schema", not validate("list-result", answer))
check("a folder name that is not UTF-8 is not used",
      not os.path.exists(raw) and not os.path.exists(os.path.join(home, "caf\ufffd")), os.listdir(os.fsencode(home)))
check("... every entry missing", answer and all(e["ismissing"] and e["path"] == "" for e in answer), answer[:1])

# Odd folders: a file, a link to a folder of ours, odd names beside ours.
write(os.path.join(home, "a-file"), b"data")
answer = listing(home, os.path.join(home, "a-file"))
check("a file as export directory: every entry missing, the file untouched",
      all(e["ismissing"] for e in answer) and open(os.path.join(home, "a-file"), "rb").read() == b"data")
os.symlink(shots, os.path.join(home, "shots-link"))
answer = listing(home, os.path.join(home, "shots-link"))
check("a link to a folder of the user's: used", all(not e["ismissing"] for e in answer), answer)
odd = os.path.join(home, "odd")
for name in (OURS + ".PNG", OURS.lower() + ".png", OURS + ".png.part", "notes.txt"):
    write(os.path.join(odd, name), b"foreign", 30)
os.makedirs(os.path.join(odd, answer[0]["uuid"] + ".png/inside"))
answer = listing(home, odd)
left = sorted(os.listdir(odd))
check("odd names: only the dead copy's .part is pruned", OURS + ".png.part" not in left and
      {OURS + ".PNG", OURS.lower() + ".png", "notes.txt"} <= set(left), left)
check("odd names: a folder under a copy's name is kept, its entry missing",
      os.path.isdir(os.path.join(odd, answer[0]["uuid"] + ".png/inside")) and answer[0]["ismissing"], answer[0])
shutil.rmtree(home)
finish()
