#pragma once
// A thin reader of XML property lists over pugixml: the values are read in place from
// the parsed document, dictionaries in document order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace quorvane {

enum class PlistKind { none, dict, array, boolean, integer, real, date, data, string };

class PlistNode {
public:
    PlistNode() = default;
    explicit PlistNode(pugi::xml_node node) : node_(node) {}

    PlistKind kind() const;
    bool is(PlistKind k) const { return kind() == k; }

    // The value when the node has that type; none otherwise (an integer outside the
    // signed 64-bit range is none too).
    std::optional<bool> boolean() const;
    std::optional<std::int64_t> integer() const;
    std::optional<std::string_view> string() const;

    // Dictionary lookup; with a key written twice the last one wins.
    PlistNode find(std::string_view key) const;

    // Dictionary entries in document order: f(key, value).
    template <typename F>
    void for_each_entry(F&& f) const {
        if (!is(PlistKind::dict)) return;
        pugi::xml_node key;
        for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            if (std::string_view(c.name()) == "key") {
                if (key) f(std::string_view(key.child_value()), PlistNode());
                key = c;
            } else if (key) {
                f(std::string_view(key.child_value()), PlistNode(c));
                key = pugi::xml_node();
            }
        }
        if (key) f(std::string_view(key.child_value()), PlistNode());
    }

    // Array elements in order: f(value).
    template <typename F>
    void for_each_element(F&& f) const {
        if (!is(PlistKind::array)) return;
        for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element) f(PlistNode(c));
        }
    }

    std::size_t entry_count() const;

private:
    pugi::xml_node node_;
};

// Parses an integer value text: optional sign and digits, inside the 64-bit range.
std::optional<std::int64_t> parse_plist_integer(std::string_view text);

struct PlistDocument {
    std::unique_ptr<std::string> text;  // the parsed bytes, which the document points into
    std::unique_ptr<pugi::xml_document> document;
    PlistNode root;
    std::string error;  // not empty when reading failed: the reader's description

    bool ok() const { return error.empty(); }
};

// Reads the whole file and parses it; the text of a failure goes into `error`.
PlistDocument read_plist_file(const std::string& path);

// Parses a document held in memory.
PlistDocument parse_plist(std::string text);

}  // namespace quorvane
