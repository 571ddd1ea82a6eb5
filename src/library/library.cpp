#include "library/library.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "core/paths.h"
#include "library/unicode.h"

namespace quorvane {
namespace {

Ordering order_of(int c) { return c < 0 ? Ordering::less : (c > 0 ? Ordering::greater : Ordering::equal); }

template <typename T>
Ordering order_of_values(const T& a, const T& b) {
    return a < b ? Ordering::less : (b < a ? Ordering::greater : Ordering::equal);
}

// The part of the album order after the two lower-cased text keys.
Ordering compare_numbers_and_title(const Track& a, const Track& b) {
    Ordering o = order_of_values(a.disc_number.value_or(1), b.disc_number.value_or(1));
    if (o != Ordering::equal) return o;
    o = order_of_values(a.track_number.value_or(0), b.track_number.value_or(0));
    if (o != Ordering::equal) return o;
    return order_of(std::string_view(a.title).compare(b.title));
}

// Substring search. Sixteen positions at a time, a candidate needs both the word's first byte
// at it and the word's last byte where the word would end (few positions pass both), and only
// those are compared in full. The offset of the first match, or npos.
std::size_t find_word(std::string_view text, std::string_view word) {
    const std::size_t n = text.size(), k = word.size();
    if (k == 0) return 0;
    if (k > n) return std::string_view::npos;
    const char* t = text.data();
    if (k == 1) {
        const void* p = std::memchr(t, word.front(), n);
        return p ? static_cast<std::size_t>(static_cast<const char*>(p) - t) : std::string_view::npos;
    }
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i first = _mm_set1_epi8(word.front());
    const __m128i last = _mm_set1_epi8(word.back());
    for (; i + k - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + k - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
            if (std::memcmp(t + at + 1, word.data() + 1, k - 2) == 0) return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i + k <= n; ++i)
        if (t[i] == word.front() && std::memcmp(t + i + 1, word.data() + 1, k - 1) == 0) return i;
    return std::string_view::npos;
}

// How many times the word occurs in the text, overlaps not counted.
std::size_t count_matches(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (std::size_t at = 0; !word.empty() && at < text.size();) {
        const std::size_t found = find_word(text.substr(at), word);
        if (found == std::string_view::npos) break;
        ++count;
        at += found + word.size();
    }
    return count;
}

constexpr std::size_t SEARCH_SAMPLE_BYTES = 65536;

bool contains(std::string_view text, std::string_view word) { return find_word(text, word) != std::string_view::npos; }

}  // namespace

std::string_view album_artist_key(const Track& track) {
    return track.album_artist.empty() ? std::string_view(track.artist) : std::string_view(track.album_artist);
}

Ordering compare_album_order(const Track& a, const Track& b) {
    Ordering o = order_of(lower_full(album_artist_key(a)).compare(lower_full(album_artist_key(b))));
    if (o != Ordering::equal) return o;
    o = order_of(lower_full(a.album).compare(lower_full(b.album)));
    if (o != Ordering::equal) return o;
    return compare_numbers_and_title(a, b);
}

void sort_album_order(const std::vector<Track>& tracks, std::vector<std::size_t>& indices) {
    // The lower-cased keys are computed once per entry rather than in every comparison.
    struct Entry {
        std::size_t index;
        std::string artist;
        std::string album;
    };
    std::vector<Entry> entries;
    entries.reserve(indices.size());
    for (std::size_t i : indices) {
        assert(i < tracks.size());
        entries.push_back({i, lower_full(album_artist_key(tracks[i])), lower_full(tracks[i].album)});
    }
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& x, const Entry& y) {
        int c = x.artist.compare(y.artist);
        if (c != 0) return c < 0;
        c = x.album.compare(y.album);
        if (c != 0) return c < 0;
        return compare_numbers_and_title(tracks[x.index], tracks[y.index]) == Ordering::less;
    });
    for (std::size_t k = 0; k < entries.size(); ++k) indices[k] = entries[k].index;
}

