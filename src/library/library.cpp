#include "library/library.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <unordered_map>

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
            if (k == 2 || std::memcmp(t + at + 1, word.data() + 1, k - 2) == 0) return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i + k <= n; ++i)
        if (t[i] == word.front() && std::memcmp(t + i + 1, word.data() + 1, k - 1) == 0) return i;
    return std::string_view::npos;
}

std::size_t row_words(std::size_t track_count) { return (track_count + 63) / 64; }

// Words of one, two or three bytes by number: the byte, 256 + the two bytes, or 65 792 + the
// three bytes. Those of one or two bytes are counted in a table.
constexpr std::size_t SHORT_KEYS = 256 + 65536;

std::uint32_t short_key(char a) { return static_cast<unsigned char>(a); }
std::uint32_t short_key(char a, char b) {
    return 256 + (std::uint32_t{static_cast<unsigned char>(a)} << 8 | static_cast<unsigned char>(b));
}
std::uint32_t short_key(char a, char b, char c) {
    return static_cast<std::uint32_t>(SHORT_KEYS) + ((short_key(a, b) - 256) << 8 | static_cast<unsigned char>(c));
}

// The bytes that end a piece of a search text in the index: a query word never holds them, so
// every place where it occurs lies inside one piece.
bool ends_piece(char c) { return c == ' ' || c == '\n'; }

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

namespace {

// The distinct texts of a sort key, each lower-cased once, and their ranks in the order of the
// lower-cased texts (texts equal once lower-cased share a rank).
class LowerRanks {
public:
    explicit LowerRanks(std::size_t expected) { ids_.reserve(expected); }

    // The text's number (in the order of first appearance); it must outlive the ranking.
    std::uint32_t add(std::string_view text) {
        const auto [it, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(lowered_.size()));
        if (added) lowered_.push_back(lower_full(text));
        return it->second;
    }

    // Per number, its rank.
    std::vector<std::uint32_t> ranks() const {
        std::vector<std::uint32_t> order(lowered_.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return lowered_[a] < lowered_[b]; });
        std::vector<std::uint32_t> rank(lowered_.size());
        std::uint32_t r = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k > 0 && lowered_[order[k]] != lowered_[order[k - 1]]) ++r;
            rank[order[k]] = r;
        }
        return rank;
    }

private:
    std::unordered_map<std::string_view, std::uint32_t> ids_;
    std::vector<std::string> lowered_;
};

}  // namespace

