/*
 * Supplies the current Unix time and the local UTC offset, paired as a WallClock. On Windows the
 * offset comes from a child process whose piped output parse_utc_offset turns into a number, and
 * the call blocks until that process ends; elsewhere localtime_r gives it directly. A failed
 * offset lookup yields 0, which a caller cannot tell from real UTC.
 */
#include "platform/local_time.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace quorvane {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

#ifdef _WIN32
// Runs PowerShell without a window and returns what it printed on its standard output;
// nothing when it cannot be started.
bool powershell_offset_text(std::string& out) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    sa.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return false;
    // The child inherits every inheritable handle, so the read end is taken out and stays with
    // this process.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // Standard error is kept away from any console too; it goes to the null device, so
    // that a long error text can never fill a pipe that nobody reads.
    HANDLE err_write = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, 0, nullptr);
    if (err_write == INVALID_HANDLE_VALUE) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return false;
    }

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = write_end;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    // Held in a wstring because CreateProcessW may write to the command line buffer, which rules
    // out a literal.
    std::wstring command =
        L"powershell -NoProfile -Command "
        L"\"[int][TimeZoneInfo]::Local.GetUtcOffset([DateTime]::Now).TotalSeconds\"";
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    // The parent's copy of the write end must go before reading: ReadFile reports the end of the
    // output once no write handle is left, and would otherwise block forever.
    CloseHandle(write_end);
    CloseHandle(err_write);
    if (!started) {
        CloseHandle(read_end);
        return false;
    }
    char buf[256];
    DWORD got = 0;
    while (ReadFile(read_end, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(read_end);
    return true;
}
#endif

}  // namespace

std::int64_t parse_utc_offset(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    // Accumulated as a negative number so that the most negative value still fits.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const int digit = c - '0';
        // Tests before multiplying, so the next line cannot overflow. At -922337203685477580 a
        // digit 8 passes and reaches the lowest value exactly, while a 9 moves the bound to
        // -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart in 64 bits, so negating it would overflow.
    if (value == lowest) return 0;
    return -value;
}

std::int64_t unix_time_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t local_utc_offset_seconds() {
#ifdef _WIN32
    std::string out;
    if (!powershell_offset_text(out)) return 0;
    return parse_utc_offset(out);
#else
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // Seconds east of UTC, with any daylight saving in force at this moment included: two hours
    // ahead gives 7200.
    return static_cast<std::int64_t>(local.tm_gmtoff);
#endif
}

WallClock system_wall_clock() {
    return WallClock{&unix_time_seconds, &local_utc_offset_seconds};
}

}  // namespace quorvane
