/*
 * Whole-file read and write with plain POSIX calls; readFile sizes its buffer from fstat and
 * returns however many bytes it got, and writeFile stops silently on the first failed write.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorbench {

Buffer readFile(const std::string& path)
{
    Buffer b;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return b;
    struct stat st { };
    fstat(fd, &st);
    // One extra byte keeps the allocation nonzero for an empty file; the buffer is not
    // zero-filled.
    b.data.reset(new std::uint8_t[static_cast<std::size_t>(st.st_size) + 1]);
    // read may return fewer bytes than asked; an error or end of file ends the loop, with size
    // holding the bytes read.
    while (b.size < static_cast<std::size_t>(st.st_size)) {
        const ssize_t n = read(fd, b.data.get() + b.size, static_cast<std::size_t>(st.st_size) - b.size);
        if (n <= 0)
            break;
        b.size += static_cast<std::size_t>(n);
    }
    close(fd);
    return b;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
    close(fd);
}

} // namespace quorbench
