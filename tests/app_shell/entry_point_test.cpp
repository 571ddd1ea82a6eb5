// The program itself: without a display it reports the error and ends with status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The program built beside the test programs (build/<name>/quorvane).
fs::path program_path() {
    // With an error code the call does not throw: a failure gives an empty path.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // The first parent is the folder of this test program, the second the build folder above it:
    // build/n/d/test gives build/n, then build/n/quorvane.
    return self.parent_path().parent_path() / "quorvane";
}

TEST(EntryPoint, WithoutADisplayPrintsTheErrorAndExitsWithStatusOne) {
    const fs::path program = program_path();
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built: " << program;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's error output goes into the pipe, and the child drops the reading end it does not
    // use.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // This is the child's whole environment. Leaving out the display variables keeps it from
    // finding a display even when the tests run on one.
    std::vector<std::string> env_text = {"HOME=/nonexistent", "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    // These pointers refer to the strings in env_text, which must stay unchanged until the spawn.
    // The list ends with a null pointer.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string arg0 = program.string(), arg1 = "/musique/bibliothèque.xml";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own writing end, or the read below would never see the end of the
    // stream.
    close(fds[1]);
    std::string err;
    char buf[512];
    // Reading to the end comes before waiting for the child, which could otherwise block on a full
    // pipe and never exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, std::size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    // Some message must stand between the prefix and the newline.
    EXPECT_GT(err.size(), std::string("Error: \n").size());
}

}  // namespace
