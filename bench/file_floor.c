/* The floor of a first build of the web archive: the least a program can do
 * that creates the archive's files.  It reads the shape of a built archive
 * (its directories, and its files with their sizes), then creates the same
 * directories and files of the same sizes under a new directory, each file
 * with one open, its bytes in as few writes as a 1 MiB buffer allows, and one
 * close, on one thread, as the page writer does.  Only the creation is timed.
 *
 *   file_floor ARCHIVE NEWDIR
 *
 * prints "FILES BYTES WALL USER SYSTEM", the times in seconds.
 */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct entry {
    char *relative; /* from the archive's root */
    long long size; /* -1: a directory */
};

static struct entry *entries;
static size_t count, room, root_length;

static int take(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    (void)ftw;
    if (type != FTW_F && type != FTW_D)
        return type == FTW_NS || type == FTW_DNR ? -1 : 0;
    if (type == FTW_F && !S_ISREG(st->st_mode))
        return 0;
    if (strlen(path) <= root_length)
        return 0; /* the root itself */
    if (count == room) {
        room = room ? 2 * room : 4096;
        entries = realloc(entries, room * sizeof *entries);
        if (!entries)
            return -1;
    }
    entries[count].relative = strdup(path + root_length + 1);
    entries[count].size = type == FTW_D ? -1 : (long long)st->st_size;
    count++;
    return 0;
}

static double seconds(struct timeval t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: file_floor ARCHIVE NEWDIR\n");
        return 2;
    }
    root_length = strlen(argv[1]);
    while (root_length > 1 && argv[1][root_length - 1] == '/')
        root_length--;
    if (nftw(argv[1], take, 32, FTW_PHYS) != 0) {
        perror(argv[1]);
        return 1;
    }
    static char buffer[1 << 20];
    memset(buffer, 'x', sizeof buffer);
    size_t dir_length = strlen(argv[2]);
    char *path = malloc(dir_length + 4097);
    memcpy(path, argv[2], dir_length);
    path[dir_length] = '/';
    struct timespec start, end;
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (mkdir(argv[2], 0777) != 0) {
        perror(argv[2]);
        return 1;
    }
    long long files = 0, bytes = 0;
    for (size_t i = 0; i < count; i++) {
        if (strlen(entries[i].relative) > 4096)
            continue;
        strcpy(path + dir_length + 1, entries[i].relative);
        if (entries[i].size < 0) {
            if (mkdir(path, 0777) != 0) {
                perror(path);
                return 1;
            }
            continue;
        }
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            perror(path);
            return 1;
        }
        for (long long left = entries[i].size; left > 0;) {
            size_t piece = left < (long long)sizeof buffer ? (size_t)left : sizeof buffer;
            ssize_t put = write(fd, buffer, piece);
            if (put <= 0) {
                perror(path);
                return 1;
            }
            left -= put;
        }
        if (close(fd) != 0) {
            perror(path);
            return 1;
        }
        files++;
        bytes += entries[i].size;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    getrusage(RUSAGE_SELF, &after);
    printf("%lld %lld %.2f %.2f %.2f\n", files, bytes,
           (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
           seconds(after.ru_utime) - seconds(before.ru_utime), seconds(after.ru_stime) - seconds(before.ru_stime));
    return 0;
}
