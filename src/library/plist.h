#pragma once
// A streaming reader of XML property lists over expat: the document goes through an 8 KiB
// buffer and its values come out as events in document order, so that no tree of the whole
// document is ever held. The values reported are those a walk of the value tree reaches: the
// root, every entry of a dictionary that has a key (dictionaries keep the document's order),
// every element of an array. A value's text is its first run of character data, as a tree
// reader gives it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

enum class PlistKind { none, dict, array, boolean, integer, real, date, data, string };

// The kind of a value element by its name ("dict", "true"...); none for any other name.
PlistKind plist_kind(const char* name);

class PlistEvents {
public:
    virtual ~PlistEvents() = default;
    // A value starts, `depth` levels below the root (the root is at 0). `key` is its key when
    // it is the entry of a dictionary (a key followed by no value is reported as a value of
    // kind none), null otherwise; it lasts while the call runs. Returns whether the value's
    // text is wanted at its end.
    virtual bool begin_value(std::size_t depth, PlistKind kind, const std::string_view* key) = 0;
    // The value ends. `text`: for a boolean "true" or "false"; for a value that is not a
    // dictionary or an array, its text when it was wanted; empty otherwise.
    virtual void end_value(std::size_t depth, PlistKind kind, std::string_view text) = 0;
};

// Parses an integer value text: optional sign and digits, inside the 64-bit range.
std::optional<std::int64_t> parse_plist_integer(std::string_view text);

// Reads the file through an 8 KiB buffer and reports its values. None when the whole document
// was read, else the text of the failure (the XML reader's description).
std::optional<std::string> read_plist_file(const std::string& path, PlistEvents& events);

// The same for a document held in memory.
std::optional<std::string> read_plist_text(std::string_view text, PlistEvents& events);

}  // namespace quorvane