void sort_album_order(const std::vector<Track>& tracks, std::vector<std::size_t>& indices) {
    // The lower-cased keys are computed once per distinct text and compared as ranks.
    struct Entry {
        std::size_t index;
        std::uint32_t artist;
        std::uint32_t album;
    };
    LowerRanks artists(indices.size() / 8), albums(indices.size() / 4);
    std::vector<Entry> entries;
    entries.reserve(indices.size());
    for (std::size_t i : indices) {
        assert(i < tracks.size());
        entries.push_back({i, artists.add(album_artist_key(tracks[i])), albums.add(tracks[i].album)});
    }
    const std::vector<std::uint32_t> artist_rank = artists.ranks(), album_rank = albums.ranks();
    for (Entry& e : entries) {
        e.artist = artist_rank[e.artist];
        e.album = album_rank[e.album];
    }
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& x, const Entry& y) {
        if (x.artist != y.artist) return x.artist < y.artist;
        if (x.album != y.album) return x.album < y.album;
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

std::string search_key(std::string_view text) {
    std::string out;
    append_lower_nfc(out, text);
    return out;
}

std::string track_search_text(const Track& track) {
    std::string out;
    out.reserve(track.title.size() + track.artist.size() + track.album.size() + track.album_artist.size() + 3);
    append_lower_nfc(out, track.title);
    out.push_back(' ');
    append_lower_nfc(out, track.artist);
    out.push_back(' ');
    append_lower_nfc(out, track.album);
    out.push_back(' ');
    append_lower_nfc(out, track.album_artist);
    return out;
}

void fill_search_texts(std::vector<Track>& tracks) {
    for (Track& t : tracks) t.search_text = track_search_text(t);
}

namespace {

// The rows of the common short words, from the library's distinct pieces and how many tracks
// hold each.
void index_short_words(SearchIndex& index, const std::vector<Track>& tracks, const std::vector<std::string_view>& pieces,
                       const std::vector<std::uint32_t>& counts) {
    const std::size_t n = tracks.size();
    // The words of one, two or three bytes that at least one track in 16 holds have a row of
    // their own (searching the pieces for them would reach too many). They are counted in the
    // distinct pieces, each piece for as many tracks as hold it: a count at least the word's
    // tracks. A word of three bytes can be that common only when both its two-byte parts are:
    // only those are counted, each at a place numbered by its first two bytes' row and its third
    // byte. Rows are made for the words whose count reaches one track in 16, and kept for those
    // whose tracks do.
    const auto common = [&](std::size_t holders) { return holders != 0 && holders * 16 >= n; };
    std::vector<std::uint32_t> short_rows(SHORT_KEYS, SearchIndex::NO_ROW);
    std::vector<std::uint32_t> three_rows;  // per place, the row of that word of three bytes
    auto each_short_word = [&](std::string_view text, bool three, auto&& use) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (ends_piece(text[i])) continue;
            use(short_key(text[i]), 0);
            if (i + 1 == text.size() || ends_piece(text[i + 1])) continue;
            const std::uint32_t two = short_key(text[i], text[i + 1]);
            use(two, 0);
            if (three && i + 2 < text.size() && !ends_piece(text[i + 2]) && short_rows[two] != SearchIndex::NO_ROW &&
                short_rows[short_key(text[i + 1], text[i + 2])] != SearchIndex::NO_ROW)
                use(short_key(text[i], text[i + 1], text[i + 2]),
                    std::size_t{short_rows[two]} * 256 + static_cast<unsigned char>(text[i + 2]));
        }
    };
    std::vector<std::size_t> holders(SHORT_KEYS, 0);
    std::vector<std::uint32_t> last(SHORT_KEYS, 0);
    auto count = [&](std::size_t p, std::size_t place) {
        if (last[place] == p + 1) return;
        last[place] = static_cast<std::uint32_t>(p + 1);
        holders[place] += counts[p];
    };
    for (std::size_t p = 0; p < pieces.size(); ++p)
        each_short_word(pieces[p], false, [&](std::uint32_t k, std::size_t) { count(p, k); });
    for (std::uint32_t k = 0; k < SHORT_KEYS; ++k) {
        if (!common(holders[k])) continue;
        short_rows[k] = static_cast<std::uint32_t>(index.short_words.size());
        index.short_words.push_back(k);
    }
    const std::size_t places = index.short_words.size() * 256;
    holders.assign(places, 0);
    last.assign(places, 0);
    std::vector<std::uint32_t> keys(places, 0);
    for (std::size_t p = 0; p < pieces.size(); ++p)
        each_short_word(pieces[p], true, [&](std::uint32_t k, std::size_t place) {
            if (k < SHORT_KEYS) return;
            keys[place] = k;
            count(p, place);
        });
    std::vector<std::pair<std::uint32_t, std::size_t>> threes;  // key and place, in key order
    for (std::size_t place = 0; place < places; ++place)
        if (common(holders[place])) threes.emplace_back(keys[place], place);
    std::sort(threes.begin(), threes.end());
    three_rows.assign(places, SearchIndex::NO_ROW);
    for (const auto& [k, place] : threes) {
        three_rows[place] = static_cast<std::uint32_t>(index.short_words.size());
        index.short_words.push_back(k);
    }
    index.short_bits.assign(index.short_words.size() * row_words(n), 0);
    for (std::size_t t = 0; t < n; ++t)
        each_short_word(tracks[t].search_text, true, [&](std::uint32_t k, std::size_t place) {
            const std::uint32_t row = k < SHORT_KEYS ? short_rows[k] : three_rows[place];
            if (row != SearchIndex::NO_ROW) index.short_bits[row * row_words(n) + t / 64] |= std::uint64_t{1} << (t % 64);
        });
    // Only the rows of the words that are common indeed are kept.
    const std::size_t words = row_words(n);
    std::size_t kept = 0;
    for (std::size_t r = 0; r < index.short_words.size(); ++r) {
        const auto row = index.short_bits.begin() + static_cast<std::ptrdiff_t>(r * words);
        std::size_t tracks = 0;
        for (std::size_t k = 0; k < words; ++k) tracks += static_cast<std::size_t>(std::popcount(row[static_cast<std::ptrdiff_t>(k)]));
        if (!common(tracks)) continue;
        index.short_words[kept] = index.short_words[r];
        std::copy(row, row + static_cast<std::ptrdiff_t>(words), index.short_bits.begin() + static_cast<std::ptrdiff_t>(kept * words));
        ++kept;
    }
    index.short_words.resize(kept);
    index.short_bits.resize(kept * words);
}

}  // namespace

