#include "library/plist.h"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "core/files.h"

namespace quorvane {

PlistKind PlistNode::kind() const {
    if (!node_ || node_.type() != pugi::node_element) return PlistKind::none;
    const char* n = node_.name();
    switch (n[0]) {
        case 'd':
            if (std::strcmp(n, "dict") == 0) return PlistKind::dict;
            if (std::strcmp(n, "date") == 0) return PlistKind::date;
            if (std::strcmp(n, "data") == 0) return PlistKind::data;
            break;
        case 'a':
            if (std::strcmp(n, "array") == 0) return PlistKind::array;
            break;
        case 's':
            if (std::strcmp(n, "string") == 0) return PlistKind::string;
            break;
        case 'i':
            if (std::strcmp(n, "integer") == 0) return PlistKind::integer;
            break;
        case 'r':
            if (std::strcmp(n, "real") == 0) return PlistKind::real;
            break;
        case 't':
            if (std::strcmp(n, "true") == 0) return PlistKind::boolean;
            break;
        case 'f':
            if (std::strcmp(n, "false") == 0) return PlistKind::boolean;
            break;
        default:
            break;
    }
    return PlistKind::none;
}

std::optional<bool> PlistNode::boolean() const {
    if (!is(PlistKind::boolean)) return std::nullopt;
    return node_.name()[0] == 't';
}

std::optional<std::int64_t> parse_plist_integer(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> PlistNode::integer() const {
    if (!is(PlistKind::integer)) return std::nullopt;
    return parse_plist_integer(node_.child_value());
}

std::optional<std::string_view> PlistNode::string() const {
    if (!is(PlistKind::string)) return std::nullopt;
    return std::string_view(node_.child_value());
}

PlistNode PlistNode::find(std::string_view key) const {
    PlistNode found;
    for_each_entry([&](std::string_view k, PlistNode v) {
        if (k == key) found = v;
    });
    return found;
}

std::size_t PlistNode::entry_count() const {
    std::size_t n = 0;
    if (is(PlistKind::dict)) {
        for_each_entry([&](std::string_view, PlistNode) { ++n; });
    } else {
        for_each_element([&](PlistNode) { ++n; });
    }
    return n;
}

PlistDocument parse_plist(std::string text) {
    PlistDocument out;
    out.text = std::make_unique<std::string>(std::move(text));
    out.document = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result r = out.document->load_buffer_inplace(
        out.text->data(), out.text->size(),
        pugi::parse_default | pugi::parse_embed_pcdata | pugi::parse_ws_pcdata_single);
    if (!r) {
        out.error = r.status == pugi::status_out_of_memory
                        ? std::string("mémoire insuffisante")
                        : fmt::format("{} (octet {})", r.description(), r.offset);
        return out;
    }
    pugi::xml_node top = out.document->document_element();
    if (std::string_view(top.name()) == "plist") {
        pugi::xml_node value = top.first_child();
        while (value && value.type() != pugi::node_element) value = value.next_sibling();
        if (!value) {
            out.error = "la liste de propriétés ne contient aucune valeur";
            return out;
        }
        out.root = PlistNode(value);
    } else {
        out.root = PlistNode(top);
    }
    return out;
}

PlistDocument read_plist_file(const std::string& path) {
    if (is_folder(path)) {
        PlistDocument out;
        out.error = "c'est un dossier, pas un fichier";
        return out;
    }
    FileRead file = read_file(path);
    if (file.status != FileReadStatus::ok) {
        PlistDocument out;
        out.error = file.status == FileReadStatus::missing ? "fichier introuvable" : "lecture du fichier impossible";
        return out;
    }
    return parse_plist(std::move(file.bytes));
}

}  // namespace quorvane
