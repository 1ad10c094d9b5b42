// The board's label in Message-IDs: given with --board, or derived from the
// base name and the first record, which never changes once posted.
#ifndef QUASTORN_EXPORT_BOARD_H
#define QUASTORN_EXPORT_BOARD_H

#include <cstdio>

// Bytes of the first record that the default label is derived from: the title
// (offsets 0 to 50) and the posting time, user ID and handle (52 to 88).
const int board_digest_bytes = 88;

// Returns a new label: the base label, a dot and the first 8 lower-case hex
// digits of the SHA-256 of record 1's title, posting-time, user-ID and handle
// bytes as stored; the base label alone when the IDX holds no whole record.
char *default_board_label(const char *base_label, FILE *idx);

// Returns whether the text may stand as a board label: a dot-atom, as a Message-ID's left part needs.
bool is_board_label(const char *text);

#endif
