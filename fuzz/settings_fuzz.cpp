// The settings file: every reader over any bytes, then a write and the same value read back.
#include "app/settings.h"
#include "fuzz_support.h"

#include "core/files.h"
#include "core/utf8.h"

#include <algorithm>
#include <string_view>
#include <vector>

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FakeEnvironment env{{"XDG_CONFIG_HOME", fuzz::scratch_folder()}};
    const std::string path = *settings_path(env);
    create_parent_folders(path);
    fuzz::write_scratch_file("Quorvane/reglages.txt", fuzz::as_text(data, size));
    (void)read_settings_text(env);
    (void)read_audio_routing(env);
    (void)read_fade_seconds(env);
    (void)read_library_source(env);
    (void)recordings_folder(env);
    GraphicEqGains gains{};
    bool on = true;
    read_graphic_eq_setting(0, on, gains, env);
    for (float g : gains) fuzz::require(g >= -12.0f && g <= 12.0f);

    write_setting("fondu", "2.5", env);
    // Whatever the bytes (stray ones included), the new value is taken, and every line that
    // holds no other "fondu" value comes back as it was.
    fuzz::require(read_setting("fondu", env) == std::optional<std::string>("2.5"));
    const std::string after = read_file(path).bytes;
    const auto lines_of = [](std::string_view text) {
        std::vector<std::string_view> lines;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    };
    const std::vector<std::string_view> now = lines_of(after);
    for (std::string_view line : lines_of(fuzz::as_text(data, size))) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.starts_with("fondu=")) continue;
        const bool kept = std::find_if(now.begin(), now.end(), [&](std::string_view l) {
                              return l == line || (l.size() == line.size() + 1 && l.starts_with(line) && l.back() == '\r');
                          }) != now.end();
        fuzz::require(kept);
    }
    return 0;
}
