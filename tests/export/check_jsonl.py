#!/usr/bin/env python3
"""Parses quastorn-export's JSON Lines with Python's json module and prints
every object in a fixed readable form, for the tests to compare.

usage: check_jsonl.py FILE

The file must be valid UTF-8, every line one JSON object with exactly the
members of the format in their order, and every value of its type.  Any
fault is reported on standard error with exit status 1."""
import json
import sys

from checker_common import shown

KEYS = ["board", "number", "title", "user_id", "handle", "posted", "posted_fields", "deleted",
        "reply_to", "thread", "text_length", "text", "attachment"]
ATTACHMENT_KEYS = ["name", "size", "download_count", "time"]


def fail(line_number, message):
    sys.stderr.write("line %d: %s\n" % (line_number, message))
    sys.exit(1)


def nullable(value):
    return "null" if value is None else str(value)


def check(line_number, obj):
    if not isinstance(obj, dict) or list(obj.keys()) != KEYS:
        fail(line_number, "members are not %s: %r" % (KEYS, obj if not isinstance(obj, dict) else list(obj)))
    for key in ("board", "title", "user_id", "handle", "text"):
        if not isinstance(obj[key], str):
            fail(line_number, key + " is no string")
    for key in ("number", "text_length"):
        if type(obj[key]) is not int:
            fail(line_number, key + " is no integer")
    if obj["posted"] is not None and not isinstance(obj["posted"], str):
        fail(line_number, "posted is neither a string nor null")
    fields = obj["posted_fields"]
    if not isinstance(fields, list) or len(fields) != 7 or any(type(f) is not int or not 0 <= f <= 255 for f in fields):
        fail(line_number, "posted_fields is not seven bytes")
    deleted = obj["deleted"]
    if not isinstance(deleted, dict) or list(deleted) != ["logical", "physical"] or \
            any(type(v) is not bool for v in deleted.values()):
        fail(line_number, "deleted is not two flags")
    if obj["reply_to"] is not None and (type(obj["reply_to"]) is not int or obj["reply_to"] <= 0):
        fail(line_number, "reply_to is neither positive nor null")
    if type(obj["thread"]) is not int or not 1 <= obj["thread"] <= obj["number"]:
        fail(line_number, "thread is not the number of this or an earlier message")
    a = obj["attachment"]
    if a is not None:
        # saved_as, the name written with -a, comes last when it is there at all.
        if not isinstance(a, dict) or list(a) not in (ATTACHMENT_KEYS, ATTACHMENT_KEYS + ["saved_as"]):
            fail(line_number, "attachment members are wrong")
        if "saved_as" in a and (not isinstance(a["saved_as"], str) or a["saved_as"] == "" or "/" in a["saved_as"]):
            fail(line_number, "saved_as is no file name")
        if not isinstance(a["name"], str) or type(a["size"]) is not int or type(a["download_count"]) is not int:
            fail(line_number, "attachment values are wrong")
        if a["time"] is not None and not isinstance(a["time"], str):
            fail(line_number, "attachment time is neither a string nor null")


def main():
    data = open(sys.argv[1], "rb").read()
    try:
        text = data.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        sys.stderr.write("not UTF-8: %s\n" % e)
        sys.exit(1)
    if text and not text.endswith("\n"):
        sys.stderr.write("the last line has no line feed\n")
        sys.exit(1)
    out = []
    for number, line in enumerate(text.split("\n")[:-1] if text else [], start=1):
        try:
            obj = json.loads(line, strict=True)
        except json.JSONDecodeError as e:
            fail(number, "no JSON: %s" % e)
        check(number, obj)
        d = obj["deleted"]
        flags = [k for k in ("logical", "physical") if d[k]]
        out.append("#%d" % obj["number"])
        out.append("title: " + shown(obj["title"]))
        out.append("user_id: " + shown(obj["user_id"]))
        out.append("handle: " + shown(obj["handle"]))
        out.append("posted: " + nullable(obj["posted"]))
        out.append("posted_fields: " + " ".join(str(f) for f in obj["posted_fields"]))
        out.append("deleted: " + (" ".join(flags) if flags else "-"))
        out.append("reply_to: " + nullable(obj["reply_to"]))
        out.append("thread: %d" % obj["thread"])
        out.append("text_length: %d" % obj["text_length"])
        out.append("text: " + shown(obj["text"]))
        a = obj["attachment"]
        if a is None:
            out.append("attachment: null")
        else:
            out.append("attachment: name=%s size=%d downloads=%d time=%s"
                       % (shown(a["name"]), a["size"], a["download_count"], nullable(a["time"]))
                       + ("" if "saved_as" not in a else " saved_as=" + shown(a["saved_as"])))
    sys.stdout.write("".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
