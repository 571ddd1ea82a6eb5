#include "library/plist.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <algorithm>
#include <memory>
#include <vector>

#include <expat.h>
#include <bit>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#include <fmt/format.h>

#include "core/files.h"
#include "core/paths.h"

namespace quorvane {
namespace {

constexpr std::size_t READ_BUFFER_BYTES = 8192;

}  // namespace

PlistKind plist_kind(const char* n) {
    // Dispatched on the first byte, the rest compared to the one name it can be: this runs for
    // every element.
    const auto is = [n](const char* name) { return std::strcmp(n + 1, name + 1) == 0; };
    switch (n[0]) {
        case 'd':
            if (n[1] == 'i') return is("dict") ? PlistKind::dict : PlistKind::none;
            if (n[1] != 'a' || n[2] != 't') return PlistKind::none;
            if (n[3] == 'e' && n[4] == '\0') return PlistKind::date;
            if (n[3] == 'a' && n[4] == '\0') return PlistKind::data;
            return PlistKind::none;
        case 'a':
            return is("array") ? PlistKind::array : PlistKind::none;
        case 's':
            return is("string") ? PlistKind::string : PlistKind::none;
        case 'i':
            return is("integer") ? PlistKind::integer : PlistKind::none;
        case 'r':
            return is("real") ? PlistKind::real : PlistKind::none;
        case 't':
            return is("true") ? PlistKind::boolean : PlistKind::none;
        case 'f':
            return is("false") ? PlistKind::boolean : PlistKind::none;
        default:
            return PlistKind::none;
    }
}

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Turns expat's callbacks into value events. Elements that a walk of the value tree would not
// reach (the children of a text value, an entry without key, the plist element's later
// children) are passed over whole.
void restore_controls(std::string& text);

class Reader {
public:
    explicit Reader(PlistEvents& events) : events_(events) {}

    void start(const char* name) {
        if (skip_ > 0) {
            ++skip_;
            return;
        }
        if (stack_.empty()) {
            if (std::strcmp(name, "plist") == 0) {
                stack_.emplace_back(Role::wrapper, PlistKind::none, 0);
            } else {
                begin(name, 0, nullptr);
            }
            return;
        }
        Frame& parent = stack_.back();
        switch (parent.role) {
            case Role::wrapper:
                if (parent.has_value) {
                    skip_ = 1;
                } else {
                    parent.has_value = true;
                    begin(name, 0, nullptr);
                }
                break;
            case Role::dict:
                if (name[0] == 'k' && name[1] == 'e' && name[2] == 'y' && name[3] == '\0') {
                    if (parent.has_key) report_keyed_none(parent);
                    const std::size_t depth = parent.depth;  // copied: the push may move the frames
                    stack_.emplace_back(Role::key, PlistKind::none, depth);
                    start_text(true);
                } else if (parent.has_key) {
                    parent.has_key = false;
                    // The key stays in place while the event runs: begin() starts a text after.
                    const std::size_t depth = parent.depth + 1;
                    const std::string_view key(text_);
                    begin(name, depth, &key);
                } else {
                    skip_ = 1;
                }
                break;
            case Role::array:
                begin(name, parent.depth + 1, nullptr);
                break;
            case Role::text:
            case Role::key:
                text_boundary();
                had_child_ = true;
                skip_ = 1;
                break;
        }
    }

    void end() {
        ended_key_ = false;
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (stack_.empty()) return;
        Frame& f = stack_.back();
        switch (f.role) {
            case Role::wrapper:
                if (!f.has_value) no_value_ = true;
                break;
            case Role::dict:
                if (f.has_key) report_keyed_none(f);
                events_.end_value(f.depth, PlistKind::dict, {});
                break;
            case Role::array:
                events_.end_value(f.depth, PlistKind::array, {});
                break;
            case Role::text:
                finish_text();
                events_.end_value(f.depth, f.kind,
                                  f.kind == PlistKind::boolean ? std::string_view(f.truth ? "true" : "false") : std::string_view(text_));
                break;
            case Role::key:
                finish_text();
                ended_key_ = true;
                stack_.pop_back();
                // A key frame always sits on its dictionary's frame. The key stays in `text_`
                // until its value starts: nothing in a dictionary but a key or a value is
                // captured.
                stack_.back().has_key = true;
                return;
        }
        stack_.pop_back();
    }

