#!/usr/bin/env python3
"""Reads a database of quastorn-export -F sqlite with Python's sqlite3 and
prints its checks and every row in a fixed readable form, for the tests to
compare.

usage: check_sqlite.py FILE.db

Prints the results of PRAGMA integrity_check and of the integrity-check of
both search indexes, the declaration of the index, then each board, message and
attachment; a message's parent and thread are shown as board:number.  The
attachment data is shown by its length and its SHA-256 as hashlib computes
it, next to the stored digest."""
import hashlib
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "export"))
from checker_common import shown as shown_text  # noqa: E402


def shown(value):
    """None as null, bytes as hex, texts with backslashes and control characters escaped."""
    if value is None:
        return "null"
    if isinstance(value, bytes):
        return "x'" + value.hex() + "'"
    if isinstance(value, int):
        return str(value)
    return shown_text(value)


def main():
    # Read-write: the index's integrity-check is a command written as an INSERT; nothing is changed.
    db = sqlite3.connect(sys.argv[1])
    print("integrity_check:", db.execute("PRAGMA integrity_check").fetchone()[0])
    try:
        db.execute("INSERT INTO messages_fts(messages_fts) VALUES('integrity-check')")
        print("fts integrity-check: ok")
    except sqlite3.DatabaseError as error:
        print("fts integrity-check:", error)
    try:
        db.execute("INSERT INTO message_grams(message_grams) VALUES('integrity-check')")
        print("grams integrity-check: ok")
    except sqlite3.DatabaseError as error:
        print("grams integrity-check:", error)
    print("fts:", db.execute("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'").fetchone()[0])
    where = {}
    for row in db.execute("SELECT m.id, b.label, m.number FROM messages m JOIN boards b ON b.id = m.board_id"):
        where[row[0]] = "%s:%d" % (row[1], row[2])
    for row in db.execute("SELECT id, label, idx_name, bbs_name, utc_offset, record_count, exported_by"
                          " FROM boards ORDER BY label"):
        print("board", " ".join(shown(v) for v in row))
    for row in db.execute(
            "SELECT m.id, b.label, number, title, user_id, handle, posted, posted_fields, logically_deleted,"
            " physically_deleted, reply_to, parent_id, thread_id, thread_depth, text, text_length, replaced"
            " FROM messages m JOIN boards b ON b.id = m.board_id ORDER BY b.label, number"):
        (mid, label, number, title, user_id, handle, posted, fields, logical, physical, reply_to,
         parent, thread, depth, text, text_length, replaced) = row
        print("message %s:%d title=%s user_id=%s handle=%s posted=%s fields=%s deleted=%d/%d reply_to=%s"
              " parent=%s thread=%s depth=%d text_length=%d replaced=%d text=%s" % (
                  label, number, shown(title), shown(user_id), shown(handle), shown(posted), fields,
                  logical, physical, shown(reply_to), where.get(parent, shown(parent)),
                  where.get(thread, shown(thread)), depth, text_length, replaced, shown(text)))
    for row in db.execute("SELECT message_id, name, stored_name, size, modified, data, sha256 FROM attachments"
                          " ORDER BY message_id"):
        mid, name, stored_name, size, modified, data, sha256 = row
        data_shown = "null" if data is None else "%d bytes sha256 %s" % (
            len(data), hashlib.sha256(data).hexdigest())
        print("attachment %s name=%s stored_name=%s size=%d modified=%s data=%s sha256=%s" % (
            where.get(mid, mid), shown(name), shown(stored_name), size, shown(modified), data_shown,
            shown(sha256)))


main()
