// The file dialogs on Linux: zenity, started directly with its arguments.
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_dialog.h"

extern char** environ;

namespace quorvane {
namespace {

// Adds one argument per filter: the name MIDI with mid and midi becomes "--file-filter=MIDI |
// *.mid *.midi".
void add_filters(std::vector<std::string>& args, const std::vector<FileFilter>& filters) {
    for (const FileFilter& f : filters) {
        std::string text = "--file-filter=" + f.name + " |";
        for (const std::string& ext : f.extensions) text += " *." + ext;
        args.push_back(std::move(text));
    }
}

// zenity prints the chosen path and a line feed.
std::optional<std::string> chosen_path(std::optional<std::string> output) {
    if (!output) return std::nullopt;
    // Only one line feed is removed, so a path that itself ends in a line feed keeps its own.
    if (!output->empty() && output->back() == '\n') output->pop_back();
    if (output->empty()) return std::nullopt;
    return output;
}

}  // namespace

std::vector<std::string> ZenityFileDialogs::open_arguments(const std::vector<FileFilter>& filters) {
    std::vector<std::string> args{"--file-selection"};
    add_filters(args, filters);
    return args;
}

std::vector<std::string> ZenityFileDialogs::save_arguments(const std::vector<FileFilter>& filters,
                                                           std::string_view proposed_name) {
    std::vector<std::string> args{"--file-selection", "--save"};
    args.push_back("--filename=" + std::string(proposed_name));
    add_filters(args, filters);
    return args;
}

std::vector<std::string> ZenityFileDialogs::folder_arguments(
    std::optional<std::string_view> start_folder) {
    std::vector<std::string> args{"--file-selection", "--directory"};
    // An empty start folder counts as none, which also keeps back() below from being called on an
    // empty string.
    if (start_folder && !start_folder->empty()) {
        std::string folder(*start_folder);
        // zenity opens inside a folder named with a final separator.
        if (folder.back() != '/') folder += '/';
        args.push_back("--filename=" + folder);
    }
    return args;
}

std::optional<std::string> ZenityFileDialogs::open_file(const std::vector<FileFilter>& filters) {
    return run(open_arguments(filters));
}

std::optional<std::string> ZenityFileDialogs::save_file(const std::vector<FileFilter>& filters,
                                                        std::string_view proposed_name) {
    return run(save_arguments(filters, proposed_name));
}

std::optional<std::string> ZenityFileDialogs::choose_folder(
    std::optional<std::string_view> start_folder) {
    return run(folder_arguments(start_folder));
}

std::optional<std::string> ZenityFileDialogs::run(const std::vector<std::string>& args) const {
    // A cancelled dialog exits with a non-zero status, so it arrives here as no output and passes
    // through as nothing.
    return chosen_path(run_for_output(program_, args));
}

std::optional<std::string> run_for_output(const std::string& program,
                                          const std::vector<std::string>& args) {
    int fds[2];
    // O_CLOEXEC closes both pipe ends in the started program; the copy that dup2 makes as its
    // standard output does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The toolkit's warnings are no concern of the program's standard error.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;
    // posix_spawnp takes non-const pointers, hence the casts. They point into program and args,
    // which must stay unchanged until the call returns; the list must end with a null pointer.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The result is an error number, not -1 with errno set; the name is looked up in PATH.
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading: while it stays open, read never
    // reports the end of the output and the loop below would hang.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string output;
    char buf[4096];
    while (true) {
        // The pipe is drained before waiting for the exit. In the other order, a program with more
        // output than the pipe holds would block on writing while we block in waitpid.
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    // A signal can interrupt the wait, so it is retried; the wait also reaps the child, which
    // would otherwise remain a zombie.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // The status is meaningful only after a normal exit, so death by a signal is ruled out first;
    // output already read is dropped in either case.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

std::unique_ptr<FileDialogs> system_file_dialogs() { return std::make_unique<ZenityFileDialogs>(); }

}  // namespace quorvane
#endif
