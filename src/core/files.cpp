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
#include <vector>

#include <fmt/core.h>

#include "core/file_errors.h"
#include "core/paths.h"

#ifdef _WIN32
#include <windows.h>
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

namespace {

class FileProblemCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "quorvane-file"; }
    std::string message(int code) const override {
        switch (static_cast<FileProblem>(code)) {
            case FileProblem::not_regular: return "ce n'est pas un fichier ordinaire";
            case FileProblem::too_large: return "fichier de plus de 64 Mo";
        }
        return "problème de fichier";
    }
};

std::error_code errno_code(int value) { return std::error_code(value != 0 ? value : EIO, std::generic_category()); }

}  // namespace

const std::error_category& file_problem_category() {
    static const FileProblemCategory category;
    return category;
}

std::error_code make_error_code(FileProblem problem) {
    return std::error_code(static_cast<int>(problem), file_problem_category());
}

std::string file_error_text(const std::error_code& error) {
    if (!error) return "erreur inconnue";
    if (error.category() == file_problem_category()) return error.message();
    if (error.category() == std::generic_category()) {
        if (auto text = errno_text(error.value())) return std::string(*text);
        return fmt::format("erreur système {}", error.value());
    }
#ifdef _WIN32
    if (error.category() == std::system_category()) {
        if (auto text = windows_error_text(static_cast<unsigned long>(error.value()))) return std::string(*text);
    }
#else
    if (error.category() == std::system_category()) {
        if (auto text = errno_text(error.value())) return std::string(*text);
    }
#endif
    // Another category that knows its generic meaning (the streams' and the system's).
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() == std::generic_category()) {
        if (auto text = errno_text(condition.value())) return std::string(*text);
    }
    return fmt::format("erreur système {}", error.value());
}

#ifdef _WIN32
namespace {

// A descriptor for reading that lets others read, write, rename and replace the file
// meanwhile; -1 with `error` set (the system's own code, so that a file held by another
// program is told as such) when it cannot be opened.
int open_shared_for_reading(const fs::path& native, std::error_code& error) {
    const HANDLE handle = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        error = errno_code(EMFILE);
    }
    return fd;
}

}  // namespace
#endif

FileRead read_file(std::string_view path, std::uint64_t limit) {
    FileRead result;
    const fs::path native = native_path(path);
    std::error_code ec;
    const fs::file_status st = fs::status(native, ec);
    if (st.type() == fs::file_type::not_found) {
        result.status = FileReadStatus::missing;
        return result;
    }
    result.status = FileReadStatus::failed;
    if (ec) {
        result.error = ec;
        return result;
    }
    // Looked at before opening: a named pipe would make the opening wait for a writer, a
    // device would give bytes without end.
    if (st.type() != fs::file_type::regular) {
        result.error = make_error_code(FileProblem::not_regular);
        return result;
    }
#ifdef _WIN32
    // Shared for deletion too: while it is read, the file may still be replaced (by this
    // program's next write of it, or another's), as it may on other systems.
    const int fd = open_shared_for_reading(native, result.error);
#else
    // Without waiting, in case the name became a pipe since it was looked at.
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) result.error = errno_code(errno);
#endif
    if (fd < 0) return result;
