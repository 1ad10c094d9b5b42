#!/usr/bin/env python3
"""Parses a quastorn-check JSON Lines report with Python's json module,
checks every object's members, their order and types, and that the summary
(the last line) counts the lines of each problem and advises on each code
counted, then writes every object back with json.dumps in the compact form,
one a line, for the tests to compare.

usage: check_report.py FILE [--quiet] [--bases]

With --quiet the report must hold the summary alone; with --bases the file
holds the reports of several bases, each object naming its base first.  Any fault is reported
on standard error with exit status 1."""
import json
import sys

CODES = ["partial_record", "beyond_32767", "text_past_end", "attachment_past_end", "overlap",
         "invalid_date", "reply_missing", "reply_forward", "attachment_name", "attachment_flag",
         "unknown_flags", "not_cp932", "orphan"]
PAST_END = ["offset", "length", "available", "bbs_length"]
DETAIL = {
    "partial_record": {"bytes": int},
    "beyond_32767": {"count": int},
    "text_past_end": dict.fromkeys(PAST_END, int),
    "attachment_past_end": dict.fromkeys(PAST_END, int),
    "overlap": {"other_record": int, "other_deleted": bool, "offset": int, "length": int},
    "invalid_date": {"year": int, "month": int, "day": int, "hour": int, "minute": int, "second": int,
                     "fields": list},
    "reply_missing": {"reply_to": int, "records": int},
    "reply_forward": {"reply_to": int},
    "attachment_name": {"name": str, "reasons": list},
    "attachment_flag": {"flag": bool, "size": int, "name": str},
    "unknown_flags": {"flags": int, "unknown": int},
    "not_cp932": {"title": int, "user_id": int, "handle": int, "text": int},
}
# Problems of the IDX file as a whole, whose record's flags are not known.
WITHOUT_DELETED = {"partial_record", "beyond_32767"}
DATE_FIELDS = ["month", "day", "hour", "minute", "second"]
NAME_REASONS = ["empty", "drive", "path", "not_cp932"]


def fail(line_number, message):
    sys.stderr.write("line %d: %s\n" % (line_number, message))
    sys.exit(1)


def check_members(line_number, obj, members):
    if list(obj) != list(members):
        fail(line_number, "members %r, not %r" % (list(obj), list(members)))
    for key, kind in members.items():
        value = obj[key]
        # bool is an int in Python; neither may stand for the other.
        if type(value) is not kind:
            fail(line_number, "%s is no %s" % (key, kind.__name__))
        if kind is int and value < 0 and key != "reply_to":
            fail(line_number, "%s is negative" % key)


def check_words(line_number, words, allowed):
    if not words or any(w not in allowed for w in words) or sorted(words, key=allowed.index) != words:
        fail(line_number, "%r are not words of %r in their order" % (words, allowed))


def check_problem(line_number, obj):
    code = obj.get("problem")
    if code == "orphan":
        members = {"problem": str, "offset": int, "length": int, "cp932_ratio": float, "preview": str}
        for key in ("file", "utf8_file"):
            if key in obj:
                members[key] = str
        check_members(line_number, obj, members)
        if obj["length"] == 0 or not 0.0 <= obj["cp932_ratio"] <= 1.0 or len(obj["preview"]) > 80:
            fail(line_number, "an empty span, a ratio outside 0 to 1 or a preview of more than 80 characters")
        return code
    if code not in DETAIL:
        fail(line_number, "unknown problem %r" % code)
    members = {"record": int, "problem": str}
    if code not in WITHOUT_DELETED:
        members["deleted"] = bool
    members["detail"] = dict
    check_members(line_number, obj, members)
    if obj["record"] < 1:
        fail(line_number, "record number below 1")
    check_members(line_number, obj["detail"], DETAIL[code])
    if code == "invalid_date":
        check_words(line_number, obj["detail"]["fields"], DATE_FIELDS)
    if code == "attachment_name":
        check_words(line_number, obj["detail"]["reasons"], NAME_REASONS)
    return code


def check_report(first_line, objects, quiet):
    """Checks the objects of one base's report, which begin at the line numbered first_line."""
    last_line = first_line + len(objects) - 1
    summary = objects[-1]
    if list(summary) != ["summary"]:
        fail(last_line, "the last line is no summary")
    s = summary["summary"]
    check_members(last_line, s, {"records": int, "problems": dict, "orphan_bytes": int, "next": dict})
    check_members(last_line, s["problems"], dict.fromkeys(CODES, int))
    # The advice: a text for each code counted, in their order, then one on deleted records when any has a problem.
    found = [code for code in CODES if s["problems"][code] > 0]
    if list(s["next"])[:len(found)] != found or list(s["next"])[len(found):] not in ([], ["deleted"]):
        fail(last_line, "the advice %r is not for the codes counted %r" % (list(s["next"]), found))
    if any(type(text) is not str or not text for text in s["next"].values()):
        fail(last_line, "an advice that is no text")
    counts = dict.fromkeys(CODES, 0)
    orphan_bytes = 0
    for number, obj in enumerate(objects[:-1], first_line):
        code = check_problem(number, obj)
        counts[code] += 1
        if code == "orphan":
            orphan_bytes += obj["length"]
    if quiet:
        if len(objects) != 1:
            fail(first_line, "a quiet report holds more than its summary")
    elif counts != s["problems"] or orphan_bytes != s["orphan_bytes"]:
        fail(last_line, "the summary's counts %r do not match the lines' %r" % (s, counts))


def main():
    quiet = "--quiet" in sys.argv[2:]
    several = "--bases" in sys.argv[2:]
    with open(sys.argv[1], "rb") as f:
        lines = f.read().decode("utf-8").split("\n")
    if lines[-1] != "":
        fail(len(lines), "the report does not end with a line feed")
    lines.pop()
    if not lines:
        fail(0, "no summary")
    objects = []
    for number, line in enumerate(lines, 1):
        objects.append(json.loads(line))
        if not isinstance(objects[-1], dict):
            fail(number, "no object")
    if not several:
        check_report(1, objects, quiet)
    else:
        # Several bases: every object names its base first, and each base's objects end with its summary.
        first = 0
        for number, obj in enumerate(objects):
            if list(obj)[:1] != ["base"] or type(obj["base"]) is not str or not obj["base"]:
                fail(number + 1, "no base named first")
            if "summary" in obj:
                report = objects[first:number + 1]
                if any(o["base"] != obj["base"] for o in report):
                    fail(number + 1, "the objects of a report name different bases")
                check_report(first + 1, [{k: v for k, v in o.items() if k != "base"} for o in report], quiet)
                first = number + 1
        if first != len(objects):
            fail(len(objects), "the last base has no summary")
    for obj in objects:
        sys.stdout.write(json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n")


main()
