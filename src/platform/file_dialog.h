#pragma once
// Native file dialogs: open a file with type filters, save under a proposed name, choose a
// folder. Each call waits on the UI thread until the dialog closes and gives the chosen
// path, or nothing when it was cancelled (or no dialog could be shown).
// On Linux the dialogs are zenity's (started with an argument list, never through a
// shell), on Windows the system's own; `ScriptedFileDialogs` answers in tests.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// A named group of extensions, without the dot ("quorvane-midi").
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const FileFilter&) const = default;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual std::optional<std::string> open_file(const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> save_file(const std::vector<FileFilter>& filters,
                                                 std::string_view proposed_name) = 0;
    // Opens in `start_folder` when one is given.
    virtual std::optional<std::string> choose_folder(std::optional<std::string_view> start_folder) = 0;
};

// The system's dialogs.
std::unique_ptr<FileDialogs> system_file_dialogs();

#ifndef _WIN32
// The zenity dialogs; `program` is the command looked up in PATH.
class ZenityFileDialogs final : public FileDialogs {
public:
    explicit ZenityFileDialogs(std::string program = "zenity") : program_(std::move(program)) {}
    std::optional<std::string> open_file(const std::vector<FileFilter>& filters) override;
    std::optional<std::string> save_file(const std::vector<FileFilter>& filters,
                                         std::string_view proposed_name) override;
    std::optional<std::string> choose_folder(std::optional<std::string_view> start_folder) override;

    // The arguments after the program name.
    static std::vector<std::string> open_arguments(const std::vector<FileFilter>& filters);
    static std::vector<std::string> save_arguments(const std::vector<FileFilter>& filters,
                                                   std::string_view proposed_name);
    static std::vector<std::string> folder_arguments(std::optional<std::string_view> start_folder);

private:
    std::optional<std::string> run(const std::vector<std::string>& args) const;
    std::string program_;
};

// Runs a program with its arguments (no shell), waits for it and gives its standard output
// when it exits with status 0; nothing when it cannot start or ends otherwise.
std::optional<std::string> run_for_output(const std::string& program,
                                          const std::vector<std::string>& args);
#endif

// Answers from a script, in order, and records every call.
class ScriptedFileDialogs final : public FileDialogs {
public:
    enum class Kind { open, save, folder };
    struct Call {
        Kind kind;
        std::vector<FileFilter> filters;
        std::string proposed_name;               // save
        std::optional<std::string> start_folder; // folder
    };

    // The answer of the next call (nothing: cancelled).
    void answer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
    const std::vector<Call>& calls() const { return calls_; }

    std::optional<std::string> open_file(const std::vector<FileFilter>& filters) override;
    std::optional<std::string> save_file(const std::vector<FileFilter>& filters,
                                         std::string_view proposed_name) override;
    std::optional<std::string> choose_folder(std::optional<std::string_view> start_folder) override;

private:
    std::optional<std::string> next();
    std::deque<std::optional<std::string>> answers_;
    std::vector<Call> calls_;
};

}  // namespace quorvane
