// The mapping text, "midi.tsv" and the state's mapping operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>

#include "core/files.h"
#include "midi/midi_mapping.h"
#include "midi/midi_state.h"
#include "support/file_size_limit.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using K = MidiKind;

MidiMappingEntry entry(MidiAction action, std::uint8_t status, std::uint8_t channel,
                       std::uint8_t number, bool encoder = false) {
    return {action, MidiBinding{status, channel, number, encoder}};
}

TEST(MappingText, FormatsOneLinePerEntryEndedByLf) {
    const MidiMapping mapping = {
        entry(MidiAction::of(K::Jog, 0), 176, 0, 33, true),
        entry(MidiAction::of(K::HotCue, 1, 3), 144, 9, 127),
        entry(MidiAction::of(K::Crossfader), 224, 15, 0),
    };
    EXPECT_EQ(format_midi_mapping(mapping),
              "Jog(0)\t176\t0\t33\t1\nHotCue(1, 3)\t144\t9\t127\t0\nCrossfader\t224\t15\t0\t0\n");
    EXPECT_EQ(format_midi_mapping(MidiMapping{}), "");
    std::string more = "x";
    write_midi_mapping_lines(more, std::span(mapping).subspan(2));
    EXPECT_EQ(more, "xCrossfader\t224\t15\t0\t0\n");
}

TEST(MappingText, ReadsBackEveryActionAndBinding) {
    MidiMapping mapping;
    std::uint8_t n = 0;
    for (const MidiAction& a : MidiAction::all()) {
        mapping.push_back(entry(a, n % 3 == 0 ? 144 : n % 3 == 1 ? 176 : 224, n % 16, n, n % 2));
        ++n;
    }
    mapping.push_back(entry(MidiAction::of(K::Play, 0), 255, 255, 255, true));
    EXPECT_EQ(parse_mapping_text(format_midi_mapping(mapping)), mapping);
    EXPECT_TRUE(parse_mapping_text("").empty());
}

