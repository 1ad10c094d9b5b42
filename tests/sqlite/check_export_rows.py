#!/usr/bin/env python3
"""Compares one board of a database written by quastorn-export -F sqlite with
the JSON Lines export of the same base and selection, both read with Python's
own modules (sqlite3, json), and its attachment data with the files that
quastorn -b wrote.

usage: check_export_rows.py FILE.db LABEL FILE.jsonl BINARIES [--no-data]

BINARIES holds a directory named by the message number for each message with
an attachment, with the one file quastorn -n -b wrote for it (none when it
wrote none).  With --no-data the data column must be null and only the digest
is compared.

Prints the integrity checks, the board row (file names without their
directories), one line for every difference, and the counts compared; the
exit status is 1 when anything differs."""
import collections
import hashlib
import json
import os
import sqlite3
import sys
import unicodedata

MESSAGE_COLUMNS = ("id, number, title, user_id, handle, posted, posted_fields, logically_deleted,"
                   " physically_deleted, reply_to, parent_id, thread_id, thread_depth, text, text_length, replaced")


def normalized(text):
    """The search form of a text, as the export gives it to both indexes (right for the texts of these tests)."""
    return unicodedata.normalize("NFKC", text).lower().replace("\u03c2", "\u03c3")


def trigrams(text):
    """The trigram tokenizer's tokens of a column's search form; a NUL is indexed as a space."""
    form = normalized(text).replace("\0", " ")
    return collections.Counter(form[i:i + 3] for i in range(len(form) - 2))


def grams(columns):
    """The distinct characters and pairs of the search forms, a space (a NUL too) as U+FDD0."""
    found = set()
    for text in columns:
        form = normalized(text).replace("\0", " ").replace(" ", "\ufdd0")
        for i, c in enumerate(form):
            found.add(c)
            if i + 1 < len(form):
                found.add(form[i:i + 2])
    return found


def index_contents(db, board_ids):
    """What both indexes hold for each message of the board: trigrams per column, and the set of grams."""
    db.execute("CREATE VIRTUAL TABLE temp.fts_terms USING fts5vocab(main, messages_fts, instance)")
    db.execute("CREATE VIRTUAL TABLE temp.gram_terms USING fts5vocab(main, message_grams, instance)")
    fts = collections.defaultdict(collections.Counter)
    for term, doc, col in db.execute("SELECT term, doc, col FROM temp.fts_terms"):
        if doc in board_ids:
            fts[(doc, col)][term] += 1
    found = collections.defaultdict(set)
    for term, doc in db.execute("SELECT term, doc FROM temp.gram_terms"):
        if doc in board_ids:
            found[doc].add(term)
    return fts, found


