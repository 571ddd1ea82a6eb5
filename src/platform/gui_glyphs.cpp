#include "platform/gui_glyphs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/paths.h"

// Dear ImGui's copy of stb_truetype, with file-local functions of its own here: only the
// character map is read, to tell which characters a font holds.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <imstb_truetype.h>
#pragma GCC diagnostic pop

#ifdef _WIN32
#include "platform/environment.h"
#else
#include <fontconfig/fontconfig.h>
#endif

namespace quorvane {

namespace {

// Larger than any font a system ships (the CJK collections are about 20-30 MB).
constexpr std::uintmax_t MAX_FONT_FILE_BYTES = 96u << 20;

bool open_face(std::string_view font, int face, stbtt_fontinfo& info) {
    if (font.size() < 12 || face < 0) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(font.data());
    if (face > 0 && stbtt_GetNumberOfFonts(data) <= face) return false;
    const int offset = stbtt_GetFontOffsetForIndex(data, face);
    if (offset < 0 || static_cast<std::size_t>(offset) >= font.size()) return false;
    return stbtt_InitFont(&info, data, offset) != 0;
}

#ifdef _WIN32
// The fonts Windows installs for the scripts beyond the Latin, Greek and Cyrillic ones,
// in the order they are tried: Segoe UI and its symbol face, then the CJK faces (simplified
// and traditional Chinese, Japanese, Korean), then Thai, Indic, African and the older
// faces that editions without the newer ones have.
constexpr const char* WINDOWS_FONTS[] = {
    "segoeui.ttf", "seguisym.ttf", "msyh.ttc",   "msjh.ttc",     "YuGothR.ttc", "meiryo.ttc", "msgothic.ttc",
    "malgun.ttf",  "LeelawUI.ttf", "Nirmala.ttf", "ebrima.ttf",  "gadugi.ttf",  "simsun.ttc", "mingliu.ttc",
    "gulim.ttc",   "tahoma.ttf",   "arial.ttf",  "arialuni.ttf",
};

std::vector<SystemFont> fonts_folder_candidates() {
    std::vector<SystemFont> out;
    const Environment& env = system_environment();
    std::optional<std::string> windows = env.get("WINDIR");
    if (!windows || windows->empty()) windows = env.get("SystemRoot");
    if (!windows || windows->empty()) return out;
    const std::string folder = path_join(*windows, "Fonts");
    for (const char* name : WINDOWS_FONTS) out.push_back({path_join(folder, name), 0});
    return out;
}
#endif

}  // namespace

bool font_has_character(std::string_view font, int face, char32_t character) {
    stbtt_fontinfo info;
    if (!open_face(font, face, info)) return false;
    return stbtt_FindGlyphIndex(&info, static_cast<int>(character)) != 0;
}

std::vector<char32_t> characters_in_font(std::string_view font, int face, const std::vector<char32_t>& characters) {
    std::vector<char32_t> out;
    stbtt_fontinfo info;
    if (!open_face(font, face, info)) return out;
    for (char32_t c : characters)
        if (stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0) out.push_back(c);
    return out;
}

std::optional<std::string> read_system_font(const SystemFont& font) {
    std::error_code error;
    const auto size = std::filesystem::file_size(native_path(font.path), error);
    if (error || size > MAX_FONT_FILE_BYTES) return std::nullopt;
    FileRead read = read_file(font.path);
    if (read.status != FileReadStatus::ok) return std::nullopt;
    stbtt_fontinfo info;
    if (!open_face(read.bytes, font.face, info)) return std::nullopt;
    return std::move(read.bytes);
}

std::vector<SystemFont> system_fonts_for(const std::vector<char32_t>& characters, std::size_t limit) {
    std::vector<SystemFont> out;
    std::vector<char32_t> left = characters;
    if (left.empty() || limit == 0) return out;
    std::sort(left.begin(), left.end());
#ifdef _WIN32
    // Each candidate is read to learn what it holds; what none holds stays left.
    for (const SystemFont& candidate : fonts_folder_candidates()) {
        if (left.empty() || out.size() >= limit) break;
        const std::optional<std::string> bytes = read_system_font(candidate);
        if (!bytes) continue;
        const std::vector<char32_t> held = characters_in_font(*bytes, candidate.face, left);
        if (held.empty()) continue;
        std::erase_if(left, [&](char32_t c) { return std::binary_search(held.begin(), held.end(), c); });
        out.push_back(candidate);
    }
#else
    if (!FcInit()) return out;
    FcCharSet* wanted = FcCharSetCreate();
    for (char32_t c : left) FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    for (int i = 0; sorted && i < sorted->nfont && !left.empty() && out.size() < limit; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcChar8* file = nullptr;
        FcCharSet* held = nullptr;
        int index = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &held) != FcResultMatch || !held) continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        const std::string path(reinterpret_cast<const char*>(file));
        // The outline formats the atlas reads; bitmap and Type 1 faces are left out.
        const auto extension = path_extension(path);
        std::string ext = extension ? std::string(*extension) : std::string();
        for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (ext != "ttf" && ext != "ttc" && ext != "otf" && ext != "otc") continue;
        const auto before = left.size();
        std::erase_if(left, [&](char32_t c) { return FcCharSetHasChar(held, static_cast<FcChar32>(c)) == FcTrue; });
        // The upper bits of the index name an instance of a variable font.
        if (left.size() != before) out.push_back({path, index & 0xFFFF});
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
#endif
    return out;
}

bool WantedCharacters::add(std::string_view text) {
    bool added = false;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        unsigned int c = 0;
        const int used = ImTextCharFromUtf8(&c, p, end);
        p += std::max(used, 1);
        const auto character = static_cast<char32_t>(c);
        if (built_in_(character) || known_.size() >= limit_) continue;
        if (known_.insert(character).second) {
            order_.push_back(character);
            added = true;
        }
    }
    return added;
}

void WantedCharacters::keep_first(std::size_t count) {
    if (count >= order_.size()) return;
    // Those forgotten stay known, so that they are not asked for again.
    order_.resize(count);
}

}  // namespace quorvane
