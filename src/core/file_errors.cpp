/*
 * Turns errno values and Windows error codes into French messages, and into a kind that separates
 * missing, denied and locked files from the rest. The two text functions return nothing for a code
 * they don't know, while the FileError functions fall back on a general system message. Windows
 * codes borrow the errno wording where the meaning is the same, so both platforms read alike.
 * last_file_error must be called right after the failure, before another library call changes
 * errno.
 */
#include "core/file_errors.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvane {

namespace {

// Named because several switches below share these texts.
const char* const USED_ELSEWHERE = "fichier utilisé par un autre programme";
const char* const DENIED = "accès refusé";
const char* const MISSING = "aucun fichier à cet emplacement";
const char* const SYSTEM = "erreur du système";
const char* const QUOTA = "quota du disque dépassé";
const char* const LINKS = "trop de liens symboliques";

// Coarser than errno_text: a full disk or a read-only one is simply other, and only the text tells
// them apart.
FileErrorKind errno_kind(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return FileErrorKind::missing;
        case EACCES:
        case EPERM: return FileErrorKind::denied;
        case EBUSY:
#ifdef ETXTBSY
        case ETXTBSY:
#endif
            return FileErrorKind::locked;
        default: return FileErrorKind::other;
    }
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run and callers need not
// copy them.
std::optional<std::string_view> errno_text(int error) {
    switch (error) {
        case ENOSPC: return "disque plein";
#ifdef EDQUOT
        case EDQUOT: return QUOTA;
#endif
        case EFBIG: return "fichier trop grand pour ce disque";
        case EACCES:
        case EPERM: return DENIED;
        case EROFS: return "lecture seule";
        case ENOENT: return "fichier ou dossier introuvable";
        case ENOTDIR: return "un élément du chemin n'est pas un dossier";
        case EISDIR: return "c'est un dossier";
        case ENAMETOOLONG: return "nom trop long";
        case EIO: return "erreur de lecture ou d'écriture du disque";
        case EBUSY:
#ifdef ETXTBSY
        case ETXTBSY:
#endif
            return USED_ELSEWHERE;
        case EMFILE:
        case ENFILE: return "trop de fichiers ouverts";
#ifdef ELOOP
        case ELOOP: return LINKS;
#endif
        case EEXIST: return "le fichier existe déjà";
        case EXDEV: return "le fichier est sur un autre disque";
        case ENOMEM: return "mémoire insuffisante";
        case EINVAL: return "nom de fichier invalide";
        case ENXIO:
        case ENODEV: return "périphérique absent";
        // EWOULDBLOCK has the same value on common platforms, where adding it as a case would not
        // compile.
        case EAGAIN: return "ressource momentanément indisponible";
        case EINTR: return "opération interrompue";
        default: return std::nullopt;
    }
}

FileError file_error_from_errno(int error) {
    const FileErrorKind kind = errno_kind(error);
    // A file asked for by its place: nothing is there (the folder may well be).
    if (kind == FileErrorKind::missing) return {kind, MISSING};
    // EROFS, for example, gives kind other with "lecture seule"; an unlisted code gives other with
    // SYSTEM.
    return {kind, std::string(errno_text(error).value_or(SYSTEM))};
}

#ifdef _WIN32
// Each errno_text call here passes a value which that switch lists, so these cases always yield a
// text.
std::optional<std::string_view> windows_error_text(unsigned long code) {
    switch (code) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return errno_text(ENOSPC);
        case 1295: return QUOTA;  // ERROR_DISK_QUOTA_EXCEEDED, not in every SDK
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD: return DENIED;
        case ERROR_WRITE_PROTECT: return errno_text(EROFS);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
        case ERROR_DRIVE_LOCKED: return USED_ELSEWHERE;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return errno_text(ENOENT);
        case ERROR_FILENAME_EXCED_RANGE: return errno_text(ENAMETOOLONG);
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY: return errno_text(EINVAL);
        case ERROR_NOT_READY:
        case ERROR_DEVICE_NOT_CONNECTED: return "disque absent ou non prêt";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return errno_text(ENOMEM);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return errno_text(EEXIST);
        case ERROR_NOT_SAME_DEVICE: return errno_text(EXDEV);
        case ERROR_CRC:
        case ERROR_IO_DEVICE:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT: return errno_text(EIO);
        case ERROR_TOO_MANY_OPEN_FILES: return errno_text(EMFILE);
        case ERROR_CANT_RESOLVE_FILENAME: return LINKS;
        case ERROR_NETNAME_DELETED:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return "partage réseau introuvable";
        default: return std::nullopt;
    }
}

// Groups codes by kind first; only those left over take their text from windows_error_text. An
// unreachable network share counts as missing and gets the MISSING text, not the share wording
// above. ERROR_DISK_FULL reaches the default and becomes other with "disque plein".
FileError file_error_from_windows(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return {FileErrorKind::missing, MISSING};
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
        case ERROR_DRIVE_LOCKED: return {FileErrorKind::locked, USED_ELSEWHERE};
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED: return {FileErrorKind::denied, DENIED};
        default: return {FileErrorKind::other, std::string(windows_error_text(code).value_or(SYSTEM))};
    }
}
#endif

FileError last_file_error() {
#ifdef _WIN32
    // The C library turns a sharing or lock violation into EACCES, as it does a permission
    // refused, and keeps the system's code itself in _doserrno.
    const int error = errno;
    // A sharing violation arrives as EACCES and would read as denied; its system code makes it
    // locked instead. With _doserrno at 0 there is no system code to use, and EACCES stays denied.
    if (error == EACCES && _doserrno != 0) return file_error_from_windows(_doserrno);
    return file_error_from_errno(error);
#else
    return file_error_from_errno(errno);
#endif
}

}  // namespace quorvane