    // Character data of the innermost element.
    void characters(const char* s, int len) {
        if (!capturing()) return;
        if (run_ == Run::done) return;
        if (run_ == Run::none) {
            run_ = Run::open;
            run_blank_ = !in_cdata_;
        }
        if (run_blank_) {
            for (int i = 0; i < len && run_blank_; ++i) run_blank_ = is_xml_space(s[i]);
        }
        text_.append(s, static_cast<std::size_t>(len));
    }

    // An entity reference left unexpanded: kept as written, as the tree reader keeps it.
    void unexpanded(const char* s, int len) {
        if (len == 0 || s[0] != '&' || !capturing() || run_ == Run::done) return;
        characters(s, len);
        run_blank_ = false;
    }

    // A comment or processing instruction: it ends the text run, not the value.
    void markup() {
        if (capturing()) text_boundary();
    }

    void cdata_start() {
        if (!capturing()) return;
        text_boundary();
        had_child_ = true;
        in_cdata_ = true;
    }

    void cdata_end() {
        if (!capturing()) return;
        in_cdata_ = false;
        if (run_ == Run::open) run_ = Run::done;
    }

    bool no_value() const { return no_value_; }
    // The element that ended last was a key.
    bool ended_key() const { return ended_key_; }
    void controls_swapped() { controls_swapped_ = true; }

    // Whether character data now goes into a text: a key's, or a wanted value's.
    bool capturing() const {
        return skip_ == 0 && !stack_.empty() && (stack_.back().role == Role::key || (stack_.back().role == Role::text && wanted_));
    }

private:
    enum class Role { wrapper, dict, array, text, key };
    enum class Run { none, open, done };
    struct Frame {
        Frame(Role r, PlistKind k, std::size_t d) : role(r), kind(k), depth(d) {}

        Role role;
        PlistKind kind;
        std::size_t depth;
        bool has_key = false;  // a dictionary: its key (in `text_`) waits for its value
        bool truth = false;    // a boolean: true
        bool has_value = false;  // the plist element: its value was seen
    };

    void begin(const char* name, std::size_t depth, const std::string_view* key) {
        const PlistKind kind = plist_kind(name);
        const bool want = events_.begin_value(depth, kind, key);
        if (kind == PlistKind::dict) {
            stack_.emplace_back(Role::dict, kind, depth);
        } else if (kind == PlistKind::array) {
            stack_.emplace_back(Role::array, kind, depth);
        } else {
            stack_.emplace_back(Role::text, kind, depth);
            stack_.back().truth = name[0] == 't';
            start_text(want);
        }
    }

    void report_keyed_none(Frame& dict) {
        dict.has_key = false;
        const std::string_view key(text_);
        (void)events_.begin_value(dict.depth + 1, PlistKind::none, &key);
        events_.end_value(dict.depth + 1, PlistKind::none, {});
    }

    void start_text(bool wanted) {
        wanted_ = wanted;
        text_.clear();
        run_ = Run::none;
        run_blank_ = false;
        had_child_ = false;
        in_cdata_ = false;
    }

    // Markup inside a text value: a run of only white space before it is dropped (the tree
    // reader keeps such a run only when the end tag follows it); any other run is the text.
    void text_boundary() {
        if (run_ != Run::open) return;
        if (run_blank_) {
            text_.clear();
            run_ = Run::none;
        } else {
            run_ = Run::done;
        }
    }

    void finish_text() {
        if (run_ == Run::open && run_blank_ && had_child_) text_.clear();
        if (controls_swapped_) restore_controls(text_);
    }

    PlistEvents& events_;
    std::vector<Frame> stack_;
    std::size_t skip_ = 0;  // depth inside an element passed over
    std::string text_;      // the text of the innermost text value or key (a key stays until its value)
    Run run_ = Run::none;
    bool wanted_ = false;
    bool run_blank_ = false;
    bool had_child_ = false;
    bool in_cdata_ = false;
    bool no_value_ = false;
    bool ended_key_ = false;
    bool controls_swapped_ = false;  // the document held control characters (see feed)
};

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// The reader and its parser, as expat's user data. An exception of the reader (out of memory)
// stops the parser and is thrown again once expat has returned, never through expat's frames.
struct Session {
    explicit Session(Reader& r) : reader(r) {}

