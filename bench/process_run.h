#pragma once
// Whole processes for the benchmarks that compare a program of ours with another tool: one
// run of a program from its spawn to its end, and the median of repeated figures (Linux).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvane::bench {

// Its wall time from the spawn to its end, its CPU time (user + system), what it printed on
// its standard output; ok when it ended with status 0. (Its rusage peak memory is not its
// own: a spawned child's starts from its parent's.)
struct ProcessRun {
    bool ok = false;
    double wall_ms = 0.0;
    double cpu_ms = 0.0;
    std::string out;
};

// Runs the program (looked up in PATH when the name has no slash) with the environment of
// this process.
inline ProcessRun run_process(std::vector<std::string> args) {
    ProcessRun run;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    const bool waited = wait4(pid, &status, 0, &usage) == pid;
    run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec * 1e-3; };
    run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    run.ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Whole-process runs of our program and of the tool it is compared with, run by run, each on
// the real input and on a minimal one of the same kind (the program's start-up).
struct ProcessComparison {
    std::vector<double> ours, other, ours_start, other_start;  // wall time, ms
    std::vector<double> ours_cpu, other_cpu, ours_start_cpu, other_start_cpu;

    void add(const ProcessRun& o, const ProcessRun& t, const ProcessRun& o_start, const ProcessRun& t_start) {
        ours.push_back(o.wall_ms);
        other.push_back(t.wall_ms);
        ours_start.push_back(o_start.wall_ms);
        other_start.push_back(t_start.wall_ms);
        ours_cpu.push_back(o.cpu_ms);
        other_cpu.push_back(t.cpu_ms);
        ours_start_cpu.push_back(o_start.cpu_ms);
        other_start_cpu.push_back(t_start.cpu_ms);
    }

    // Medians: ours_ms, {name}_ms, ours_start_ms, {name}_start_ms; whole_ratio (ours / the
    // tool's), net_ratio (with the start-up of each taken off both) and cpu_net_ratio (the
    // same in CPU time).
    void report(benchmark::State& state, const std::string& name) const {
        if (ours.empty()) return;
        const double o = median(ours), t = median(other), os = median(ours_start), ts = median(other_start);
        state.counters["ours_ms"] = o;
        state.counters[name + "_ms"] = t;
        state.counters["ours_start_ms"] = os;
        state.counters[name + "_start_ms"] = ts;
        state.counters["whole_ratio"] = o / t;
        state.counters["net_ratio"] = (o - os) / (t - ts);
        state.counters["cpu_net_ratio"] =
            (median(ours_cpu) - median(ours_start_cpu)) / (median(other_cpu) - median(other_start_cpu));
    }
};

}  // namespace quorvane::bench
