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

// Line feeds after the last text of the index block, so that a text of the block can be read
// 16 bytes at a time up to its very end.
constexpr std::size_t SEARCH_BLOCK_PADDING = 16;

// The bit of a byte in a track's letter set: one bit of its own for each ASCII lower-case letter
// and digit, the other bytes sharing the remaining 28 bits.
std::uint64_t letter_bit(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') return std::uint64_t{1} << (b - 'a');
    if (b >= '0' && b <= '9') return std::uint64_t{1} << (26 + b - '0');
    return std::uint64_t{1} << (36 + b % 28);
}

// A one-byte word whose bit is its own: the letter set alone tells whether a text holds it.
bool told_by_letters(std::string_view word) {
    const auto b = word.size() == 1 ? static_cast<unsigned char>(word.front()) : 0;
    return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

std::uint64_t letters_of(std::string_view text) {
    std::uint64_t bits = 0;
    for (char c : text) bits |= letter_bit(c);
    return bits;
}

// find_word for a text of the index block: its last 16-byte steps read up to 15 bytes past the
// text's end, into the next texts or the padding, and ignore what they find there.
std::size_t find_in_block(std::string_view text, std::string_view word) {
#if defined(__SSE2__) || defined(_M_X64)
    const std::size_t n = text.size(), k = word.size();
    if (k == 0 || k > n) return find_word(text, word);
    const char* t = text.data();
    const std::size_t last = n - k;  // the last place the word can start
    const __m128i first = _mm_set1_epi8(word.front());
    const __m128i end = _mm_set1_epi8(word.back());
    for (std::size_t i = 0; i <= last; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + k - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, end))));
        if (last - i < 15) mask &= (2u << (last - i)) - 1;
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
            if (k < 3 || std::memcmp(t + at + 1, word.data() + 1, k - 2) == 0) return at;
            mask &= mask - 1;
        }
    }
    return std::string_view::npos;
#else
    return find_word(text, word);
#endif
}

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
    size += SEARCH_BLOCK_PADDING;
    index.text.reserve(size);
    index.starts.reserve(library.tracks.size() + 1);
    index.letters.reserve(library.tracks.size());
    for (const Track& t : library.tracks) {
        index.starts.push_back(index.text.size());
        index.letters.push_back(letters_of(t.search_text));
        index.text += t.search_text;
        index.text.push_back('\n');
    }
    index.starts.push_back(index.text.size());
    index.text.append(SEARCH_BLOCK_PADDING, '\n');
    library.search_index = std::move(index);
}

void complete_library_tracks(Library& library, std::string all_name) {
    fill_search_texts(library.tracks);
    index_search_texts(library);
    Playlist all;
    all.name = std::move(all_name);
    all.tracks = album_ordered_indices(library.tracks);
    library.playlists.insert(library.playlists.begin(), std::move(all));
}

bool track_matches_words(const Library& library, const std::vector<std::string>& words, std::size_t index) {
    assert(index < library.tracks.size());
    std::string_view text = library.tracks[index].search_text;
    for (const std::string& w : words) {
        if (!contains(text, w)) return false;
    }
    return true;
}

namespace {

bool index_matches(const Library& library) {
    const SearchIndex& index = library.search_index;
    return index.starts.size() == library.tracks.size() + 1 && index.letters.size() == library.tracks.size() &&
           index.starts.back() + SEARCH_BLOCK_PADDING == index.text.size();
}

// The track's search text, from the index block when it holds the library's texts.
std::string_view text_of_track(const Library& library, bool indexed, std::size_t i) {
    if (!indexed) return library.tracks[i].search_text;
    const SearchIndex& index = library.search_index;
    return std::string_view(index.text).substr(index.starts[i], index.starts[i + 1] - index.starts[i] - 1);  // without its line feed
}

// The longest word first: it is the likeliest to rule a track out early.
std::vector<std::string_view> longest_first(const std::vector<std::string>& words) {
    std::vector<std::string_view> ordered(words.begin(), words.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return ordered;
}

std::size_t find_in(bool indexed, std::string_view text, std::string_view word) {
    return indexed ? find_in_block(text, word) : find_word(text, word);
}

bool contains_all(bool indexed, std::string_view text, const std::vector<std::string_view>& words, std::size_t from = 0) {
    for (std::size_t w = from; w < words.size(); ++w) {
        if (find_in(indexed, text, words[w]) == std::string_view::npos) return false;
    }
    return true;
}

// Every track, in ascending order, whose text holds every word (at least one word).
struct Matches {
    std::vector<std::uint32_t> tracks;   // ascending
    std::string scanned;                 // the word found first in each of them...
    std::vector<std::uint32_t> offsets;  // ...at this offset of its text (empty: not kept)
};

Matches matching_tracks(const Library& library, const std::vector<std::string>& words) {
    std::vector<std::string_view> ordered = longest_first(words);
    Matches out;
    const std::size_t n = library.tracks.size();
    assert(n <= UINT32_MAX);
    if (!index_matches(library)) {
        for (std::size_t i = 0; i < n; ++i)
            if (contains_all(false, library.tracks[i].search_text, ordered)) out.tracks.push_back(static_cast<std::uint32_t>(i));
        return out;
    }
    // One pass of the rarest word over the whole block finds the candidates; the other words
    // are tried on those only. Rarity is judged on the first tracks of the block.
    const SearchIndex& index = library.search_index;
    std::uint64_t need = 0;
    for (std::string_view w : ordered)
        for (char c : w) need |= letter_bit(c);
    if (std::all_of(ordered.begin(), ordered.end(), told_by_letters)) {
        // Single letters and digits: the letter sets say it all.
        out.tracks.resize(n);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            out.tracks[kept] = static_cast<std::uint32_t>(i);
            kept += (index.letters[i] & need) == need;
        }
        out.tracks.resize(kept);
        return out;
    }
    const char* base = index.text.data();
    const std::size_t size = index.starts.back();
    if (ordered.size() > 1) {
        const std::string_view sample(base, std::min<std::size_t>(size, SEARCH_SAMPLE_BYTES));
        std::vector<std::size_t> counts;
        for (std::string_view w : ordered) counts.push_back(count_matches(sample, w));
        const auto rarest = std::min_element(counts.begin(), counts.end()) - counts.begin();
        std::rotate(ordered.begin(), ordered.begin() + rarest, ordered.begin() + rarest + 1);
    }
    const std::string_view first = ordered.front();
    out.scanned = first;
    std::size_t pos = 0, track = 0;
    while (pos < size) {
        const std::size_t found = find_word(std::string_view(base + pos, size - pos), first);
        if (found == std::string_view::npos) break;
        const std::size_t at = pos + found;
        while (index.starts[track + 1] <= at) ++track;
        // The scan starts at a track's start at the latest, so this is the word's first place in it.
        if ((index.letters[track] & need) == need && contains_all(true, text_of_track(library, true, track), ordered, 1)) {
            out.tracks.push_back(static_cast<std::uint32_t>(track));
            out.offsets.push_back(static_cast<std::uint32_t>(at - index.starts[track]));
        }
        pos = index.starts[track + 1];
    }
    return out;
}

// The playlist's indices whose track is among the matches (ascending track indices).
std::vector<std::size_t> shown_matches(std::size_t track_count, const std::vector<std::uint32_t>& matches,
                                       const std::vector<std::size_t>& playlist) {
    std::vector<std::uint8_t> hit(track_count, 0);
    for (std::uint32_t t : matches) hit[t] = 1;
    // Written at every step and kept only on a hit: no branch for the processor to mispredict.
    std::vector<std::size_t> out(playlist.size());
    std::size_t kept = 0;
    for (std::size_t i : playlist) {
        assert(i < track_count);
        out[kept] = i;
        kept += hit[i];
    }
    out.resize(kept);
    return out;
}

}  // namespace