// The distinct pieces are numbered in a table of open addressing over their bytes, which the
// index keeps: each piece is hashed once per place where it occurs and stored once.
void SearchIndexBuilder::add(std::string_view text) {
    const auto t = static_cast<std::uint32_t>(held_ends_.size());
    assert(held_ends_.size() < UINT32_MAX);
    for (std::size_t at = 0; at < text.size();) {
        if (ends_piece(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !ends_piece(text[end])) ++end;
        const std::uint32_t p = piece_number(text.substr(at, end - at));
        if (last_holder_[p] != t + 1) {
            last_holder_[p] = t + 1;
            held_.push_back(p);
        }
        at = end;
    }
    held_ends_.push_back(static_cast<std::uint32_t>(held_.size()));
}

std::uint32_t SearchIndexBuilder::piece_number(std::string_view piece) {
    // FNV-1a: the pieces are words of a few bytes.
    std::uint64_t h = 14695981039346656037ull;
    for (char c : piece) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    if (2 * (piece_starts_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) {
            const auto p = static_cast<std::uint32_t>(piece_starts_.size());
            assert(pieces_.size() + piece.size() + 1 <= UINT32_MAX);
            slots_[i] = p + 1;
            hashes_.push_back(h);
            piece_starts_.push_back(static_cast<std::uint32_t>(pieces_.size()));
            pieces_ += piece;
            pieces_.push_back('\n');
            last_holder_.push_back(0);
            return p;
        }
        const std::uint32_t p = slot - 1;
        if (hashes_[p] == h && piece_text(p) == piece) return p;
    }
}

std::string_view SearchIndexBuilder::piece_text(std::uint32_t p) const {
    // Each piece ends before its line feed.
    const std::size_t start = piece_starts_[p];
    const std::size_t end = p + 1 < piece_starts_.size() ? piece_starts_[p + 1] - 1 : pieces_.size() - 1;
    return std::string_view(pieces_).substr(start, end - start);
}

void SearchIndexBuilder::grow() {
    slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t p = 0; p < piece_starts_.size(); ++p) {
        std::size_t i = hashes_[p] & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = p + 1;
    }
}