TEST(MappingLine, AcceptsOnlyWellFormedLines) {
    const MidiMappingEntry play = entry(MidiAction::of(K::Play, 0), 144, 0, 36);
    struct Case {
        const char* line;
        std::optional<MidiMappingEntry> expected;
    } cases[] = {
        {"Play(0)\t144\t0\t36\t0", play},
        {"Play(0)\t144\t0\t36\t0\t", std::nullopt},       // six fields
        {"Play(0)\t144\t0\t36", std::nullopt},            // four
        {"", std::nullopt},
        {"Play(0)\t+144\t0\t36\t0", play},
        {"Play(0)\t144\t007\t+036\t0", entry(MidiAction::of(K::Play, 0), 144, 7, 36)},
        {"Play(0)\t-144\t0\t36\t0", std::nullopt},
        {"Play(0)\t256\t0\t36\t0", std::nullopt},
        // Spaces a hand edit leaves around a field are no part of it.
        {"Play(0)\t144\t0\t 36\t0", play},
        {"Play(0)\t144\t0\t36 \t0", play},
        {" Play(0) \t 144 \t0\t36\t 0 ", play},
        {"Jog(0)\t176\t0\t33\t 1", entry(MidiAction::of(K::Jog, 0), 176, 0, 33, true)},
        {"Play(0)\t1 44\t0\t36\t0", std::nullopt},
        {"Play (0)\t144\t0\t36\t0", std::nullopt},
        {"Play(0)\t144\t\t36\t0", std::nullopt},
        {"Play(0)\t144\t+\t36\t0", std::nullopt},
        {"Play(0)\t0x90\t0\t36\t0", std::nullopt},
        {"Jog(0)\t176\t0\t33\ttrue", entry(MidiAction::of(K::Jog, 0), 176, 0, 33, false)},
        {"Jog(0)\t176\t0\t33\t", entry(MidiAction::of(K::Jog, 0), 176, 0, 33, false)},
        {"Jog(0)\t176\t0\t33\t1", entry(MidiAction::of(K::Jog, 0), 176, 0, 33, true)},
        {"Jog(0)\t176\t0\t33\t01", entry(MidiAction::of(K::Jog, 0), 176, 0, 33, false)},
        {"play(0)\t144\t0\t36\t0", std::nullopt},
        {"Play(2)\t144\t0\t36\t0", std::nullopt},
        {" Play(0)\t144\t0\t36\t0", play},
        // Kinds and channels outside MIDI's are kept: they simply never match a message.
        {"Master\t12\t200\t0\t0", entry(MidiAction::of(K::Master), 12, 200, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_mapping_line(c.line), c.expected) << c.line;
}

TEST(MappingText, SkipsBadLinesAndKeepsTheOthersInOrder) {
    const std::string text =
        "Play(0)\t144\t0\t36\t0\r\n"
        "garbage\r\n"
        "\n"
        "Cue(0)\t144\t0\t37\t0\n"
        "Sync(0)\t144\t0\t37\t0\n"  // same key, another action: both kept
        "Cue(0)\t144\t0\t38\t1\r\r\n"  // only the CR right before the LF goes: "1\r" is no "1"
        "Crossfader\t176\t0\t7\t0";  // no LF after the last line
    const MidiMapping mapping = parse_mapping_text(text);
    ASSERT_EQ(mapping.size(), 5u);
    EXPECT_EQ(mapping[0], entry(MidiAction::of(K::Play, 0), 144, 0, 36));
    EXPECT_EQ(mapping[1], entry(MidiAction::of(K::Cue, 0), 144, 0, 37));
    EXPECT_EQ(mapping[2], entry(MidiAction::of(K::Sync, 0), 144, 0, 37));
    EXPECT_EQ(mapping[3], entry(MidiAction::of(K::Cue, 0), 144, 0, 38, false));
    EXPECT_EQ(mapping[4], entry(MidiAction::of(K::Crossfader), 176, 0, 7));

    std::string lf = "Play(0)\t144\t0\t36\t0\nJog(1)\t176\t1\t33\t1\n";
    std::string crlf = "Play(0)\t144\t0\t36\t0\r\nJog(1)\t176\t1\t33\t1\r\n";
    EXPECT_EQ(parse_mapping_text(lf), parse_mapping_text(crlf));
}

// Some editors put a byte-order mark before the first line; a line this version does not
// understand (an action of a later version, a hand edit) is kept as it is, blank lines not.
TEST(MappingText, ReadsAfterAByteOrderMarkAndKeepsWhatItDoesNotUnderstand) {
    const MidiMappingText document = parse_mapping_document(
        "\xEF\xBB\xBFPlay(0)\t144\t0\t36\t0\n"
        "Scratch(0)\t176\t0\t40\t1\n"
        "  \n"
        "Cue(0)\t144\t0\t37\t0\r\n"
        "Cue(0)\t144\t0\t300\t0\n"
        "\xEF\xBB\xBF" "Cue(1)\t144\t0\t38\t0");
    EXPECT_EQ(document.entries, (MidiMapping{entry(MidiAction::of(K::Play, 0), 144, 0, 36),
                                             entry(MidiAction::of(K::Cue, 0), 144, 0, 37)}));
    EXPECT_EQ(document.kept_lines, (std::vector<std::string>{"Scratch(0)\t176\t0\t40\t1", "Cue(0)\t144\t0\t300\t0",
                                                             "\xEF\xBB\xBF" "Cue(1)\t144\t0\t38\t0"}));
    EXPECT_EQ(format_midi_mapping(document.entries, document.kept_lines),
              "Play(0)\t144\t0\t36\t0\nCue(0)\t144\t0\t37\t0\n"
              "Scratch(0)\t176\t0\t40\t1\nCue(0)\t144\t0\t300\t0\n\xEF\xBB\xBF" "Cue(1)\t144\t0\t38\t0\n");
}

TEST(MidiBindingTest, MatchesWithoutTheEncoderFlagButCompareWithIt) {
    const MidiBinding knob{176, 2, 10, true};
    EXPECT_TRUE(knob.matches(176, 2, 10));
    EXPECT_FALSE(knob.matches(176, 3, 10));
    EXPECT_FALSE(knob.matches(144, 2, 10));
    EXPECT_NE(knob, (MidiBinding{176, 2, 10, false}));
    EXPECT_LT((MidiBinding{176, 2, 10, false}), knob);
}

class MappingFileTest : public TempFolderTest {
protected:
    static std::string read(const std::string& p) { return read_file(p).bytes; }
};

TEST_F(MappingFileTest, SavesIntoANewFolderAndReadsBack) {
    const std::string file = path("Quorvane/sous/midi.tsv");
    MidiState state = MidiState::with_mapping_file(file);
    EXPECT_TRUE(state.mapping.empty());
    EXPECT_FALSE(fs::exists(file));
    state.mapping.push_back(entry(MidiAction::of(K::Jog, 0), 176, 0, 33, true));
    state.mapping.push_back(entry(MidiAction::of(K::Play, 1), 144, 1, 36));
    state.save_mapping();
    EXPECT_EQ(read(file), "Jog(0)\t176\t0\t33\t1\nPlay(1)\t144\t1\t36\t0\n");
    EXPECT_FALSE(fs::exists(path("Quorvane/sous/midi.tmp")));
    EXPECT_EQ(MidiState::with_mapping_file(file).mapping, state.mapping);

    // An empty mapping is a file of zero bytes, which reads as an empty mapping.
    state.mapping.clear();
    state.save_mapping();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_TRUE(MidiState::with_mapping_file(file).mapping.empty());
}

TEST_F(MappingFileTest, WithoutAFileNothingIsReadOrWritten) {
    MidiState state = MidiState::with_mapping_file(std::nullopt);
    state.mapping.push_back(entry(MidiAction::of(K::Cue, 0), 144, 0, 1));
    state.save_mapping();
    EXPECT_EQ(state.replace_mapping("Play(0)\t144\t0\t36\t0\n"), 1u);
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(MappingFileTest, ABadByteCostsOnlyItsLine) {
    const std::string file = path("midi.tsv");
    write(file, "Play(0)\t144\t0\t36\t0\nCue(0)\t144\t0\t3\xff\t0\nSync(0)\t144\t0\t38\t0\n");
    MidiState state = MidiState::with_mapping_file(file);
    ASSERT_EQ(state.mapping.size(), 2u);
    EXPECT_EQ(state.mapping[0].action, MidiAction::of(K::Play, 0));
    EXPECT_EQ(state.mapping[1].action, MidiAction::of(K::Sync, 0));
}

// One MIDI learn rewrites "midi.tsv": the lines of a later version stay, byte for byte; a
// replaced mapping (a file or a configuration opened) takes its own.
TEST_F(MappingFileTest, ALearnKeepsTheLinesItDoesNotUnderstand) {
    const std::string file = path("midi.tsv");
    write(file, "\xEF\xBB\xBF Play(0) \t144\t0\t36\t0\nScratch(0)\t176\t0\t40\t1\nCue(0)\t144\t0\t3\xff\t0\n");
    MidiState state = MidiState::with_mapping_file(file);
    ASSERT_EQ(state.mapping.size(), 1u);
    state.learn_target = MidiAction::of(K::Cue, 1);
    ASSERT_TRUE(state.learn(MidiMessage{144, 0, 50, 127}));
    EXPECT_EQ(read(file),
              "Play(0)\t144\t0\t36\t0\nCue(1)\t144\t0\t50\t0\nScratch(0)\t176\t0\t40\t1\nCue(0)\t144\t0\t3\xff\t0\n");
    state.replace_mapping("Sync(0)\t144\t0\t1\t0\nLater(0)\t1\n");
    EXPECT_EQ(read(file), "Sync(0)\t144\t0\t1\t0\nLater(0)\t1\n");
}

TEST_F(MappingFileTest, AnUnreadableFileGivesAnEmptyMapping) {
    // A folder where the file should be cannot be read as a file.
    fs::create_directories(path("midi.tsv"));
    EXPECT_TRUE(MidiState::with_mapping_file(path("midi.tsv")).mapping.empty());
    EXPECT_TRUE(MidiState::with_mapping_file(path("absent.tsv")).mapping.empty());
}

// A mapping file that exists but cannot be read was never loaded: learning, forgetting or
// replacing the mapping leaves it as it is, whatever it holds.
TEST_F(MappingFileTest, AFileThatCannotBeReadIsNeverReplaced) {
    const std::string two = "Play(0)\t144\t0\t36\t0\nSync(0)\t144\t0\t37\t0\n";
    struct Row {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Row rows[] = {
        {"a folder", [](const std::string& f) { fs::create_directories(fs::path(f) / "x"); }},
        {"a link to itself", [](const std::string& f) { fs::create_symlink(fs::path(f).filename(), f); }},
        {"no read permission", [&](const std::string& f) {
             write(f, two);
             fs::permissions(f, fs::perms::none);
         }},
    };
#ifdef _WIN32
    // Windows makes no link without rights it does not give by default, and a file without
    // read permission stays readable to its owner: only the folder is there.
    const std::size_t kinds = 1;
#else
    const bool root = ::geteuid() == 0;  // root reads a file without permission anyway
    const std::size_t kinds = root ? 2 : 3;
#endif
    for (std::size_t k = 0; k < kinds; ++k) {
        const Row& r = rows[k];
        SCOPED_TRACE(r.name);
        const std::string file = path(std::string("m-") + r.name + ".tsv");
        r.make(file);
        const auto before = fs::symlink_status(file).type();
        MidiState state = MidiState::with_mapping_file(file);
        EXPECT_TRUE(state.mapping.empty());
        state.learn_target = MidiAction::of(K::Cue, 1);
        EXPECT_TRUE(state.learn(MidiMessage{MIDI_NOTE, 0, 40, 127}));
        state.forget(MidiAction::of(K::Cue, 1));
        EXPECT_EQ(state.replace_mapping("Cue(0)\t144\t0\t1\t0\n"), 1u);
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        if (before == fs::file_type::regular) {
            fs::permissions(file, fs::perms::owner_all);
            EXPECT_EQ(read(file), two);
        }
    }
    // Only this test's files are there: no temporary file was left.
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(fs::path(path("m-a folder.tsv")).parent_path())) {
        (void)e;
        ++count;
    }
    EXPECT_EQ(count, kinds);
}

TEST_F(MappingFileTest, AFailedSaveLeavesTheOldFileAndTheState) {
    QUORVANE_SKIP_WITHOUT_FULL_DISK();
    const std::string file = path("midi.tsv");
    write(file, "Play(0)\t144\t0\t36\t0\n");
    MidiState state = MidiState::with_mapping_file(file);
    state.mapping.push_back(entry(MidiAction::of(K::Cue, 0), 144, 0, 37));
    {
        testing::FileSizeLimit full(8);  // the disk fills up
        state.save_mapping();
    }
    EXPECT_EQ(state.mapping.size(), 2u);
    EXPECT_EQ(read(file), "Play(0)\t144\t0\t36\t0\n");
}

TEST_F(MappingFileTest, BindingOfTakesTheFirstEntryOfTheAction) {
    MidiState state = MidiState::with_mapping_file(std::nullopt);
    state.mapping = {
        entry(MidiAction::of(K::Play, 0), 144, 0, 36),
        entry(MidiAction::of(K::Play, 1), 144, 1, 36),
        entry(MidiAction::of(K::Play, 0), 144, 0, 40),
    };
    EXPECT_EQ(state.binding_of(MidiAction::of(K::Play, 0)), (MidiBinding{144, 0, 36, false}));
    EXPECT_EQ(state.binding_of(MidiAction::of(K::Play, 1)), (MidiBinding{144, 1, 36, false}));
    EXPECT_FALSE(state.binding_of(MidiAction::of(K::Cue, 0)));
}

TEST_F(MappingFileTest, ReplacingForgetsTheLightsSentAndSaves) {
    const std::string file = path("midi.tsv");
    MidiState state = MidiState::with_mapping_file(file);
    state.mapping.push_back(entry(MidiAction::of(K::Play, 0), 144, 0, 36));
    state.lights_sent[MidiBinding{144, 0, 36, false}] = true;
    state.lights_sent[MidiBinding{144, 0, 37, false}] = false;
    const std::string text = "Cue(1)\t144\t1\t1\t0\nbad\nKeyLock(1)\t144\t1\t2\t0\n";
    EXPECT_EQ(state.replace_mapping(text), 2u);
    EXPECT_TRUE(state.lights_sent.empty());
    EXPECT_EQ(state.mapping[0].action, MidiAction::of(K::Cue, 1));
    // A line it does not understand goes with the mapping it belongs to.
    EXPECT_EQ(read(file), "Cue(1)\t144\t1\t1\t0\nKeyLock(1)\t144\t1\t2\t0\nbad\n");
    // An empty text clears the mapping.
    EXPECT_EQ(state.replace_mapping(""), 0u);
    EXPECT_TRUE(state.mapping.empty());
    EXPECT_EQ(read(file), "");
}

}  // namespace
}  // namespace quorvane
