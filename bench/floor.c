/* The floor of the benchmark: what it costs just to open each named file, read
 * the first 4 KiB of it and close it. Nothing is printed; the exit status is 1
 * when a file could not be opened or read. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    static char buf[4096];
    int status = 0;
    for (int i = 1; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (read(fd, buf, sizeof buf) < 0)
            status = 1;
        close(fd);
    }
    return status;
}
