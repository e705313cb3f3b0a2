// Replacing a file so that nothing is lost on the way: the registry, a
// served instrument's kept state and a parameter set are all written so.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace kvx::shell {

struct FileWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the whole text under a temporary name beside the file (created
// anew: NAME.tmp.PID.N), makes it reach the disk, renames it over the file
// and makes the rename reach the disk: a reader sees the old file or the
// new one, never part of one, and the new one survives a power cut after
// the return. A symbolic link is followed: the file it names is replaced and
// the link stays. On failure the temporary is removed and the file is as it
// was (except when only the last step failed: then the new file is in place
// but the folder may not have reached the disk); the FileWriteError says
// what failed and why.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view text);

// The start of the temporary names of `path` ("NAME.tmp."), for tidying up
// after a process that died while writing.
std::string TemporaryPrefix(const std::filesystem::path& path);

}  // namespace kvx::shell
