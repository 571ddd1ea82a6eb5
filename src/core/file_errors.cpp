#include "core/file_errors.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvane {

namespace {

const char* const USED_ELSEWHERE = "fichier utilisé par un autre programme";
const char* const DENIED = "accès refusé";
const char* const MISSING = "aucun fichier à cet emplacement";

}  // namespace

FileError file_error_from_errno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return {FileErrorKind::missing, MISSING};
        case EACCES:
        case EPERM: return {FileErrorKind::denied, DENIED};
        case EBUSY:
#ifdef ETXTBSY
        case ETXTBSY:
#endif
            return {FileErrorKind::locked, USED_ELSEWHERE};
        case ENAMETOOLONG: return {FileErrorKind::other, "nom trop long"};
        case ELOOP: return {FileErrorKind::other, "trop de liens symboliques"};
        case EMFILE:
        case ENFILE: return {FileErrorKind::other, "trop de fichiers ouverts"};
        case EIO: return {FileErrorKind::other, "erreur de lecture du disque"};
        case ENOMEM: return {FileErrorKind::other, "mémoire insuffisante"};
        case EINVAL: return {FileErrorKind::other, "nom de fichier invalide"};
        case EISDIR: return {FileErrorKind::other, "dossier"};
        case EROFS: return {FileErrorKind::other, "support en lecture seule"};
        case ENOSPC: return {FileErrorKind::other, "disque plein"};
        default: return {FileErrorKind::other, "erreur du système"};
    }
}

#ifdef _WIN32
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
        case ERROR_FILENAME_EXCED_RANGE: return file_error_from_errno(ENAMETOOLONG);
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY: return file_error_from_errno(EINVAL);
        case ERROR_TOO_MANY_OPEN_FILES: return file_error_from_errno(EMFILE);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return file_error_from_errno(ENOMEM);
        case ERROR_READ_FAULT:
        case ERROR_CRC:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_NOT_READY:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_IO_DEVICE: return file_error_from_errno(EIO);
        case ERROR_WRITE_PROTECT: return file_error_from_errno(EROFS);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return file_error_from_errno(ENOSPC);
        default: return {FileErrorKind::other, "erreur du système"};
    }
}
#endif

FileError last_file_error() {
#ifdef _WIN32
    // The C library turns a sharing or lock violation into EACCES, as it does a permission
    // refused, and keeps the system's code itself in _doserrno.
    const int error = errno;
    if (error == EACCES && _doserrno != 0) return file_error_from_windows(_doserrno);
    return file_error_from_errno(error);
#else
    return file_error_from_errno(errno);
#endif
}

}  // namespace quorvane
