#include "core/file_notices.h"

#include <fmt/core.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/paths.h"
#include "core/utf8.h"

namespace quorvane {

namespace {

struct FileState {
    std::string text;       // the problem now, empty when none
    bool told = false;      // `text` was handed out
    std::string shown;      // a text handed out whose problem is over, to take back
};

struct NoticeBoard {
    std::mutex mutex;
    // By path text, in the order the files first had a problem.
    std::map<std::string, FileState, std::less<>> files;
    std::vector<std::string> order;
};

NoticeBoard& board() {
    static NoticeBoard* instance = new NoticeBoard;  // never destroyed: workers may note late
    return *instance;
}

std::string shown_name(std::string_view path) {
    return utf8_lossy(path_file_name(path).value_or(path));
}

}  // namespace

std::string user_file_write_problem_text(std::string_view path, const std::error_code& error) {
    return fmt::format("Fichier {} non enregistré : {}", shown_name(path), file_error_text(error));
}

std::string user_file_read_problem_text(std::string_view path, const std::error_code& error) {
    return fmt::format("Fichier {} ignoré ({}) : il reste tel quel", shown_name(path), file_error_text(error));
}

void note_user_file_problem(std::string_view path, std::string text) {
    NoticeBoard& b = board();
    std::lock_guard lock(b.mutex);
    auto [it, inserted] = b.files.try_emplace(std::string(path));
    if (inserted) b.order.push_back(it->first);
    FileState& state = it->second;
    if (state.text == text) return;
    if (state.told) state.shown = std::move(state.text);
    state.text = std::move(text);
    state.told = false;
}

void note_user_file_written(std::string_view path) {
    NoticeBoard& b = board();
    std::lock_guard lock(b.mutex);
    const auto it = b.files.find(path);
    if (it == b.files.end() || it->second.text.empty()) return;
    FileState& state = it->second;
    if (state.told) state.shown = std::move(state.text);
    state.text.clear();
    state.told = false;
}

std::vector<UserFileNotice> take_user_file_notices(std::string_view folder) {
    std::vector<UserFileNotice> notices;
    NoticeBoard& b = board();
    std::lock_guard lock(b.mutex);
    for (const std::string& path : b.order) {
        const auto parent = path_parent(path);
        if (!parent || !path_components_equal(*parent, folder)) continue;
        FileState& state = b.files.find(path)->second;
        if (!state.shown.empty()) notices.push_back({std::exchange(state.shown, std::string()), true});
        if (!state.text.empty() && !state.told) {
            notices.push_back({state.text, false});
            state.told = true;
        }
    }
    return notices;
}

FileRead read_user_file(std::string_view path) {
    FileRead read = read_file(path);
    if (read.status == FileReadStatus::failed) note_user_file_problem(path, user_file_read_problem_text(path, read.error));
    return read;
}

bool write_user_file(std::string_view path, std::string_view bytes) {
    std::error_code error;
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(native_path(path), ec);
        if (!ec && size > FILE_READ_LIMIT) error = make_error_code(FileProblem::too_large);
    }
    if (!error) {
        create_parent_folders(path);
        if (write_file_replacing(path, bytes, &error)) {
            note_user_file_written(path);
            return true;
        }
    }
    // A file that was never read for what it is (a pipe, a huge file) got its text when it
    // was refused; the same text says why it stays as it is.
    note_user_file_problem(path, error.category() == file_problem_category() ? user_file_read_problem_text(path, error)
                                                                             : user_file_write_problem_text(path, error));
    return false;
}

}  // namespace quorvane
