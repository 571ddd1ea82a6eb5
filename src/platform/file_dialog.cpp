/*
 * Plays back queued dialog answers: each dialog method first records its arguments as a call, then
 * takes the oldest queued answer, so calls and answers pair up by order whatever the kind of
 * dialog.
 */
#include "platform/file_dialog.h"

namespace quorvane {

std::optional<std::string> ScriptedFileDialogs::next() {
    // A script that has run out reads the same as a cancelled dialog.
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

std::optional<std::string> ScriptedFileDialogs::open_file(const std::vector<FileFilter>& filters) {
    calls_.push_back({Kind::open, filters, {}, {}});
    return next();
}

std::optional<std::string> ScriptedFileDialogs::save_file(const std::vector<FileFilter>& filters,
                                                          std::string_view proposed_name) {
    calls_.push_back({Kind::save, filters, std::string(proposed_name), {}});
    return next();
}

std::optional<std::string> ScriptedFileDialogs::choose_folder(
    std::optional<std::string_view> start_folder) {
    Call call{Kind::folder, {}, {}, {}};
    if (start_folder) call.start_folder = std::string(*start_folder);
    calls_.push_back(std::move(call));
    return next();
}

}  // namespace quorvane
