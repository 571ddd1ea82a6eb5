#include "library/unicode.h"

#include <cstdlib>
#include <memory>

#include <utf8proc.h>

#include "core/utf8.h"

namespace quorvane {
namespace {

bool is_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Decodes UTF-8 into code points; ill-formed parts become U+FFFD.
std::u32string decode_lossy(std::string_view text) {
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = utf8_lossy(text);
        text = valid;
    }
    std::u32string out;
    out.reserve(text.size());
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            cp = 0xFFFD;
            n = 1;
        }
        out.push_back(static_cast<char32_t>(cp));
        p += n;
        left -= n;
    }
    return out;
}

bool is_cased(char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) {
        return true;
    }
    // Other_Lowercase / Other_Uppercase letters (modifier letters, circled letters...)
    // carry case mappings without being Lu/Ll.
    auto ci = static_cast<utf8proc_int32_t>(c);
    return utf8proc_tolower(ci) != ci || utf8proc_toupper(ci) != ci;
}

bool is_case_ignorable(char32_t c) {
    switch (c) {
        case U'\'': case U'.': case U':': case U'\u00B7': case U'\u0387': case U'\u055F':
        case U'\u05F4': case U'\u2018': case U'\u2019': case U'\u2024': case U'\u2027':
        case U'\uFE13': case U'\uFE52': case U'\uFE55': case U'\uFF07': case U'\uFF0E':
        case U'\uFF1A':
            return true;
        default:
            break;
    }
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
           cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

// Final_Sigma: a cased letter (case-ignorables skipped) before, none after.
template <typename Char>
bool is_final_sigma(const Char* chars, std::size_t size, std::size_t at) {
    std::size_t i = at;
    bool cased_before = false;
    while (i > 0) {
        --i;
        if (is_case_ignorable(static_cast<char32_t>(chars[i]))) continue;
        cased_before = is_cased(static_cast<char32_t>(chars[i]));
        break;
    }
    if (!cased_before) return false;
    for (std::size_t j = at + 1; j < size; ++j) {
        if (is_case_ignorable(static_cast<char32_t>(chars[j]))) continue;
        return !is_cased(static_cast<char32_t>(chars[j]));
    }
    return true;
}

// The full lower-case mapping of the code points, appended to `out` in UTF-8.
template <typename Char>
void append_lower(std::string& out, const Char* chars, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<char32_t>(chars[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        } else if (c == U'\u0130') {
            out.push_back('i');
            append_utf8(out, U'\u0307');
        } else if (c == U'\u03A3') {
            append_utf8(out, is_final_sigma(chars, size, i) ? U'\u03C2' : U'\u03C3');
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
}

void append_lower_ascii(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    out.append(text);
    for (std::size_t i = at; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
    }
}

}  // namespace

std::string nfc(std::string_view text) {
    if (is_ascii(text)) return std::string(text);
    std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    utf8proc_uint8_t* mapped = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                      static_cast<utf8proc_ssize_t>(valid.size()), &mapped,
                                      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    if (n < 0) {
        // Only a failed allocation gets here once the input is well formed.
        return valid;
    }
    return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
}

std::u32string nfc_chars(std::string_view text) {
    if (is_ascii(text)) return std::u32string(text.begin(), text.end());
    return decode_lossy(nfc(text));
}

std::string lower_full(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size() + 4);
    append_lower(out, chars.data(), chars.size());
    return out;
}

std::string lower_full(std::string_view text) {
    std::string out;
    if (is_ascii(text)) {
        append_lower_ascii(out, text);
        return out;
    }
    std::u32string chars = decode_lossy(text);
    return lower_full(std::u32string_view(chars));
}

void append_lower_nfc(std::string& out, std::string_view text) {
    if (is_ascii(text)) {
        append_lower_ascii(out, text);
        return;
    }
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = utf8_lossy(text);
        text = valid;
    }
    // The steps of utf8proc_map short of its encoding: the composed code points are lower-cased
    // as they are. A text of a tag's usual size is decomposed on the stack, a longer one in a
    // buffer of its own. No buffer is kept per thread: as a thread ends, MinGW's emulated TLS
    // may free a thread_local before its destructor runs, which then frees what it reads from
    // freed memory (the heap corrupted, at random, as the import's builder thread ends).
    constexpr std::size_t STACK_CHARS = 256;
    utf8proc_int32_t on_stack[STACK_CHARS];
    std::vector<utf8proc_int32_t> on_heap;
    utf8proc_int32_t* chars = on_stack;
    auto room = static_cast<utf8proc_ssize_t>(STACK_CHARS);
    const auto make_room = [&](std::size_t wanted) {
        on_heap.resize(wanted);
        chars = on_heap.data();
        room = static_cast<utf8proc_ssize_t>(wanted);
    };
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    if (text.size() > STACK_CHARS) make_room(text.size());
    utf8proc_ssize_t n = utf8proc_decompose(bytes, size, chars, room, options);
    if (n > room) {
        make_room(static_cast<std::size_t>(n));
        n = utf8proc_decompose(bytes, size, chars, n, options);
    }
    if (n >= 0) n = utf8proc_normalize_utf32(chars, n, options);
    if (n < 0) {
        // Not for well-formed input: as nfc(), the text as it is.
        out += lower_full(text);
        return;
    }
    append_lower(out, chars, static_cast<std::size_t>(n));
}

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    switch (c) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return false;
    }
}

std::vector<std::string> split_search_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            // An ill-formed byte is not white space: it stays part of its word.
            current.push_back(static_cast<char>(*p));
            n = 1;
        } else if (is_white_space(static_cast<char32_t>(cp))) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        }
        p += n;
        left -= n;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace quorvane