SearchIndex SearchIndexBuilder::build(const std::vector<Track>& tracks) {
    SearchIndex index;
    const std::size_t n = tracks.size();
    assert(n == held_ends_.size() && n <= UINT32_MAX);
    index.track_count = n;
    const std::size_t piece_count = piece_starts_.size();
    index.pieces = std::move(pieces_);
    index.piece_starts = std::move(piece_starts_);
    index.piece_starts.push_back(static_cast<std::uint32_t>(index.pieces.size()));
    std::vector<std::string_view> pieces(piece_count);
    for (std::size_t p = 0; p < piece_count; ++p)
        pieces[p] = std::string_view(index.pieces).substr(index.piece_starts[p], index.piece_starts[p + 1] - index.piece_starts[p] - 1);
    // Each piece's holders: a list of track indices, ascending, or a row of one bit per track
    // where that takes less room (a piece that more than one track in 32 holds).
    std::vector<std::uint32_t> counts(piece_count, 0);
    for (std::uint32_t p : held_) ++counts[p];
    index.holder_rows.assign(piece_count, SearchIndex::NO_ROW);
    index.holder_starts.assign(piece_count + 1, 0);
    std::uint32_t rows = 0;
    for (std::size_t p = 0; p < piece_count; ++p) {
        const bool dense = std::size_t{counts[p]} * 32 >= n;
        if (dense) index.holder_rows[p] = rows++;
        index.holder_starts[p + 1] = index.holder_starts[p] + (dense ? 0 : counts[p]);
    }
    index.holder_bits.assign(std::size_t{rows} * row_words(n), 0);
    index.holders.resize(index.holder_starts.back());
    std::vector<std::uint32_t> next(index.holder_starts.begin(), index.holder_starts.end() - 1);
    std::size_t k = 0;
    for (std::size_t t = 0; t < n; ++t) {
        for (; k < held_ends_[t]; ++k) {
            const std::uint32_t p = held_[k];
            if (index.holder_rows[p] == SearchIndex::NO_ROW) {
                index.holders[next[p]++] = static_cast<std::uint32_t>(t);
            } else {
                index.holder_bits[index.holder_rows[p] * row_words(n) + t / 64] |= std::uint64_t{1} << (t % 64);
            }
        }
    }
    index_short_words(index, tracks, pieces, counts);
    *this = SearchIndexBuilder();
    return index;
}

void index_search_texts(Library& library) {
    SearchIndexBuilder builder;
    for (const Track& t : library.tracks) builder.add(t.search_text);
    library.search_index = builder.build(library.tracks);
}

Playlist all_tracks_playlist(const std::vector<Track>& tracks, std::string name) {
    Playlist all;
    all.name = std::move(name);
    all.tracks = album_ordered_indices(tracks);
    return all;
}

void complete_library_tracks(Library& library, std::string all_name) {
    fill_search_texts(library.tracks);
    index_search_texts(library);
    library.playlists.insert(library.playlists.begin(), all_tracks_playlist(library.tracks, std::move(all_name)));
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
    const std::size_t pieces = index.holder_rows.size();
    return index.track_count == library.tracks.size() &&
           index.short_bits.size() == index.short_words.size() * row_words(library.tracks.size()) &&
           index.piece_starts.size() == pieces + 1 && index.holder_starts.size() == pieces + 1 &&
           index.piece_starts.back() == index.pieces.size() && index.holder_starts.back() == index.holders.size();
}

// The index serves the words when it matches the library and no word holds a byte that ends a
// piece (the query's words never do).
bool searched_by_index(const Library& library, const std::vector<std::string>& words) {
    return index_matches(library) && std::none_of(words.begin(), words.end(), [](const std::string& w) {
               return std::any_of(w.begin(), w.end(), ends_piece);
           });
}

// A set of track indices, one bit each.
using TrackBits = std::vector<std::uint64_t>;

// The tracks whose text holds the word (not empty, no byte that ends a piece). A common word of
// one to three bytes has its row; any other word, the holders of every piece that holds it, found
// in one pass over the pieces (each piece's first place is enough).
TrackBits tracks_holding(const SearchIndex& index, std::size_t track_count, std::string_view word) {
    const std::size_t words = row_words(track_count);
    if (word.size() <= 3) {
        const std::uint32_t key = word.size() == 1   ? short_key(word[0])
                                  : word.size() == 2 ? short_key(word[0], word[1])
                                                     : short_key(word[0], word[1], word[2]);
        const auto found = std::lower_bound(index.short_words.begin(), index.short_words.end(), key);
        if (found != index.short_words.end() && *found == key) {
            const auto from = index.short_bits.begin() + (found - index.short_words.begin()) * static_cast<std::ptrdiff_t>(words);
            return TrackBits(from, from + static_cast<std::ptrdiff_t>(words));
        }
    }
    TrackBits bits(words, 0);
    const std::string_view all = index.pieces;
    std::size_t pos = 0, piece = 0;
    while (pos < all.size()) {
        const std::size_t found = find_word(all.substr(pos), word);
        if (found == std::string_view::npos) break;
        const std::size_t at = pos + found;
        while (index.piece_starts[piece + 1] <= at) ++piece;
        if (const std::uint32_t row = index.holder_rows[piece]; row != SearchIndex::NO_ROW) {
            const std::uint64_t* r = index.holder_bits.data() + std::size_t{row} * words;
            for (std::size_t k = 0; k < words; ++k) bits[k] |= r[k];
        } else {
            for (std::uint32_t h = index.holder_starts[piece]; h < index.holder_starts[piece + 1]; ++h)
                bits[index.holders[h] >> 6] |= std::uint64_t{1} << (index.holders[h] & 63);
        }
        pos = index.piece_starts[piece + 1];
    }
    return bits;
}

