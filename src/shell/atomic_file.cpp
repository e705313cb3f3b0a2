/*
 * Writes the text to a temporary beside the target, syncs it and renames it over the target. Up to
 * the rename the steps share one error string: the first failure fills it, later steps test it and
 * keep the first message, and a single exit removes the temporary and throws. TemporaryPrefix also
 * builds the writer's own names, so tidying up by prefix matches them.
 */
#include "shell/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace kvx::shell {

std::string TemporaryPrefix(const std::filesystem::path& path) { return path.filename().string() + ".tmp."; }

void WriteFileAtomically(const std::filesystem::path& given, std::string_view text) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path path = given;
    if (fs::is_symlink(given, ec)) {
        // A rename onto the link would replace the link itself, so the temporary goes beside the
        // file it names.
        path = fs::weakly_canonical(given, ec);
        if (ec) throw FileWriteError("cannot follow the link " + given.string() + ": " + ec.message());
    }
    static std::atomic<unsigned> counter{0};
    // The process number separates processes and the counter separates calls: the first write of
    // a.ini in process 812 uses a.ini.tmp.812.0.
    const fs::path temp = path.parent_path() / (TemporaryPrefix(path) + std::to_string(::getpid()) + "." + std::to_string(counter++));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw FileWriteError("cannot create " + temp.string() + ": " + std::strerror(errno));
    std::string error;
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than asked: after 6 of 10, the next round asks for 4 from
        // offset 6.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + temp.string() + ": " + (n < 0 ? std::strerror(errno) : "nothing written");
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the name points at it.
    if (error.empty() && ::fsync(fd) != 0) error = "cannot sync " + temp.string() + ": " + std::strerror(errno);
    // Runs after a failed write or sync too, so the descriptor is released.
    if (::close(fd) != 0 && error.empty()) error = "cannot write " + temp.string() + ": " + std::strerror(errno);
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path.string() + ": " + std::strerror(errno);
    }
    if (!error.empty()) {
        ::unlink(temp.c_str());
        throw FileWriteError(error);
    }
    // The rename itself reaches the disk with the folder's entry.
    const fs::path dir = path.parent_path();
    const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) throw FileWriteError("written, but cannot open the folder to sync it: " + std::string(std::strerror(errno)));
    const bool synced = ::fsync(dirFd) == 0;
    // Kept before close, which may change errno.
    const int syncError = errno;
    ::close(dirFd);
    if (!synced) throw FileWriteError("written, but cannot sync the folder: " + std::string(std::strerror(syncError)));
}

}  // namespace kvx::shell