    Reader& reader;
    XML_Parser parser = nullptr;
    std::exception_ptr failure;
    bool text_handlers = false;  // the handlers of character data are set

    template <typename F>
    static void run(void* data, F&& f) {
        auto* s = static_cast<Session*>(data);
        if (s->failure) return;
        try {
            f(s->reader);
        } catch (...) {
            s->failure = std::current_exception();
            XML_StopParser(s->parser, XML_FALSE);
        }
    }

    static void on_start(void* d, const XML_Char* name, const XML_Char**) {
        run(d, [&](Reader& r) { r.start(name); });
        static_cast<Session*>(d)->follow_capture(true);
    }
    static void on_end(void* d, const XML_Char*) {
        auto* s = static_cast<Session*>(d);
        run(d, [&](Reader& r) { r.end(); });
        s->follow_capture(s->reader.ended_key());
    }
    static void on_characters(void* d, const XML_Char* s, int len) {
        run(d, [&](Reader& r) { r.characters(s, len); });
    }
    static void on_default(void* d, const XML_Char* s, int len) {
        run(d, [&](Reader& r) { r.unexpanded(s, len); });
    }

    // Character data reaches the reader while it captures a text, and not between the elements
    // nor in most texts nobody wants: those cost expat no call. Only an element's start or end
    // changes what the reader captures; the handlers are set as soon as it does, and left set
    // when `may_stay` (after a key, whose value usually follows at once) until the next end.
    void follow_capture(bool may_stay) {
        const bool wanted = reader.capturing();
        if (wanted == text_handlers || (!wanted && may_stay)) return;
        text_handlers = wanted;
        XML_SetCharacterDataHandler(parser, wanted ? &on_characters : nullptr);
        // Setting the default handler, even to none, keeps the references to entities of the
        // document's own declarations unexpanded (as the tree reader did): no entity can grow
        // the document in memory. While the reader captures, they reach it as written.
        XML_SetDefaultHandler(parser, wanted ? &on_default : nullptr);
    }
};

Parser make_parser(Session& session) {
    Parser parser(XML_ParserCreate(nullptr));
    if (!parser) return parser;
    XML_Parser p = parser.get();
    session.parser = p;
    XML_SetUserData(p, &session);
    XML_SetElementHandler(p, &Session::on_start, &Session::on_end);
    XML_SetCommentHandler(p, [](void* d, const XML_Char*) { Session::run(d, [&](Reader& r) { r.markup(); }); });
    XML_SetProcessingInstructionHandler(
        p, [](void* d, const XML_Char*, const XML_Char*) { Session::run(d, [&](Reader& r) { r.markup(); }); });
    XML_SetCdataSectionHandler(
        p, [](void* d) { Session::run(d, [&](Reader& r) { r.cdata_start(); }); },
        [](void* d) { Session::run(d, [&](Reader& r) { r.cdata_end(); }); });
    // No entity is ever expanded (see follow_capture), from the document's first byte.
    XML_SetDefaultHandler(p, nullptr);
    return parser;
}

// After expat returned: the reader's own failure first, else expat's.
std::string failure_text(const Session& session, XML_Parser p) {
    if (session.failure) std::rethrow_exception(session.failure);
    const XML_Error code = XML_GetErrorCode(p);
    if (code == XML_ERROR_NO_MEMORY) return "mémoire insuffisante";
    return fmt::format("{} (octet {})", XML_ErrorString(code), XML_GetCurrentByteIndex(p));
}

std::optional<std::string> finish(const Reader& reader) {
    if (reader.no_value()) return std::string("la liste de propriétés ne contient aucune valeur");
    return std::nullopt;
}

// Control characters. The export's writer leaves the C0 control characters of tags (a stray
// escape or end-of-text byte in a title) as they are, which XML forbids and expat refuses;
// the tree reader used to keep them. Each one goes to expat as a private-use character of
// the last plane (U+10FF00 + its value) and comes back as itself in the values.
bool is_forbidden_control(unsigned char b) { return b >= 0x01 && b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

std::size_t count_controls(std::string_view data) {
    std::size_t count = 0, i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i top = _mm_set1_epi8(0x1F);
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= data.size(); i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, top), x);
        const __m128i allowed = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, lf)),
                                             _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, zero)));
        const int mask = _mm_movemask_epi8(_mm_andnot_si128(allowed, low));
        if (mask != 0) count += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < data.size(); ++i) count += is_forbidden_control(static_cast<unsigned char>(data[i]));
    return count;
}