// The playlist's indices that pass `keep`, in order. Written at every step and kept only when
// it passes: no branch for the processor to mispredict.
template <typename Keep>
std::vector<std::size_t> kept_indices(const std::vector<std::size_t>& playlist, Keep keep) {
    std::vector<std::size_t> out(playlist.size());
    std::size_t kept = 0;
    for (std::size_t i : playlist) {
        out[kept] = i;
        kept += keep(i) ? 1 : 0;
    }
    out.resize(kept);
    return out;
}

// The playlist's indices whose track is in every set (at least one set).
std::vector<std::size_t> shown_in_all(const std::vector<const TrackBits*>& sets, [[maybe_unused]] std::size_t track_count,
                                      const std::vector<std::size_t>& playlist) {
    assert(!sets.empty());
    TrackBits all = *sets.front();
    for (std::size_t s = 1; s < sets.size(); ++s)
        for (std::size_t k = 0; k < all.size(); ++k) all[k] &= (*sets[s])[k];
    return kept_indices(playlist, [&](std::size_t i) {
        assert(i < track_count);
        return (all[i >> 6] >> (i & 63)) & 1;
    });
}

// Without the index: the texts one by one in track order, the longest word first (the likeliest
// to rule a track out early).
std::vector<std::size_t> filter_by_texts(const Library& library, const std::vector<std::string>& words,
                                         const std::vector<std::size_t>& playlist) {
    std::vector<std::string_view> ordered(words.begin(), words.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return kept_indices(playlist, [&](std::size_t i) {
        assert(i < library.tracks.size());
        const std::string_view text = library.tracks[i].search_text;
        return std::all_of(ordered.begin(), ordered.end(), [&](std::string_view w) { return contains(text, w); });
    });
}

}  // namespace

std::vector<std::size_t> filter_displayed_tracks(const Library& library, const std::vector<std::string>& words,
                                                 const std::vector<std::size_t>& playlist) {
    TrackSearch fresh;
    return fresh.filter(library, 0, words, playlist);
}

std::vector<std::size_t> TrackSearch::filter(const Library& library, std::uint64_t generation,
                                             const std::vector<std::string>& words,
                                             const std::vector<std::size_t>& playlist) {
    if (!searched_by_index(library, words)) {
        words_.clear();
        return words.empty() ? playlist : filter_by_texts(library, words, playlist);
    }
    if (generation_ != generation) words_.clear();
    generation_ = generation;
    // The words of the previous keystroke keep their tracks; only the others are searched.
    std::vector<Word> kept;
    for (const std::string& w : words) {
        if (w.empty() || std::any_of(kept.begin(), kept.end(), [&](const Word& k) { return k.text == w; })) continue;
        auto known = std::find_if(words_.begin(), words_.end(), [&](const Word& k) { return k.text == w; });
        if (known != words_.end() && known->tracks.size() == row_words(library.tracks.size())) {
            kept.push_back(std::move(*known));
        } else {
            kept.push_back({w, tracks_holding(library.search_index, library.tracks.size(), w)});
        }
    }
    words_ = std::move(kept);
    if (words_.empty()) return playlist;
    std::vector<const TrackBits*> all;
    for (const Word& k : words_) all.push_back(&k.tracks);
    return shown_in_all(all, library.tracks.size(), playlist);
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
