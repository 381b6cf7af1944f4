// Whole-file reads and atomic replacement, with failures as Error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace plx {

// The bytes of `file`. Error 53 when it does not exist, 75 when it cannot be read or is not a
// regular file (refused without blocking, also a FIFO without a writer), 321 when it is larger
// than `limit` bytes.
std::string read_whole_file(const std::filesystem::path& file, std::size_t limit);

// Replaces `file` by `bytes`: writes a temporary file in the same directory, syncs it, renames
// it over `file` and syncs the directory. `file` is a regular file or missing; a symbolic link
// is followed to the regular file it leads to, which is replaced that way (the link stays).
// Anything else is refused with Error 75 "not a regular file" (a link to nothing: "a symbolic
// link to nothing") and left alone. On any failure the temporary file is removed, `file` is left
// as it was and Error 75 names the file and the cause. A new file gets `new_file_mode`, a
// replaced one keeps its mode.
void write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                           unsigned new_file_mode = 0644);

}  // namespace plx
