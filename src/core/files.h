#pragma once
// File operations on our path text (core/paths.h), never throwing: every failure comes
// back as a value.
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
};

// std::fopen of a system path, with any characters in its name (wide on Windows). `mode`
// is one of fopen's modes, such as "rb" or "wb".
std::FILE* open_native_file(const std::filesystem::path& native, const char* mode);

// Reads the whole file.
FileRead read_file(std::string_view path);

// Writes `bytes` to a new temporary file beside `path`, flushes it to the disk and renames
// it over `path`. The temporary file gets a name of its own ("<file name>.<random>.tmp",
// created exclusively, so no file already there is ever opened or removed) and is removed
// when anything fails; `path` is then left as it was. Returns whether `path` now holds the
// bytes; on failure `error` (when given) receives the system's error.
bool write_file_replacing(std::string_view path, std::string_view bytes, std::error_code* error = nullptr);
// The temporary names of a replacing write: called once per attempt with the target path,
// it returns the path of the temporary file to try.
using TemporaryNames = std::function<std::string(std::string_view path)>;
// The same with the temporary names drawn from `names` instead of random ones (tests put a
// file or a link where a name lands).
bool write_file_replacing(std::string_view path, std::string_view bytes, const TemporaryNames& names,
                          std::error_code* error = nullptr);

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