std::vector<std::size_t> filter_displayed_tracks(const Library& library, const std::vector<std::string>& words,
                                                 const std::vector<std::size_t>& playlist) {
    if (words.empty()) return playlist;
    return shown_matches(library.tracks.size(), matching_tracks(library, words).tracks, playlist);
}

std::vector<std::size_t> TrackSearch::filter(const Library& library, std::uint64_t generation,
                                             const std::vector<std::string>& words,
                                             const std::vector<std::size_t>& playlist) {
    if (words.empty()) {
        generation_.reset();
        return playlist;
    }
    // Every earlier word inside a new one: a track that matches the new words matched the
    // earlier ones, and of those it need only be tried on the words that are new.
    const bool narrows = generation_ == generation && std::all_of(words_.begin(), words_.end(), [&](const std::string& old) {
                             return std::any_of(words.begin(), words.end(),
                                                [&](const std::string& w) { return contains(w, old); });
                         });
    if (!narrows) {
        Matches m = matching_tracks(library, words);
        matches_ = std::move(m.tracks);
        scanned_ = std::move(m.scanned);
        offsets_ = std::move(m.offsets);
    } else {
        std::vector<std::string> fresh;
        for (const std::string& w : words)
            if (std::find(words_.begin(), words_.end(), w) == words_.end()) fresh.push_back(w);
        std::vector<std::string_view> ordered = longest_first(fresh);
        if (!ordered.empty()) {
            // The word typed on, when the previous one's first place in each track is known: the
            // longer word's first place is there or further on, never before.
            auto typed_on = std::find_if(ordered.begin(), ordered.end(), [&](std::string_view w) {
                return offsets_.size() == matches_.size() && !scanned_.empty() && w.starts_with(scanned_);
            });
            const bool resume = typed_on != ordered.end();
            if (resume) std::rotate(ordered.begin(), typed_on, typed_on + 1);
            const std::string_view first = ordered.front();
            const bool indexed = index_matches(library);
            std::uint64_t need = 0;
            for (std::string_view w : ordered)
                for (char c : w) need |= letter_bit(c);
            // A single letter or digit is told by the letter sets, without a place in the text.
            const bool by_letters = indexed && !resume && told_by_letters(first);
            std::size_t kept = 0;
            for (std::size_t k = 0; k < matches_.size(); ++k) {
                const std::uint32_t t = matches_[k];
                if (indexed && (library.search_index.letters[t] & need) != need) continue;
                if (by_letters && ordered.size() == 1) {
                    matches_[kept++] = t;
                    continue;
                }
                const std::string_view text = text_of_track(library, indexed, t);
                std::size_t at = resume ? offsets_[k] : 0;
                if (text.compare(at, first.size(), first) != 0) {
                    const std::size_t found = find_in(indexed, text.substr(std::min(text.size(), at + (resume ? 1 : 0))), first);
                    if (found == std::string_view::npos) continue;
                    at += (resume ? 1 : 0) + found;
                }
                if (!contains_all(indexed, text, ordered, 1)) continue;
                matches_[kept] = t;
                if (offsets_.size() < matches_.size()) offsets_.resize(matches_.size());
                offsets_[kept] = static_cast<std::uint32_t>(at);
                ++kept;
            }
            matches_.resize(kept);
            offsets_.resize(by_letters && ordered.size() == 1 ? 0 : kept);
            scanned_ = std::string(first);
        }
    }
    generation_ = generation;
    words_ = words;
    return shown_matches(library.tracks.size(), matches_, playlist);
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
