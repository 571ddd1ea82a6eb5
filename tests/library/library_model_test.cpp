#include <gtest/gtest.h>

#include "library/library.h"
#include "library/unicode.h"

namespace quorvane {
namespace {

Track make_track(std::string title, std::string artist, std::string album, std::string album_artist = {}) {
    Track t;
    t.title = std::move(title);
    t.artist = std::move(artist);
    t.album = std::move(album);
    t.album_artist = std::move(album_artist);
    return t;
}

Library library_of(std::vector<Track> tracks) {
    Library lib;
    lib.tracks = std::move(tracks);
    fill_search_texts(lib.tracks);
    return lib;
}

TEST(SearchKey, NormalisesAndLowerCases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Daft PUNK", "daft punk"},
        {"Caf\u0065\u0301", "caf\u00e9"},          // decomposed é composes
        {"CAF\u00c9", "caf\u00e9"},
        {"\u0130stanbul", "i\u0307stanbul"},     // capital I with dot keeps its dot
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
        {"\u03a3\u039f\u03a3 \u03a3", "\u03c3\u03bf\u03c2 \u03c3"},  // sigma alone is not final
        {"Stra\u00dfe", "stra\u00dfe"},          // lower-casing, not folding
        {"STRASSE", "strasse"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(search_key(c.in), c.out) << c.in;
}

// Texts longer than a tag's usual size, and one whose decomposition outgrows its bytes (each
// U+0390 takes two bytes and decomposes into three code points).
TEST(SearchKey, LongTexts) {
    auto repeated = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    EXPECT_EQ(search_key(repeated("\u00c9", 300)), repeated("\u00e9", 300));
    EXPECT_EQ(search_key(repeated("\u0390", 127) + "Ab"), repeated("\u0390", 127) + "ab");
    EXPECT_EQ(search_key(repeated("E\u0301", 200)), repeated("\u00e9", 200));
}

TEST(SearchKey, SurvivesIllFormedText) {
    EXPECT_EQ(search_key("A\xE9Z"), "a\uFFFDz");
}

TEST(SearchKey, SearchTextKeepsTheSeparatingSpaces) {
    EXPECT_EQ(track_search_text(make_track("", "", "")), "   ");
    EXPECT_EQ(track_search_text(make_track("One", "Two", "Three", "Four")), "one two three four");
}

TEST(SearchWords, SplitAtEveryWhiteSpace) {
    EXPECT_EQ(split_search_words("  daft\u00a0punk\u3000x\t"), (std::vector<std::string>{"daft", "punk", "x"}));
    EXPECT_TRUE(split_search_words(" \u2028 ").empty());
    EXPECT_TRUE(is_white_space(0x85));
    EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not White_Space
}

TEST(Filter, MatchesEveryWordAnywhereInPlaylistOrder) {
    Library lib = library_of({make_track("Around the World", "Daft Punk", "Homework"),
                              make_track("Caf\u00e9", "Someone", "Album"),
                              make_track("Other", "Nobody", "")});
    std::vector<std::size_t> playlist = {2, 0, 1, 0};
    struct Case {
        const char* query;
        std::vector<std::size_t> expected;
    } cases[] = {
        {"", {2, 0, 1, 0}},
        {"   ", {2, 0, 1, 0}},
        {"PUNK daft", {0, 0}},
        {"unk", {0, 0}},
        {"cafe\u0301", {1}},
        {"CAF\u00c9", {1}},
        {"world punk homework", {0, 0}},
        {"worldpunk", {}},
        {"punk nobody", {}},
    };
    for (const bool indexed : {false, true}) {
        if (indexed) index_search_texts(lib);
        for (const Case& c : cases) {
            auto words = split_search_words(search_key(c.query));
            EXPECT_EQ(filter_displayed_tracks(lib, words, playlist), c.expected) << c.query << indexed;
        }
    }
}

// The index holds each distinct piece of the texts once, with the tracks that hold it: matches
// at the edges of the pieces, of each text and of the 16-byte steps of the search agree with
// the texts taken one by one; a word never matches across two pieces or two tracks.
TEST(Filter, TheSearchIndexAgreesWithTheTexts) {
    std::vector<Track> tracks;
    const char* titles[] = {"a", "ab", "abcdefghijklmnopq", "xyz", "qrstuvwxyzabcdefghijklmnopqrstuvw", "zz top",
                            "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmn", "n"};
    for (const char* t : titles) tracks.push_back(make_track(t, "", ""));
    for (int i = 0; i < 40; ++i) tracks.push_back(make_track("titre " + std::to_string(i * 7919), "artiste", "album"));
    Library plain = library_of(tracks);
    Library indexed = plain;
    index_search_texts(indexed);
    std::vector<std::size_t> playlist;
    for (std::size_t i = tracks.size(); i-- > 0;) playlist.push_back(i);
    playlist.push_back(3);
    const std::vector<std::vector<std::string>> queries = {
        {"a"}, {"n"}, {"mn"}, {"mmmmmmmmmmmmmmmmmmmmn"}, {"wxyza"}, {"zn"}, {"pq"}, {"q"}, {"abcdefghijklmnopq"},
        {"top", "zz"}, {"artiste", "55"}, {"album", "titre", "3"}, {"vw"}, {"w"}, {"xyz"}, {"zzz"},
        {"album artiste"}, {"ab", "xyz"}};
    for (const auto& q : queries) {
        std::vector<std::size_t> expected;
        for (std::size_t i : playlist)
            if (track_matches_words(plain, q, i)) expected.push_back(i);
        EXPECT_EQ(filter_displayed_tracks(indexed, q, playlist), expected) << q.front();
        EXPECT_EQ(filter_displayed_tracks(plain, q, playlist), expected) << q.front();
    }
    // A library changed after its index was built is filtered from its texts.
    Track added = make_track("nouveau", "", "");
    added.search_text = track_search_text(added);
    indexed.tracks.push_back(added);
    EXPECT_EQ(filter_displayed_tracks(indexed, {"nouveau"}, {0, indexed.tracks.size() - 1}),
              (std::vector<std::size_t>{indexed.tracks.size() - 1}));
}

// The search as it is typed, keeping the words of each previous keystroke, gives at every step
// the list that a search of the texts one by one gives: typing on, deleting letters one by one
// and a whole word at once, pasting several words, changing a word in the middle, repeated
// words, common and rare words of one, two and more bytes (kept as rows of bits or as lists of
// tracks by the index), non-ASCII text, texts holding tabs and line feeds, words that hold a
// space or a line feed, two playlists, a new library, no index.
TEST(Filter, TypedSearchAgreesWithAFreshOne) {
    std::vector<Track> tracks;
    const char* names[] = {"kalo", "ka lo", "kalkalo", "Kaléidoscope", "artiste 42", "art", "a", "", "été kal",
                           "zz top", "aaaa", "ab ab", "k", "42", "x\ty", "ligne\nsuite", "q", "ÉTÉ"};
    for (int i = 0; i < 400; ++i) {
        const std::string name = names[i % 18];
        // Every tenth track has a title of its own, so that some words are held by one track only.
        const std::string title = i % 10 == 3 ? name + " n" + std::to_string(i * 7919) : name;
        tracks.push_back(make_track(title, i % 3 ? "Artiste " + std::to_string(i % 50) : "", i % 5 ? "kalo" : "",
                                    i % 7 ? "" : "Divers"));
    }
    Library indexed = library_of(tracks);
    index_search_texts(indexed);
    Library plain = library_of(tracks);
    std::vector<std::size_t> backwards, sparse;
    for (std::size_t i = tracks.size(); i-- > 0;) backwards.push_back(i % 2 ? i : (i * 7) % tracks.size());
    for (std::size_t i = 0; i < tracks.size(); i += 13) sparse.push_back(i);
    const char* typed[] = {"a", "ar", "art", "artiste", "artiste ", "artiste k", "artiste ka", "artiste kal",
                           "artiste kalo", "artiste kal", "artiste ka", "artiste ", "ka artiste", "ka artiste 4",
                           "ka artiste 42", "ka 4", "ka artiste 42", "k a", "k", "", "é", "été", "été k", "z", "zz",
                           "zz top", "aa", "aaa", "aaaa", "aaaaa", "ab", "ab ab", "ab abx", "4", "42", "42 2",
                           "kalo kalo", "n", "n7", "n79", "n7919", "n791", "n7919 kal", "q", "qq", "q 4", "\t", "x",
                           "ligne", "suite", "y", "n1 n2", "n14", "kalo artiste 12", "ka artiste 12", "mi ka artiste 12",
                           "été", "été tal", "été kal"};
    // The texts searched one by one (the library without an index) are the reference.
    for (const Library* lib : {&indexed}) {
        TrackSearch search;
        for (std::uint64_t generation : {1, 2}) {
            for (std::size_t k = 0; k < std::size(typed); ++k) {
                const auto& playlist = k % 4 == 3 ? sparse : backwards;
                const auto words = split_search_words(search_key(typed[k]));
                EXPECT_EQ(search.filter(*lib, generation, words, playlist), filter_displayed_tracks(plain, words, playlist))
                    << typed[k] << (lib == &indexed ? " indexed" : "");
            }
        }
        // Words that a query never holds (a space, a line feed) are matched in the texts.
        for (const std::vector<std::string>& words : {std::vector<std::string>{"lo artiste"}, {"ligne\nsuite"}, {"kalo", ""}}) {
            EXPECT_EQ(search.filter(*lib, 2, words, backwards), filter_displayed_tracks(plain, words, backwards))
                << words.front();
            EXPECT_EQ(filter_displayed_tracks(*lib, words, backwards), filter_displayed_tracks(plain, words, backwards));
        }
    }
    // A new library (a new generation) is searched afresh, not from the former one's words.
    TrackSearch search;
    (void)search.filter(indexed, 1, {"kalo"}, backwards);
    // As many tracks as the former library, so that its kept rows would fit this one.
    std::vector<Track> other_tracks{make_track("kalkalo", "", ""), make_track("x", "", "")};
    other_tracks.resize(tracks.size(), make_track("x", "", ""));
    Library other = library_of(other_tracks);
    index_search_texts(other);
    EXPECT_EQ(search.filter(other, 2, {"kalo"}, {1, 0}), (std::vector<std::size_t>{0}));
    EXPECT_EQ(search.filter(other, 2, {"kalo", "x"}, {1, 0}), (std::vector<std::size_t>{}));
}

TEST(Filter, SubstringEdges) {
    Library lib = library_of({make_track("aaab", "x", "", "zyx")});  // search text "aaab x  zyx"
    struct Case {
        std::vector<std::string> words;
        bool match;
    } cases[] = {{{"aab"}, true}, {{"zyx"}, true}, {{"aaab x  zyx"}, true}, {{"aaab x  zyxw"}, false},
                 {{"yxz"}, false}, {{}, true}, {{"b", "a", "x"}, true}, {{"ab", "q"}, false}};
    for (const bool indexed : {false, true}) {
        if (indexed) index_search_texts(lib);
        for (const Case& c : cases) {
            EXPECT_EQ(track_matches_words(lib, c.words, 0), c.match);
            EXPECT_EQ(filter_displayed_tracks(lib, c.words, {0}).size(), c.match ? 1u : 0u);
        }
    }
}

TEST(Filter, NoWordMatchesAcrossFields) {
    Library lib = library_of({make_track("daft", "punk", "")});
    EXPECT_FALSE(track_matches_words(lib, {"daftpunk"}, 0));
}

TEST(AlbumOrder, KeysInTurn) {
    auto numbered = [](std::string title, std::optional<std::int64_t> disc, std::optional<std::int64_t> number) {
        Track t = make_track(std::move(title), "Artist", "Album");
        t.disc_number = disc;
        t.track_number = number;
        return t;
    };
    struct Case {
        Track a, b;
        Ordering expected;
    } cases[] = {
        {make_track("x", "zed", "A", "Abba"), make_track("x", "Abba", "B"), Ordering::less},  // album artist first
        {make_track("x", "abba", "A"), make_track("x", "ABBA", "A"), Ordering::equal},
        {make_track("x", "a", "beta"), make_track("x", "a", "ALPHA"), Ordering::greater},
        {numbered("x", std::nullopt, 5), numbered("x", 2, 1), Ordering::less},  // absent disc is disc 1
        {numbered("x", 1, std::nullopt), numbered("x", 1, 1), Ordering::less},   // absent number is 0
        {numbered("Alpha", 1, 1), numbered("beta", 1, 1), Ordering::less},
        {numbered("alpha", 1, 1), numbered("Beta", 1, 1), Ordering::greater},     // raw bytes
        {numbered("\u00e9", 1, 1), numbered("z", 1, 1), Ordering::greater},
        {numbered("s", -1, 1), numbered("s", std::nullopt, 1), Ordering::less},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_album_order(c.a, c.b), c.expected) << c.a.title << " / " << c.b.title;
    }
}

TEST(AlbumOrder, SortIsStableAndMatchesTheComparison) {
    std::vector<Track> tracks = {make_track("b", "Y", "Alb"), make_track("a", "x", "alb"),
                                 make_track("same", "x", "Alb"), make_track("same", "X", "ALB"),
                                 make_track("c", "", "")};
    std::vector<std::size_t> idx = album_ordered_indices(tracks);
    EXPECT_EQ(idx, (std::vector<std::size_t>{4, 1, 2, 3, 0}));
    for (std::size_t i = 1; i < idx.size(); ++i) {
        EXPECT_NE(compare_album_order(tracks[idx[i - 1]], tracks[idx[i]]), Ordering::greater);
    }
}

// An album where some tracks say disc 1 and others say nothing (tags written by two
// programs): the untagged ones are disc 1 too, so the whole album runs by track number, in
// the all-tracks list as in the album's own list.
TEST(AlbumOrder, TracksWithoutDiscSortAmongDiscOne) {
    std::vector<Track> tracks;
    struct Numbers {
        std::optional<std::int64_t> disc;
        std::int64_t number;
    };
    for (const Numbers n : {Numbers{1, 4}, Numbers{std::nullopt, 3}, Numbers{2, 1}, Numbers{1, 1},
                            Numbers{std::nullopt, 2}, Numbers{std::nullopt, 5}}) {
        Track t = make_track("t", "Artist", "Album");
        t.disc_number = n.disc;
        t.track_number = n.number;
        tracks.push_back(t);
    }
    const std::vector<std::size_t> order = {3, 4, 1, 0, 5, 2};
    EXPECT_EQ(album_ordered_indices(tracks), order);
    EXPECT_EQ(album_track_indices(library_of(tracks), 1), order);
}

TEST(Album, GroupsByExactTextAndOrdersCaseBlind) {
    Track t0 = make_track("b", "Art", "Album");
    t0.track_number = 2;
    Track t1 = make_track("a", "Art", "album");
    Track t2 = make_track("a", "Other", "Album", "Art");
    t2.track_number = 1;
    Track t3 = make_track("solo", "Art", "");
    Library lib = library_of({t0, t1, t2, t3});
    EXPECT_EQ(album_track_indices(lib, 0), (std::vector<std::size_t>{2, 0}));
    EXPECT_EQ(album_track_indices(lib, 1), (std::vector<std::size_t>{1}));
    EXPECT_EQ(album_track_indices(lib, 3), (std::vector<std::size_t>{3}));
    EXPECT_TRUE(same_album(lib, 2, "Album", "Art"));
    EXPECT_FALSE(same_album(lib, 2, "Album", "Other"));
}

TEST(Folder, TracksUnderAFolderByWholeComponents) {
    std::vector<Track> tracks(6);
    tracks[0].location = "D:\\Musique\\Rock\\a.mp3";
    tracks[1].location = "D:\\Musique\\Rock\\Concerts\\b.mp3";
    tracks[2].location = "D:\\Musique\\Rock2\\c.mp3";
    tracks[3].location = "D:/Musique//Rock/d.mp3";
    tracks[4].location = std::nullopt;
    tracks[5].location = "d:\\Musique\\ROCK\\e.mp3";  // another letter case: one folder on Windows only
#ifdef _WIN32
    const std::vector<std::size_t> inside = {0, 1, 3, 5};
#else
    const std::vector<std::size_t> inside = {0, 1, 3};
#endif
    EXPECT_EQ(folder_track_indices(tracks, "D:\\Musique\\Rock"), inside);
    EXPECT_EQ(folder_track_indices(tracks, "D:\\Musique\\Rock\\"), inside);
}

}  // namespace
}  // namespace quorvane
