// The text helpers: UTF-8 checks and repair, fields, lines and numbers.
#include "core/numbers.h"
#include "core/text_fields.h"
#include "core/utf8.h"
#include "library/scan_cache.h"
#include "library/tags.h"
#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string repaired = utf8_lossy(text);
    fuzz::require(is_valid_utf8(repaired));
    // Repair may change only invalid text; valid input has to come back byte for byte.
    if (is_valid_utf8(text)) fuzz::require(repaired == text);
    std::size_t total = 0;
    for (std::string_view line : split_text_lines(text)) {
        total += line.size();
        for (std::string_view field : split_tab_fields(line)) (void)field;
    }
    // Separators are left out of the lines, so the sum may fall short of the input but not exceed
    // it.
    fuzz::require(total <= text.size());
    // Compares values, not text: a number written differently by the formatter still passes.
    if (const auto n = parse_unsigned_decimal(text)) fuzz::require(parse_unsigned_decimal(format_unsigned(*n)) == n);
    if (const auto n = parse_signed_decimal(text)) fuzz::require(parse_signed_decimal(format_i64(*n)) == n);
    (void)parse_decimal_number(text);
    const std::string clean = sanitize_tsv_field(text);
    // A tab or line break left inside a field would split its record on reading.
    fuzz::require(clean.find_first_of("\t\r\n") == std::string::npos);
    (void)year_from_date_text(text);
    (void)fallback_title(text);
    return 0;
}
