#!/usr/bin/env python3
"""Reads quastorn-export's mbox with Python's mailbox module, parses every
message with the email package (standard policy) and prints what a mail
program sees of it, in a fixed readable form, for the tests to compare.

usage: check_mbox.py FILE

A message with parser defects, non-ASCII header bytes or a body that is no
UTF-8 is reported on standard error with exit status 1."""
import email.parser
import email.policy
import mailbox
import re
import sys

from checker_common import shown


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def fail(key, message):
    sys.stderr.write("message %d: %s\n" % (key + 1, message))
    sys.exit(1)


def text_of(key, part):
    payload = part.get_payload(decode=True)
    try:
        return payload.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        fail(key, "text is no UTF-8: %s" % e)


def all_defects(message):
    defects = list(message.defects)
    for part in message.walk():
        if part is not message:
            defects.extend(part.defects)
    return defects


def main():
    box = mailbox.mbox(sys.argv[1], create=False)
    parser = email.parser.BytesParser(policy=email.policy.default)
    out = []
    for key in range(len(box)):
        # mboxrd: one '>' less on every line that begins with >...>From, before the MIME parser sees it.
        raw = re.sub(rb"(?m)^>(>*From )", rb"\1", box.get_bytes(key))
        head = raw.split(b"\n\n", 1)[0]
        if any(b >= 0x80 for b in head):
            fail(key, "8-bit bytes in the header")
        msg = parser.parsebytes(raw)
        defects = all_defects(msg)
        if defects:
            fail(key, "parser defects: %r" % defects)
        out.append("#" + str(msg["X-Quastorn-Number"]))
        out.append("from_line: " + box.get_message(key).get_from())
        out.append("message-id: " + str(msg["Message-ID"]))
        date = msg["Date"]
        out.append("date: " + ("-" if date is None else "%s = %s" % (date, date.datetime.isoformat())))
        sender = msg["From"].addresses
        if len(sender) != 1:
            fail(key, "From holds %d addresses" % len(sender))
        out.append("from: %s <%s>" % (shown(sender[0].display_name), shown(sender[0].addr_spec)))
        out.append("subject: " + shown(str(msg["Subject"])))
        for name in ("In-Reply-To", "References", "X-Quastorn-Reply-To", "X-Quastorn-Deleted",
                     "X-Quastorn-Posted-Fields"):
            if msg[name] is not None:
                out.append("%s: %s" % (name.lower(), msg[name]))
        out.append("content-type: " + msg.get_content_type())
        if msg.get_content_type() == "text/plain":
            if msg.get_content_charset() != "utf-8":
                fail(key, "charset is not UTF-8")
            out.append("text: " + shown(text_of(key, msg)))
        else:
            parts = list(msg.iter_parts())
            if len(parts) != 2 or parts[0].get_content_type() != "text/plain":
                fail(key, "a multipart message is not text and attachment")
            out.append("text: " + shown(text_of(key, parts[0])))
            data = parts[1].get_payload(decode=True)
            disposition = parts[1].get("Content-Disposition")
            out.append("attachment: %s filename=%s" % (parts[1].get_content_type(), shown(parts[1].get_filename())))
            modified = disposition.params.get("modification-date")
            if modified is not None:
                out.append("attachment-date: " + modified)
            out.append("attachment-downloads: " + str(parts[1]["X-Quastorn-Download-Count"]))
            if len(data) <= 48:
                out.append("attachment-bytes: " + data.hex())
            else:
                out.append("attachment-bytes: %d fnv1a=%s" % (len(data), fnv1a(data)))
    sys.stdout.write("".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
