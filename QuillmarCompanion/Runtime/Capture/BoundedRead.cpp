/*
 * Opens the file once and takes both size and bytes from that descriptor, so swapping the path
 * afterwards cannot change which file is measured and read.
 */
#include "QuillmarCompanion/Runtime/Capture/BoundedRead.h"

#include "models/Foundation/RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmar::runtime {

std::optional<QByteArray> readRegularFileUpTo(const QString& path, qint64 limit)
{
    const int descriptor = paths::openRegularFile(path);
    if (descriptor < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<QByteArray> bytes;
    if (::fstat(descriptor, &status) == 0 && status.st_size <= limit) {
        // One byte past the size seen: a file that grew since is refused rather than cut.
        QByteArray read(qsizetype(status.st_size) + 1, Qt::Uninitialized);
        qsizetype done = 0;
        bool failed = false;
        while (done < read.size()) {
            const ssize_t count = ::read(descriptor, read.data() + done, size_t(read.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                failed = true;
            // Zero means end of file, which ends the loop without marking a failure.
            if (count <= 0)
                break;
            done += count;
        }
        // For a size of 100 the buffer holds 101: reading 101 bytes means growth and gives none,
        // while 80 bytes from a shrunken file are returned as 80.
        if (!failed && done <= status.st_size) {
            read.truncate(done);
            bytes = std::move(read);
        }
    }
    ::close(descriptor);
    return bytes;
}

} // namespace quillmar::runtime
