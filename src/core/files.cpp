#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "core/paths.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane {

namespace fs = std::filesystem;

std::FILE* open_native_file(const fs::path& native, const char* mode) {
#ifdef _WIN32
    wchar_t wide_mode[8] = {};
    for (std::size_t i = 0; mode[i] && i + 1 < std::size(wide_mode); ++i)
        wide_mode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
    return _wfopen(native.c_str(), wide_mode);
#else
    return std::fopen(native.c_str(), mode);
#endif
}

FileRead read_file(std::string_view path) {
    FileRead result;
    const fs::path native = native_path(path);
    std::error_code ec;
    const fs::file_status st = fs::status(native, ec);
    if (st.type() == fs::file_type::not_found) {
        result.status = FileReadStatus::missing;
        return result;
    }
    result.status = FileReadStatus::failed;
    if (ec || fs::is_directory(st)) return result;
    std::FILE* f = open_native_file(native, "rb");
    if (!f) return result;
    std::string bytes;
    char buf[65536];
    bool error = false;
    while (true) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        bytes.append(buf, n);
        if (n < sizeof buf) {
            error = std::ferror(f) != 0;
            break;
        }
    }
    std::fclose(f);
    if (error) return result;
    result.status = FileReadStatus::ok;
    result.bytes = std::move(bytes);
    return result;
}

namespace {

enum class WriteOutcome { not_opened, failed, ok };

// Writes and flushes the whole file.
WriteOutcome write_and_sync(const fs::path& native, std::string_view bytes) {
#ifdef _WIN32
    std::FILE* f = open_native_file(native, "wb");
    if (!f) return WriteOutcome::not_opened;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    ok = _commit(_fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok ? WriteOutcome::ok : WriteOutcome::failed;
#else
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return WriteOutcome::not_opened;
    bool ok = true;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok ? WriteOutcome::ok : WriteOutcome::failed;
#endif
}

}  // namespace

bool write_file_replacing(std::string_view path, std::string_view temp_path,
                          std::string_view bytes) {
    const fs::path target = native_path(path);
    const fs::path temp = native_path(temp_path);
    std::error_code ec;
    const WriteOutcome outcome = write_and_sync(temp, bytes);
    if (outcome != WriteOutcome::ok) {
        // Only a file we opened ourselves is removed.
        if (outcome == WriteOutcome::failed) fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

bool write_file_replacing(std::string_view path, std::string_view bytes) {
    return write_file_replacing(path, path_with_extension(path, "tmp"), bytes);
}

bool create_folders(std::string_view folder) {
    if (folder.empty()) return true;
    std::error_code ec;
    const fs::path native = native_path(folder);
    fs::create_directories(native, ec);
    return fs::is_directory(native, ec);
}

bool create_parent_folders(std::string_view path) {
    const auto parent = path_parent(path);
    if (!parent || parent->empty()) return true;
    return create_folders(*parent);
}

bool path_exists(std::string_view path) {
    std::error_code ec;
    const fs::file_status st = fs::status(native_path(path), ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

bool path_is_missing(std::string_view path) {
    std::error_code ec;
    return fs::status(native_path(path), ec).type() == fs::file_type::not_found;
}

bool is_folder(std::string_view path) {
    std::error_code ec;
    return fs::is_directory(native_path(path), ec);
}

}  // namespace quorvane
