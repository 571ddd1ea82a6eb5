/*
 * Reads environment variables from the running process or from an in-memory map, both behind one
 * interface, and finds the home folder through whichever it is given.
 */
#include "platform/environment.h"

#include <cstdlib>

#ifdef _WIN32
#include "core/paths.h"
#include <filesystem>
#endif

namespace quorvane {

namespace {

class SystemEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
#ifdef _WIN32
        const std::wstring wname = native_path(name).native();
        const wchar_t* value = _wgetenv(wname.c_str());
        if (!value) return std::nullopt;
        return path_text(std::filesystem::path(value));
#else
        // getenv needs a terminated string, which a string_view does not promise, so the name is
        // copied first.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
#endif
    }
};

}  // namespace

const Environment& system_environment() {
    static const SystemEnvironment env;
    return env;
}

std::optional<std::string> FakeEnvironment::get(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> home_folder(const Environment& env) {
    // Presence decides, not content: an empty HOME is returned and USERPROFILE is not consulted.
    if (auto home = env.get("HOME")) return home;
    return env.get("USERPROFILE");
}

}  // namespace quorvane
