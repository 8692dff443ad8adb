/* The floor of numbering: a minimal safe rewrite of each named file. Read it,
 * write a copy with the first "ZEB...;" number replaced, make the copy durable
 * (fsync), rename it over the file; one fsync of the directory at the end.
 * The exit status is 1 when a file could not be rewritten.
 *
 *   rewrite FILE...      (the files are in the current directory)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char data[1 << 22];

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            status = 1;
            continue;
        }
        ssize_t n = read(fd, data, sizeof data);
        close(fd);
        if (n < 0) {
            status = 1;
            continue;
        }
        char* zeb = memmem(data, (size_t)n, "ZEB", 3);
        char* semi = zeb != NULL ? memchr(zeb, ';', (size_t)(data + n - zeb)) : NULL;
        char tmp[4096];
        snprintf(tmp, sizeof tmp, "%s.tmp", argv[i]);
        int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) {
            status = 1;
            continue;
        }
        int bad = 0;
        if (semi != NULL) {
            bad |= write(out, data, (size_t)(zeb - data)) < 0;
            bad |= write(out, "ZEB150.01", 9) < 0;
            bad |= write(out, semi, (size_t)(data + n - semi)) < 0;
        } else {
            bad |= write(out, data, (size_t)n) < 0;
        }
        bad |= fsync(out) != 0;
        bad |= close(out) != 0;
        if (bad || rename(tmp, argv[i]) != 0) {
            unlink(tmp);
            status = 1;
        }
    }
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return status;
}
