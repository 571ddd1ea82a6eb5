#pragma once
// File operations on our path text (core/paths.h), never throwing: every failure comes
// back as a value.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane {

enum class FileReadStatus {
    ok,       // the bytes were read
    missing,  // there is no such file
    failed,   // the file exists (or may exist) but could not be read
};

struct FileRead {
    FileReadStatus status = FileReadStatus::missing;
    std::string bytes;
    // Why the file could not be read (status failed).
    std::error_code error;
};

// Far beyond any file the program writes for itself: a bigger one is not read at all.
inline constexpr std::uint64_t FILE_READ_LIMIT = std::uint64_t{64} << 20;

// Reasons of our own, beside the system's errors.
enum class FileProblem {
    not_regular = 1,  // a folder, a named pipe, a device...
    too_large,        // over FILE_READ_LIMIT
};
const std::error_category& file_problem_category();
std::error_code make_error_code(FileProblem problem);

// std::fopen of a system path, with any characters in its name (wide on Windows). `mode`
// is one of fopen's modes, such as "rb" or "wb".
std::FILE* open_native_file(const std::filesystem::path& native, const char* mode);

// Reads the whole file, only when it is a regular file (following links) of at most `limit`
// bytes: a named pipe, a device or a folder is never opened for reading, so nothing waits
// on it and nothing reads without end.
FileRead read_file(std::string_view path, std::uint64_t limit = FILE_READ_LIMIT);

// The reason in French, for the user: "disque plein", "accès refusé", "lecture
// seule"... for the system's errors (errno values, and Windows' own codes there) and ours.
std::string file_error_text(const std::error_code& error);

// Writes `bytes` to a new temporary file beside `path`, flushes it to the disk and renames
// it over `path`, then flushes the folder (a write-through move on Windows), so that a power
// cut brings back either file whole. The temporary file gets a name of its own ("<file
// name>.<16 hex digits>.tmp", created exclusively, so no file already there is ever opened
// or removed) and is removed when anything fails; `path` is then left as it was.
// A `path` that is a symbolic link is written through to the file it leads to (the
// temporary file beside that one), the link kept; an existing file keeps its permission
// bits. A `path` that exists as anything but a regular file is refused (not_regular).
// Returns whether `path` now holds the bytes; on failure `error` (when given) receives the
// reason.
bool write_file_replacing(std::string_view path, std::string_view bytes, std::error_code* error = nullptr);
// The temporary names of a replacing write: called once per attempt with the target path,
// it returns the path of the temporary file to try.
using TemporaryNames = std::function<std::string(std::string_view path)>;
// The same with the temporary names drawn from `names` instead of random ones (tests put a
// file or a link where a name lands).
bool write_file_replacing(std::string_view path, std::string_view bytes, const TemporaryNames& names,
                          std::error_code* error = nullptr);

// What tells one version of a file from another without reading it: its identity, size and
// times (following links). Equal versions: the bytes read before are still the file's.
struct FileVersion {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds; on Windows 100 ns steps, `changed` the creation
    bool operator==(const FileVersion&) const = default;
};
FileVersion file_version(std::string_view path);

// The file a write of `path` lands in: `path` with its symbolic links followed (a link
// that leads nowhere gives the path it names), or `path` itself.
std::string file_behind_links(std::string_view path);
// A temporary file name of write_file_replacing: the file name, a dot, 16 lower-case hex
// digits and ".tmp".
bool is_temporary_name_of(std::string_view name, std::string_view file_name);
// Removes the temporary files that writes of `path` left beside it (a process killed
// mid-write leaves one), beside the file its links lead to too. Only regular files of
// exactly that name pattern are removed. Returns how many were removed.
std::size_t remove_leftover_temporary_files(std::string_view path);

// Creates the folder and every missing parent; true when it exists afterwards.
bool create_folders(std::string_view folder);
// Creates the folder that holds `path` (nothing to do for a path without one).
bool create_parent_folders(std::string_view path);

// The metadata of the path can be read (following links): the file or folder exists.
bool path_exists(std::string_view path);
// The system reports that there is no such file or folder (an error other than that, such
// as a permission refused, is not "missing").
bool path_is_missing(std::string_view path);
// The path names an existing folder (following links).
bool is_folder(std::string_view path);

}  // namespace quorvane
