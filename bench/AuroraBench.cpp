// The aurora redraws its whole 1000 x 840 letter field up to 20 times a second. One frame (placing the
// lit letters, drawing them, the glow and the mask) should cost at most 4x only compositing a cached
// image of the same size through the same mask, so the backdrop stays far under one core. The
// adversarial shape: the densest frame the field reaches, the most lit letters to place and draw.
#include "Quillmere/Design/AuroraField.h"
#include "Quillmere/Design/Palette.h"

#include "BenchApplication.h"

#include <benchmark/benchmark.h>

using namespace qm::ui;

namespace {

using qm::bench::ensureApplication;

const QSizeF canvas(1000, 840);

// Frames of the animation in `theme`, 50 ms apart; the renderer, for its counters.
void animate(benchmark::State& state, AuroraRenderer& renderer, AppTheme::Value theme,
             ColorScheme::Value scheme)
{
    const Palette palette = Palette::make(theme, scheme);
    QImage frame;
    double time = 12;
    for (auto _ : state) {
        renderer.render(frame, canvas, canvas, 1, time, palette.aurora, palette.auroraIsDark);
        benchmark::DoNotOptimize(frame.constBits());
        time += 0.05;
    }
}

void BM_AuroraFrame(benchmark::State& state)
{
    ensureApplication();
    AuroraRenderer renderer;
    animate(state, renderer, AppTheme::Dark, ColorScheme::Dark);
    state.counters["litCells"] = renderer.litCells();
}
BENCHMARK(BM_AuroraFrame)->Unit(benchmark::kMillisecond);

// The light themes draw no glow under the letters.
void BM_AuroraFrameLight(benchmark::State& state)
{
    ensureApplication();
    AuroraRenderer renderer;
    animate(state, renderer, AppTheme::Light, ColorScheme::Light);
}
BENCHMARK(BM_AuroraFrameLight)->Unit(benchmark::kMillisecond);

void BM_AuroraFloor(benchmark::State& state)
{
    ensureApplication();
    const Palette palette = Palette::make(AppTheme::Dark, ColorScheme::Dark);
    AuroraRenderer renderer;
    QImage cached;
    renderer.render(cached, canvas, canvas, 1, 12, palette.aurora, palette.auroraIsDark);
    QImage target;
    for (auto _ : state) {
        renderer.compositeOnly(target, cached, canvas, canvas, 1);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_AuroraFloor)->Unit(benchmark::kMillisecond);

// The field's brightness is fixed by its design, so the worst frame is the densest one over a minute.
void BM_AuroraFrameDensest(benchmark::State& state)
{
    ensureApplication();
    const Palette palette = Palette::make(AppTheme::Dark, ColorScheme::Dark);
    AuroraRenderer renderer;
    QImage frame;
    double densest = 12;
    int most = -1;
    for (double t = 12; t < 72; t += 0.5) {
        renderer.render(frame, canvas, canvas, 1, t, palette.aurora, true);
        if (renderer.litCells() > most) {
            most = renderer.litCells();
            densest = t;
        }
    }
    for (auto _ : state) {
        renderer.render(frame, canvas, canvas, 1, densest, palette.aurora, true);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["litCells"] = most;
}
BENCHMARK(BM_AuroraFrameDensest)->Unit(benchmark::kMillisecond);

} // namespace
