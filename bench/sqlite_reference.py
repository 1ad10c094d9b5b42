#!/usr/bin/env python3
"""The yardstick of quastorn-export -F sqlite in bench/sqlite.sh: a
straightforward script that reads the JSON Lines export of a base and writes
the same rows and the same two search indexes with Python's sqlite3, in one
transaction with SQLite's default settings.

usage: sqlite_reference.py FILE.jsonl FILE.db LABEL

The search form of a text is unicodedata's NFKC, then lower(), with the final
sigma as sigma; the table of short terms holds every character and every pair
of adjacent characters of the three columns, a space as U+FDD0.  Attachment
data is not in the JSON Lines; the rows of the attachments are left out."""
import hashlib
import json
import sqlite3
import sys
import unicodedata

SCHEMA = """
CREATE TABLE boards(id INTEGER PRIMARY KEY, label TEXT UNIQUE NOT NULL, idx_name TEXT, bbs_name TEXT,
    utc_offset TEXT, record_count INTEGER, exported_by TEXT);
CREATE TABLE messages(id INTEGER PRIMARY KEY, board_id INTEGER NOT NULL REFERENCES boards(id),
    number INTEGER NOT NULL, title TEXT, user_id TEXT, handle TEXT, posted TEXT, posted_fields TEXT,
    logically_deleted INTEGER, physically_deleted INTEGER, reply_to INTEGER,
    parent_id INTEGER REFERENCES messages(id), thread_id INTEGER, thread_depth INTEGER,
    text_length INTEGER, replaced INTEGER, text_sha256 TEXT, text TEXT, UNIQUE(board_id, number));
CREATE TABLE attachments(message_id INTEGER PRIMARY KEY REFERENCES messages(id), name TEXT,
    stored_name BLOB, size INTEGER, modified TEXT, data BLOB, sha256 TEXT);
CREATE INDEX messages_board_posted ON messages(board_id, posted);
CREATE INDEX messages_thread ON messages(thread_id);
CREATE INDEX messages_user ON messages(user_id);
CREATE VIRTUAL TABLE messages_fts USING fts5(title, handle, text, content="messages", content_rowid="id",
    tokenize="trigram");
CREATE VIRTUAL TABLE message_grams USING fts5(grams, content='', columnsize=0, detail=none,
    tokenize="unicode61 remove_diacritics 0 categories 'L* M* N* P* S* Z* C*' separators ' '");
"""


def normalized(text):
    return unicodedata.normalize("NFKC", text).lower().replace("\u03c2", "\u03c3")


def grams(columns):
    found = set()
    for text in columns:
        form = normalized(text).replace("\0", " ").replace(" ", "\ufdd0")
        for i, c in enumerate(form):
            found.add(c)
            if i + 1 < len(form):
                found.add(form[i:i + 2])
    return " ".join(sorted(found))


def main():
    jsonl, path, label = sys.argv[1:4]
    db = sqlite3.connect(path, isolation_level=None)
    db.executescript("BEGIN;" + SCHEMA)
    db.execute("INSERT INTO boards(label, exported_by) VALUES(?, 'sqlite_reference.py')", (label,))
    board_id = db.execute("SELECT last_insert_rowid()").fetchone()[0]
    ids = {}
    place = {}                         # id: (thread id, depth)
    with open(jsonl, encoding="utf-8") as lines:
        for line in lines:
            m = json.loads(line)
            number = m["number"]
            if number in ids:
                continue
            cursor = db.execute(
                "INSERT INTO messages(board_id, number, title, user_id, handle, posted, posted_fields,"
                " logically_deleted, physically_deleted, reply_to, text, text_length, replaced, text_sha256)"
                " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (board_id, number, m["title"], m["user_id"], m["handle"], m["posted"],
                 json.dumps(m["posted_fields"], separators=(",", ":")), int(m["deleted"]["logical"]),
                 int(m["deleted"]["physical"]), m["reply_to"], m["text"], m["text_length"],
                 m["text"].count("\ufffd"), hashlib.sha256(m["text"].encode("utf-8")).hexdigest()))
            ids[number] = cursor.lastrowid
    for number in sorted(ids):
        mid = ids[number]
        reply_to = db.execute("SELECT reply_to FROM messages WHERE id = ?", (mid,)).fetchone()[0]
        parent = ids.get(reply_to) if reply_to is not None and reply_to < number else None
        thread, depth = (mid, 0) if parent is None else (place[parent][0], place[parent][1] + 1)
        place[mid] = (thread, depth)
        db.execute("UPDATE messages SET parent_id = ?, thread_id = ?, thread_depth = ? WHERE id = ?",
                   (parent, thread, depth, mid))
    for mid, title, handle, text in db.execute("SELECT id, title, handle, text FROM messages ORDER BY id").fetchall():
        db.execute("INSERT INTO messages_fts(rowid, title, handle, text) VALUES(?, ?, ?, ?)",
                   (mid, normalized(title), normalized(handle), normalized(text).replace("\0", " ")))
        db.execute("INSERT INTO message_grams(rowid, grams) VALUES(?, ?)", (mid, grams((title, handle, text))))
    db.execute("INSERT INTO messages_fts(messages_fts) VALUES('optimize')")
    db.execute("INSERT INTO message_grams(message_grams) VALUES('optimize')")
    db.execute("COMMIT")
    db.close()


main()