def main():
    path, label, jsonl, binaries = sys.argv[1:5]
    no_data = "--no-data" in sys.argv[5:]
    differences = []

    def differ(text):
        differences.append(text)
        print("differs:", text)

    db = sqlite3.connect(path)
    print("integrity_check:", db.execute("PRAGMA integrity_check").fetchone()[0])
    for table in ("messages_fts", "message_grams"):
        try:
            db.execute("INSERT INTO %s(%s, rank) VALUES('integrity-check', 0)" % (table, table))
            print(table, "integrity-check: ok")
        except sqlite3.DatabaseError as error:
            differ("%s integrity-check: %s" % (table, error))
    board = db.execute("SELECT id, idx_name, bbs_name, utc_offset, record_count, exported_by FROM boards"
                       " WHERE label = ?", (label,)).fetchone()
    if board is None:
        print("differs: no board", label)
        sys.exit(1)
    board_id = board[0]
    print("board %s %s %s %s %d %s" % (label, os.path.basename(board[1]), os.path.basename(board[2]), board[3],
                                       board[4], board[5]))

    # A number repeated by the script is written once, with its first copy.
    expected = {}
    with open(jsonl, encoding="utf-8") as lines:
        for line in lines:
            obj = json.loads(line)
            expected.setdefault(obj["number"], obj)
    rows = {}
    for row in db.execute("SELECT " + MESSAGE_COLUMNS + " FROM messages WHERE board_id = ?", (board_id,)):
        rows[row[1]] = row
    if sorted(rows) != sorted(expected):
        differ("numbers %s, expected %s" % (sorted(rows), sorted(expected)))
    by_id = {row[0]: row for row in rows.values()}
    fts, found_grams = index_contents(db, set(by_id))

    attachments = 0
    for number in sorted(set(rows) & set(expected)):
        (mid, _, title, user_id, handle, posted, fields, logical, physical, reply_to, parent_id, thread_id,
         depth, text, text_length, replaced) = rows[number]
        obj = expected[number]
        got = {"title": title, "user_id": user_id, "handle": handle, "posted": posted,
               "posted_fields": json.loads(fields), "deleted": {"logical": logical == 1, "physical": physical == 1},
               "reply_to": reply_to, "text_length": text_length, "text": text}
        for key, value in got.items():
            if value != obj[key] or type(value) is not type(obj[key]):
                differ("message %d %s: %r, expected %r" % (number, key, value, obj[key]))
        if logical not in (0, 1) or physical not in (0, 1):
            differ("message %d: deleted flags %r %r are not 0 or 1" % (number, logical, physical))
        for col, value in (("title", title), ("handle", handle), ("text", text)):
            if fts.get((mid, col), collections.Counter()) != trigrams(value):
                differ("message %d: the search index of its %s is not that of %r" % (number, col, normalized(value)))
        if found_grams.get(mid, set()) != grams((title, handle, text)):
            differ("message %d: the short terms' index differs by %r" % (
                number, sorted(found_grams.get(mid, set()) ^ grams((title, handle, text)))))
        # Every U+FFFD of the fields, the text and the attachment name is a byte sequence that was no CP932.
        spelled = [title, user_id, handle, text] + ([obj["attachment"]["name"]] if obj["attachment"] else [])
        if replaced != sum(field.count("\ufffd") for field in spelled):
            differ("message %d replaced: %r, expected %r" % (number, replaced,
                                                            sum(field.count("\ufffd") for field in spelled)))
        # The thread is the one the JSON Lines name; the parent is the replied-to message when it is earlier
        # and in the board, and else an earlier message of the same thread when the thread began earlier.
        thread = rows.get(obj["thread"])
        parent = rows.get(reply_to) if reply_to is not None and reply_to < number else None
        if parent is None and obj["thread"] != number:
            parent = next((row for row in rows.values() if row[0] == parent_id and row[1] < number
                           and expected[row[1]]["thread"] == obj["thread"]), None)
        want_parent = None if parent is None else parent[0]
        want_thread = None if thread is None else thread[0]
        want_depth = 0 if parent is None else parent[12] + 1
        if (parent_id, thread_id, depth) != (want_parent, want_thread, want_depth):
            differ("message %d thread: %r, expected %r" % (number, (parent_id, thread_id, depth),
                                                           (want_parent, want_thread, want_depth)))
        row = db.execute("SELECT name, size, modified, data, sha256 FROM attachments WHERE message_id = ?",
                         (mid,)).fetchone()
        a = obj["attachment"]
        if (row is None) != (a is None):
            differ("message %d attachment: %r, expected %r" % (number, row and row[:3], a))
            continue
        if row is None:
            continue
        attachments += 1
        name, size, modified, data, sha256 = row
        if (name, size, modified) != (a["name"], a["size"], a["time"]):
            differ("message %d attachment: %r, expected %r" % (number, (name, size, modified),
                                                               (a["name"], a["size"], a["time"])))
        folder = os.path.join(binaries, str(number))
        files = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        written = b""
        if len(files) > 1:
            differ("message %d: quastorn -b wrote %r" % (number, files))
        elif files:
            with open(os.path.join(folder, files[0]), "rb") as f:
                written = f.read()
        want_data = None if no_data else written
        if data != want_data:
            differ("message %d attachment data: %s, expected %s" % (
                number, "null" if data is None else "%d bytes" % len(data),
                "null" if want_data is None else "%d bytes" % len(want_data)))
        want_sha = hashlib.sha256(written).hexdigest() if len(written) == size else None
        if sha256 != want_sha:
            differ("message %d attachment sha256: %r, expected %r" % (number, sha256, want_sha))
    stray = db.execute("SELECT count(*) FROM attachments WHERE message_id NOT IN (SELECT id FROM messages)")
    if stray.fetchone()[0] != 0:
        differ("attachments without a message")
    for mid in by_id:
        if by_id[mid][11] is not None and by_id[mid][11] not in by_id:
            differ("message %d: thread outside the board" % by_id[mid][1])
    print("messages: %d compared, attachments: %d compared" % (len(rows), attachments))
    sys.exit(1 if differences else 0)


main()
