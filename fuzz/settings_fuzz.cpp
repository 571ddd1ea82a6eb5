// The settings file: every reader over any bytes, then a write and the same value read back.
#include "app/settings.h"
#include "fuzz_support.h"

#include "core/files.h"
#include "core/utf8.h"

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

    const bool readable = is_valid_utf8(fuzz::as_text(data, size));
    write_setting("fondu", "2.5", env);
    // A readable file takes the new value; an unreadable one is kept as it was.
    if (readable) fuzz::require(read_setting("fondu", env) == std::optional<std::string>("2.5"));
    else fuzz::require(read_file(path).bytes == fuzz::as_text(data, size));
    return 0;
}
