#include "library/plist.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "library/fs_text.h"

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

namespace {

// Parses a buffer allocated with pugixml's allocator; the document takes it over.
PlistDocument parse_owned_buffer(void* buffer, std::size_t size) {
    PlistDocument out;
    out.document = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result r = out.document->load_buffer_inplace_own(
        buffer, size, pugi::parse_default | pugi::parse_embed_pcdata | pugi::parse_ws_pcdata_single);
    if (!r) {
        out.error = fmt::format("{} (octet {})", r.description(), r.offset);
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

void* allocate_buffer(std::size_t size) { return pugi::get_memory_allocation_function()(size == 0 ? 1 : size); }

}  // namespace

PlistDocument parse_plist(std::string text) {
    void* buffer = allocate_buffer(text.size());
    if (!buffer) {
        PlistDocument out;
        out.error = "mémoire insuffisante";
        return out;
    }
    std::memcpy(buffer, text.data(), text.size());
    return parse_owned_buffer(buffer, text.size());
}

PlistDocument read_plist_file(const std::string& path) {
    PlistDocument out;
    std::error_code ec;
    std::filesystem::path p = fs_path_from_text(path);
    if (std::filesystem::is_directory(p, ec)) {
        out.error = "c'est un dossier";
        return out;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::error_code open_error(errno, std::generic_category());
        out.error = fmt::format("impossible d'ouvrir le fichier ({})", open_error.message());
        return out;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) {
        out.error = "taille du fichier inconnue";
        return out;
    }
    auto n = static_cast<std::size_t>(size);
    void* buffer = allocate_buffer(n);
    if (!buffer) {
        out.error = "mémoire insuffisante";
        return out;
    }
    if (n > 0 && !in.read(static_cast<char*>(buffer), size)) {
        pugi::get_memory_deallocation_function()(buffer);
        out.error = "lecture du fichier interrompue";
        return out;
    }
    return parse_owned_buffer(buffer, n);
}

}  // namespace quorvane
