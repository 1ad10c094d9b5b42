/* The reference for the full dump: the least a program can do that writes
 * each message as quastorn's design does, with exactly six system calls per
 * message of up to 16,384 bytes: the header lines (write), then the BBS
 * file opened anew (open), checked (fstat), read (pread) and copied (write)
 * in chunks of 16,384 bytes, and closed (close).  The IDX file is read
 * whole at start.  The header lines are those of quastorn's standard layout
 * in size and kind, not byte for byte.
 *
 *   naive_dump BASE > OUT
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long le(const unsigned char *p, int n)
{
    unsigned long v = 0;
    while (n-- > 0)
        v = v << 8 | p[n];
    return v;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: naive_dump BASE\n");
        return 2;
    }
    char idx_name[4096], bbs_name[4096];
    snprintf(idx_name, sizeof idx_name, "%s.IDX", argv[1]);
    snprintf(bbs_name, sizeof bbs_name, "%s.BBS", argv[1]);
    int idx = open(idx_name, O_RDONLY);
    struct stat st;
    if (idx < 0 || fstat(idx, &st) != 0)
        return 1;
    unsigned char *records = malloc((size_t)st.st_size + 1);
    if (records == NULL || read(idx, records, (size_t)st.st_size) != st.st_size)
        return 1;
    close(idx);
    long count = st.st_size / 128;
    static char buffer[16384];
    for (long n = 1; n <= count; n++) {
        const unsigned char *r = records + (n - 1) * 128;
        char title[52], user[11], handle[21];
        memcpy(title, r, 51), title[51] = '\0';
        memcpy(user, r + 59, 10), user[10] = '\0';
        memcpy(handle, r + 69, 20), handle[20] = '\0';
        unsigned long offset = le(r + 91, 4), length = le(r + 95, 4);
        char header[512];
        int size = snprintf(header, sizeof header,
                            "== \b\r\n[%5ld/%5ld] %-51s          \r\n%-10s: %-20s %04d-%02d-%02d %02d:%02d:%02d %10lubytes    \r\n-- \b\r\n",
                            n, count, title, user, handle, 1900 + r[52], r[53], r[54], r[56], r[57], r[58], length);
        if (write(1, header, (size_t)size) != size)
            return 1;
        int bbs = open(bbs_name, O_RDONLY);
        if (bbs < 0 || fstat(bbs, &st) != 0)
            return 1;
        while (length > 0) {
            size_t chunk = length < sizeof buffer ? length : sizeof buffer;
            if (pread(bbs, buffer, chunk, (off_t)offset) != (ssize_t)chunk || write(1, buffer, chunk) != (ssize_t)chunk)
                break;
            offset += chunk;
            length -= chunk;
        }
        close(bbs);
    }
    return 0;
}
