#include "core/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <system_error>

#include "core/paths.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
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

std::error_code last_system_error() {
    const int e = errno;
    return std::error_code(e != 0 ? e : EIO, std::generic_category());
}

// A name for a temporary file beside `path`: the file name, a random part and ".tmp".
std::string temporary_name(std::string_view path) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}() ^
                                        (static_cast<std::uint64_t>(std::random_device{}()) << 32)};
    const std::uint64_t value = random() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    char hex[17];
    for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    hex[16] = '\0';
    const std::string name(path_file_name(path).value_or("fichier"));
    return path_with_file_name(path, name + "." + hex + ".tmp");
}

// Creates the temporary file exclusively, writes the whole text and flushes it to the disk.
// `created` tells whether a file of ours exists that must be removed on failure.
bool write_new_file(const fs::path& native, std::string_view bytes, bool& created, std::error_code& error) {
    created = false;
#ifdef _WIN32
    const int fd = ::_wopen(native.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        error = last_system_error();
        return false;
    }
    created = true;
    bool ok = true;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (ok && left > 0) {
#ifdef _WIN32
        const int n = ::_write(fd, p, static_cast<unsigned>(std::min<std::size_t>(left, 1u << 30)));
#else
        const ssize_t n = ::write(fd, p, left);
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            error = last_system_error();
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
#ifdef _WIN32
    if (ok && ::_commit(fd) != 0) {
        error = last_system_error();
        ok = false;
    }
    if (::_close(fd) != 0 && ok) {
#else
    if (ok && ::fsync(fd) != 0) {
        error = last_system_error();
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
#endif
        error = last_system_error();
        ok = false;
    }
    return ok;
}

}  // namespace

bool write_file_replacing(std::string_view path, std::string_view bytes, std::error_code* error_out) {
    return write_file_replacing(path, bytes, temporary_name, error_out);
}

bool write_file_replacing(std::string_view path, std::string_view bytes, const TemporaryNames& names,
                          std::error_code* error_out) {
    const fs::path target = native_path(path);
    std::error_code error;
    // A name already taken (by a user's file or another writer's) is never opened: another
    // name is tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path temp = native_path(names(path));
        bool created = false;
        error.clear();
        if (write_new_file(temp, bytes, created, error)) {
            fs::rename(temp, target, error);
            if (!error) return true;
        }
        if (created) {
            std::error_code ignored;
            fs::remove(temp, ignored);
        }
        if (error != std::errc::file_exists) break;
    }
    if (error_out) *error_out = error;
    return false;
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