#ifdef _WIN32
    struct _stat64 opened {};
    const bool stat_ok = ::_fstat64(fd, &opened) == 0;
    const bool regular = stat_ok && (opened.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat opened {};
    const bool stat_ok = ::fstat(fd, &opened) == 0;
    const bool regular = stat_ok && S_ISREG(opened.st_mode);
#endif
    if (!stat_ok || !regular || static_cast<std::uint64_t>(opened.st_size) > limit) {
        result.error = !stat_ok   ? errno_code(errno)
                       : !regular ? make_error_code(FileProblem::not_regular)
                                  : make_error_code(FileProblem::too_large);
#ifdef _WIN32
        ::_close(fd);
#else
        ::close(fd);
#endif
        return result;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(opened.st_size));
    char buf[65536];
    while (true) {
#ifdef _WIN32
        const int n = ::_read(fd, buf, sizeof buf);
#else
        const ssize_t n = ::read(fd, buf, sizeof buf);
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = errno_code(errno);
            break;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        // A file that grows while it is read stops at the limit too.
        if (bytes.size() > limit) {
            result.error = make_error_code(FileProblem::too_large);
            break;
        }
    }
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
    if (result.error) return result;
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
// `created` tells whether a file of ours exists that must be removed on failure. With
// `mode`, the file gets those permission bits (it is made private until then), otherwise
// the system's default for a new file.
bool write_new_file(const fs::path& native, std::string_view bytes, std::optional<unsigned> mode, bool& created,
                    std::error_code& error) {
    created = false;
#ifdef _WIN32
    (void)mode;
    const int fd = ::_wopen(native.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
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
    if (ok && mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
        error = last_system_error();
        ok = false;
    }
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

// Puts the temporary file in the target's place and makes the change reach the disk: the
// folder is flushed after the rename (on Windows the move itself writes through).
bool move_into_place(const fs::path& temp, const fs::path& target, std::error_code& error) {
#ifdef _WIN32
    // A program that has the target open without sharing its deletion (a virus scanner, an
    // indexer, a backup or sync tool looking at a file just written) makes the move fail
    // until it lets go, usually within a few milliseconds: tried again for about a second.
    DWORD wait_ms = 5;
    for (DWORD waited = 0;; waited += wait_ms, wait_ms = std::min<DWORD>(wait_ms * 2, 200)) {
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
        const DWORD e = GetLastError();
        // Refused for good: a read-only target or a folder of that name is not waited for.
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool refused = attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
        const bool held = !refused && (e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION);
        if (!held || waited >= 1000) {
            error = std::error_code(static_cast<int>(e), std::system_category());
            return false;
        }
        Sleep(wait_ms);
    }
#else
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = last_system_error();
        return false;
    }
    // The rename is done: a folder that cannot be flushed (some file systems refuse) only
    // leaves the old state possible after a power cut, as without the flush.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
#endif
    return true;
}

}  // namespace

FileVersion file_version(std::string_view path) {
    FileVersion version;
#ifdef _WIN32
    // Asked of the system itself: the C library's times are whole seconds.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(native_path(path).c_str(), GetFileExInfoStandard, &data)) return version;
    const auto ticks = [](const FILETIME& t) {
        return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    version.exists = true;
    version.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    version.modified = ticks(data.ftLastWriteTime);
    version.changed = ticks(data.ftCreationTime);
#else
    struct stat st {};
    if (::stat(native_path(path).c_str(), &st) != 0) return version;
    version.exists = true;
    version.device = static_cast<std::uint64_t>(st.st_dev);
    version.inode = static_cast<std::uint64_t>(st.st_ino);
    version.size = static_cast<std::uint64_t>(st.st_size);
    version.modified = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    version.changed = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
#endif
    return version;
}

std::string file_behind_links(std::string_view path) {
    std::string current(path);
    // As many links as the system itself follows.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const fs::path native = native_path(current);
        if (!fs::is_symlink(fs::symlink_status(native, ec))) return current;
        const fs::path link = fs::read_symlink(native, ec);
        if (ec || link.empty()) return current;
        const std::string link_text = path_text(link);
        if (link.is_absolute()) {
            current = link_text;
        } else {
            const auto parent = path_parent(current);
            current = parent && !parent->empty() ? path_join(*parent, link_text) : link_text;
        }
    }
    return current;
}

bool is_temporary_name_of(std::string_view name, std::string_view file_name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t hex_digits = 16;
    if (name.size() != file_name.size() + 1 + hex_digits + suffix.size()) return false;
    if (name.substr(0, file_name.size()) != file_name || name[file_name.size()] != '.') return false;
    if (name.substr(name.size() - suffix.size()) != suffix) return false;
    for (const char c : name.substr(file_name.size() + 1, hex_digits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::size_t remove_leftover_temporary_files(std::string_view path) {
    std::size_t removed = 0;
    std::vector<std::string> files{std::string(path)};
    if (std::string behind = file_behind_links(path); behind != files.front()) files.push_back(std::move(behind));
    for (const std::string& file : files) {
        const auto name = path_file_name(file);
        const auto folder = path_parent(file);
        if (!name || !folder) continue;
        std::error_code ec;
        fs::directory_iterator it(native_path(folder->empty() ? std::string_view(".") : *folder), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string entry = path_text(it->path().filename());
            if (!is_temporary_name_of(entry, *name)) continue;
            // Our writer makes plain files only: a link or a folder of that name is not ours.
            std::error_code kind;
            if (!fs::is_regular_file(it->symlink_status(kind)) || kind) continue;
            std::error_code gone;
            if (fs::remove(it->path(), gone) && !gone) ++removed;
        }
    }
    return removed;
}

bool write_file_replacing(std::string_view path, std::string_view bytes, std::error_code* error_out) {
    return write_file_replacing(path, bytes, temporary_name, error_out);
}

bool write_file_replacing(std::string_view path, std::string_view bytes, const TemporaryNames& names,
                          std::error_code* error_out) {
    // A link stays a link: the file it leads to is the one replaced.
    const std::string target_text = file_behind_links(path);
    const fs::path target = native_path(target_text);
    std::error_code error;
    std::optional<unsigned> mode;
    {
        std::error_code ec;
        const fs::file_status st = fs::status(target, ec);
        if (!ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::regular) {
            // A pipe, a device or a folder of the user's is never replaced by a file.
            if (error_out) *error_out = make_error_code(FileProblem::not_regular);
            return false;
        }
#ifndef _WIN32
        struct stat existing {};
        if (st.type() == fs::file_type::regular && ::stat(target.c_str(), &existing) == 0)
            mode = static_cast<unsigned>(existing.st_mode & 07777);
#endif
    }
    // A name already taken (by a user's file or another writer's) is never opened: another
    // name is tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path temp = native_path(names(target_text));
        bool created = false;
        error.clear();
        if (write_new_file(temp, bytes, mode, created, error) && move_into_place(temp, target, error)) return true;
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