constexpr char CONTROL_LEAD[] = "\xF4\x8F\xBC";  // U+10FF00..U+10FF3F without its last byte

void restore_controls(std::string& text) {
    std::size_t at = text.find(CONTROL_LEAD);
    if (at == std::string::npos) return;
    std::size_t out = at;
    for (std::size_t i = at; i < text.size();) {
        const auto last = i + 3 < text.size() ? static_cast<unsigned char>(text[i + 3]) : 0;
        if (text.compare(i, 3, CONTROL_LEAD) == 0 && last >= 0x80 && last < 0xA0) {
            text[out++] = static_cast<char>(last - 0x80);
            i += 4;
        } else {
            text[out++] = text[i++];
        }
    }
    text.resize(out);
}

// Hands expat the `size` bytes of the document that were put in its buffer (as XML_GetBuffer
// gave it), their control characters swapped as above first.
std::optional<std::string> parse_buffer(Session& session, char* buffer, std::size_t size, bool last) {
    XML_Parser p = session.parser;
    if (const std::size_t controls = count_controls(std::string_view(buffer, size)); controls > 0) {
        session.reader.controls_swapped();
        // Copied out first: a larger buffer keeps only what expat holds already.
        const std::string data(buffer, size);
        size += 3 * controls;
        buffer = static_cast<char*>(XML_GetBuffer(p, static_cast<int>(size)));
        if (!buffer) return std::string("mémoire insuffisante");
        char* out = buffer;
        for (char c : data) {
            if (is_forbidden_control(static_cast<unsigned char>(c))) {
                std::memcpy(out, CONTROL_LEAD, 3);
                out[3] = static_cast<char>(0x80 + c);
                out += 4;
            } else {
                *out++ = c;
            }
        }
    }
    if (XML_ParseBuffer(p, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
        return failure_text(session, p);
    }
    if (session.failure) std::rethrow_exception(session.failure);
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_plist_integer(std::string_view text) {
    while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_plist_text(std::string_view text, PlistEvents& events) {
    Reader reader(events);
    Session session(reader);
    Parser parser = make_parser(session);
    if (!parser) return std::string("mémoire insuffisante");
    do {
        const std::size_t n = std::min<std::size_t>(READ_BUFFER_BYTES, text.size());
        char* buffer = static_cast<char*>(XML_GetBuffer(session.parser, static_cast<int>(n)));
        if (!buffer) return std::string("mémoire insuffisante");
        std::memcpy(buffer, text.data(), n);
        if (auto error = parse_buffer(session, buffer, n, n == text.size())) return error;
        text.remove_prefix(n);
    } while (!text.empty());
    return finish(reader);
}

std::optional<std::string> read_plist_file(const std::string& path, PlistEvents& events) {
    if (is_folder(path)) return std::string("c'est un dossier, pas un fichier");
    if (path_is_missing(path)) return std::string("fichier introuvable");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_native_file(native_path(path), "rb"), &std::fclose);
    if (!file) return std::string("lecture du fichier impossible");
    Reader reader(events);
    Session session(reader);
    Parser parser = make_parser(session);
    if (!parser) return std::string("mémoire insuffisante");
    // Read straight into expat's own buffer, as expat is best fed.
    while (true) {
        char* buffer = static_cast<char*>(XML_GetBuffer(session.parser, static_cast<int>(READ_BUFFER_BYTES)));
        if (!buffer) return std::string("mémoire insuffisante");
        const std::size_t n = std::fread(buffer, 1, READ_BUFFER_BYTES, file.get());
        if (n < READ_BUFFER_BYTES && std::ferror(file.get())) return std::string("lecture du fichier impossible");
        if (auto error = parse_buffer(session, buffer, n, n == 0)) return error;
        if (n == 0) break;
    }
    return finish(reader);
}

}  // namespace quorvane