std::vector<std::size_t> album_ordered_indices(const std::vector<Track>& tracks) {
    std::vector<std::size_t> indices(tracks.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    sort_album_order(tracks, indices);
    return indices;
}

std::string search_key(std::string_view text) { return lower_full(nfc(text)); }

std::string track_search_text(const Track& track) {
    std::string out = search_key(track.title);
    out.push_back(' ');
    out += search_key(track.artist);
    out.push_back(' ');
    out += search_key(track.album);
    out.push_back(' ');
    out += search_key(track.album_artist);
    return out;
}

void fill_search_texts(std::vector<Track>& tracks) {
    for (Track& t : tracks) t.search_text = track_search_text(t);
}

void index_search_texts(Library& library) {
    SearchIndex index;
    std::size_t size = 0;
    for (const Track& t : library.tracks) size += t.search_text.size() + 1;
    index.text.reserve(size);
    index.starts.reserve(library.tracks.size() + 1);
    for (const Track& t : library.tracks) {
        index.starts.push_back(index.text.size());
        index.text += t.search_text;
        index.text.push_back('\n');
    }
    index.starts.push_back(index.text.size());
    library.search_index = std::move(index);
}

bool track_matches_words(const Library& library, const std::vector<std::string>& words, std::size_t index) {
    assert(index < library.tracks.size());
    std::string_view text = library.tracks[index].search_text;
    for (const std::string& w : words) {
        if (!contains(text, w)) return false;
    }
    return true;
}

std::vector<std::size_t> filter_displayed_tracks(const Library& library, const std::vector<std::string>& words,
                                                 const std::vector<std::size_t>& playlist) {
    if (words.empty()) return playlist;
    // The longest word first: it is the likeliest to rule a track out early.
    std::vector<std::string_view> ordered(words.begin(), words.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    std::vector<std::size_t> out;
    const SearchIndex& index = library.search_index;
    const std::size_t n = library.tracks.size();
    if (index.starts.size() == n + 1 && index.starts.back() == index.text.size()) {
        // One pass of the rarest word over the whole block marks the candidates; the other
        // words are tried on those only. Rarity is judged on the first tracks of the block.
        const char* base = index.text.data();
        const std::size_t size = index.text.size();
        if (ordered.size() > 1) {
            const std::string_view sample(base, std::min<std::size_t>(size, SEARCH_SAMPLE_BYTES));
            std::vector<std::size_t> counts;
            for (std::string_view w : ordered) counts.push_back(count_matches(sample, w));
            const auto rarest = std::min_element(counts.begin(), counts.end()) - counts.begin();
            std::rotate(ordered.begin(), ordered.begin() + rarest, ordered.begin() + rarest + 1);
        }
        std::vector<std::uint8_t> hit(n, 0);
        const std::string_view first = ordered.front();
        std::size_t pos = 0, track = 0;
        while (pos < size) {
            const std::size_t found = find_word(std::string_view(base + pos, size - pos), first);
            if (found == std::string_view::npos) break;
            const std::size_t at = pos + found;
            while (index.starts[track + 1] <= at) ++track;
            bool all = true;
            const std::string_view text(base + index.starts[track], index.starts[track + 1] - index.starts[track]);
            for (std::size_t w = 1; w < ordered.size() && all; ++w) all = contains(text, ordered[w]);
            hit[track] = all ? 1 : 0;
            pos = index.starts[track + 1];
        }
        for (std::size_t i : playlist) {
            assert(i < n);
            if (hit[i]) out.push_back(i);
        }
        return out;
    }
    for (std::size_t i : playlist) {
        assert(i < library.tracks.size());
        std::string_view text = library.tracks[i].search_text;
        bool all = true;
        for (std::string_view w : ordered) {
            if (!contains(text, w)) {
                all = false;
                break;
            }
        }
        if (all) out.push_back(i);
    }
    return out;
}

bool same_album(const Library& library, std::size_t index, std::string_view album, std::string_view artist_key) {
    assert(index < library.tracks.size());
    const Track& t = library.tracks[index];
    return t.album == album && album_artist_key(t) == artist_key;
}

std::vector<std::size_t> collect_album_indices(const Library& library, std::string_view album,
                                               std::string_view artist_key) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < library.tracks.size(); ++i) {
        if (same_album(library, i, album, artist_key)) out.push_back(i);
    }
    return out;
}

std::vector<std::size_t> album_track_indices(const Library& library, std::size_t index) {
    assert(index < library.tracks.size());
    const Track& t = library.tracks[index];
    if (t.album.empty()) return {index};
    std::vector<std::size_t> out = collect_album_indices(library, t.album, album_artist_key(t));
    sort_album_order(library.tracks, out);
    return out;
}

std::vector<std::size_t> folder_track_indices(const std::vector<Track>& tracks, std::string_view folder) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].location && path_starts_with(*tracks[i].location, folder)) out.push_back(i);
    }
    return out;
}

}  // namespace quorvane
