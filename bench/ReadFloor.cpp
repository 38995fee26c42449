// The floor of reading many files: opens each file named, reads its first
// 4 KiB and closes it, and nothing else. A tool that reports on the files
// cannot do with fewer system calls than this.
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char buffer[4096];
    long total = 0;
    for (int i = 1; i < argc; ++i) {
        const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[i]);
            return 1;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n < 0) {
            std::perror(argv[i]);
            return 1;
        }
        total += buffer[0] + n;
    }
    // Something of what was read leaves the program, so no read is idle.
    std::printf("%ld\n", total);
    return 0;
}
