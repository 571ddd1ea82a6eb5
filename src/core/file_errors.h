#pragma once
// Why a file could not be opened or read, in the words of the interface: a system's own text
// (in English, or in the system's language) never reaches the screen. One mapping for every
// reader of the user's files.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

enum class FileErrorKind {
    missing,  // nothing at that place
    locked,   // held by another program, or busy
    denied,   // no permission
    other,    // a read error, too many open files, a name the system refuses...
};

struct FileError {
    FileErrorKind kind = FileErrorKind::other;
    std::string text;  // "aucun fichier à cet emplacement", "accès refusé"...
};

// The French words for a system error number (errno); none when we have none.
std::optional<std::string_view> errno_text(int error);

// The error of a system error number (errno).
FileError file_error_from_errno(int error);

#ifdef _WIN32
// The error of a Windows error code (GetLastError): a sharing or lock violation is a file
// used by another program, which the C library would only call "permission denied".
FileError file_error_from_windows(unsigned long code);
// The French words for a Windows error code (GetLastError); none when we have none.
std::optional<std::string_view> windows_error_text(unsigned long code);
#endif

// The error of the calling thread's last failed open or read through the C library: on
// Windows the system's own code that the C library keeps beside errno, elsewhere errno.
FileError last_file_error();

}  // namespace quorvane
