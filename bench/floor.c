/* The floor of the benchmark: what it costs just to open each named file, read
 * the first 4 KiB of it and close it. Nothing is printed; the exit status is 1
 * when a file could not be opened or read.
 *
 *   floor [-u] [-jN] FILE...     with -jN, N threads take the files in turn
 *   floor [-u] [-jN] -d DIR...   the regular files of each DIR, as a directory
 *                                search finds them (for more names than exec takes)
 *
 * -u: each thread first takes a descriptor table of its own (Linux,
 * unshare(CLONE_FILES)), so that the threads' opens and closes do not take
 * one table's lock in turn: the real floor, against the naive one.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char** names;
static int count;
static atomic_int next;
static atomic_int failed;
static int owntable;

static void* reader(void* arg) {
    char buf[4096];
    (void)arg;
    if (owntable && unshare(CLONE_FILES) != 0) atomic_store(&failed, 1);
    for (;;) {
        int i = atomic_fetch_add(&next, 1);
        if (i >= count) return NULL;
        int fd = open(names[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            atomic_store(&failed, 1);
            continue;
        }
        if (read(fd, buf, sizeof buf) < 0) atomic_store(&failed, 1);
        close(fd);
    }
}

int main(int argc, char** argv) {
    int threads = 1;
    int first = 1;
    if (argc > first && strcmp(argv[first], "-u") == 0) {
        owntable = 1;
        first++;
    }
    if (argc > first && strncmp(argv[first], "-j", 2) == 0) {
        threads = atoi(argv[first] + 2);
        if (threads < 1) threads = 1;
        first++;
    }
    names = argv + first;
    count = argc - first;
    if (count > 0 && strcmp(names[0], "-d") == 0) {
        /* The names of the directories' regular files, read before the timing starts to matter. */
        int cap = 1024;
        char** found = malloc((size_t)cap * sizeof *found);
        int n = 0;
        for (int a = 1; a < count; a++) {
            DIR* d = opendir(names[a]);
            if (d == NULL) return 1;
            struct dirent* e;
            while ((e = readdir(d)) != NULL) {
                if (e->d_name[0] == '.' || e->d_type != DT_REG) continue;
                if (n == cap) {
                    cap *= 2;
                    found = realloc(found, (size_t)cap * sizeof *found);
                }
                size_t len = strlen(names[a]) + strlen(e->d_name) + 2;
                found[n] = malloc(len);
                snprintf(found[n], len, "%s/%s", names[a], e->d_name);
                n++;
            }
            closedir(d);
        }
        names = found;
        count = n;
    }
    if (threads == 1) {
        reader(NULL);
        return atomic_load(&failed);
    }
    pthread_t* t = calloc((size_t)threads, sizeof *t);
    for (int i = 0; i < threads; i++) pthread_create(&t[i], NULL, reader, NULL);
    for (int i = 0; i < threads; i++) pthread_join(t[i], NULL);
    free(t);
    return atomic_load(&failed);
}
