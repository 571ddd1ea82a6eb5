// The interface's fonts: the atlas built at start-up (every text Latin), and the atlas
// built again when a library's texts ask for characters beyond it: a few hundred Greek and
// Cyrillic ones from the built-in face, and 500 or 3000 distinct CJK ones from the
// system's font (the lookup of the system's fonts included). Reports the atlas's height
// (its width is 4096 once characters are added) and the glyphs of its default font.
#include "smoke.h"
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "core/utf8.h"
#include "platform/gui.h"

namespace {

using namespace quorvane;

// One text holding `count` distinct characters from `first` on.
std::string run_of(char32_t first, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) append_utf8(text, first + static_cast<char32_t>(i));
    return text;
}

void report(benchmark::State& state) {
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    state.counters["atlas_height"] = atlas->TexHeight;
    state.counters["default_font_glyphs"] = atlas->Fonts[0]->Glyphs.Size;
}

void BM_StartUpAtlas(benchmark::State& state) {
    ImGui::CreateContext();
    GuiFonts fonts;
    for (auto _ : state) fonts.load();
    report(state);
    ImGui::DestroyContext();
}

void added_atlas(benchmark::State& state, const std::string& texts) {
    ImGui::CreateContext();
    for (auto _ : state) {
        state.PauseTiming();
        GuiFonts fonts;
        fonts.load();
        state.ResumeTiming();
        fonts.want(texts);
        fonts.update();
    }
    report(state);
    ImGui::DestroyContext();
}

void BM_AtlasWithGreekAndCyrillic(benchmark::State& state) {
    added_atlas(state, run_of(0x0391, 56) + run_of(0x0410, 64));
}
void BM_AtlasWithCjk(benchmark::State& state) {
    added_atlas(state, run_of(0x4E00, static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_StartUpAtlas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasWithGreekAndCyrillic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasWithCjk)->Arg(500)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(quorvane::bench::iterations(3));

}  // namespace
