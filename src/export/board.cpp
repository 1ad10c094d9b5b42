// The default board label: the base name and a digest of the first record's
// fields that never change once posted, so that a re-export of one board keeps
// its Message-IDs and two boards of one name differ.
#include "export/board.h"

#include <cstring>
#include <nettle/sha2.h>

#include "base/base.h"
#include "export/mail.h"
#include "util/hex.h"
#include "util/memory.h"
#include "util/platform.h"

// Hex digits of the digest in the label.
static const size_t label_digits = 8;

static_assert(board_digest_bytes == title_size + (handle_offset + handle_size - year_offset),
              "the digest covers the title and the posting time, user ID and handle");

char *default_board_label(const char *base_label, FILE *idx)
{
    unsigned char record[index_record_size];
    size_t base_length = strlen(base_label);
    char *label = static_cast<char *>(xmalloc(base_length + 1 + label_digits + 1));
    memcpy(label, base_label, base_length + 1);
    if (read_at(fileno(idx), record, sizeof record, 0) != sizeof record)
        return label;

    // Every byte of the four fields, the bytes after a NUL included; the unused byte 51 is left out.
    unsigned char fields[board_digest_bytes];
    memcpy(fields, record + title_offset, title_size);
    memcpy(fields + title_size, record + year_offset, board_digest_bytes - title_size);
    struct sha256_ctx context;
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_init(&context);
    sha256_update(&context, sizeof fields, fields);
    sha256_digest(&context, sizeof digest, digest);

    char *p = label + base_length;
    *p++ = '.';
    write_lower_hex(digest, label_digits / 2, p);
    p[label_digits] = '\0';
    return label;
}

bool is_board_label(const char *text)
{
    return is_dot_atom(text);
}
