// The strict JSON reader over one 1 MiB object of about 95,000 members against the same members
// split into 100-member objects: reading an object must stay linear in its member count (an event
// or record of unknown members is hostile input). Goal: the wide object at most 2x the narrow ones.

#include "QuillmereKit/Support/Json.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr std::size_t members = 95'000;

std::string member(std::size_t index)
{
    char text[32];
    std::snprintf(text, sizeof text, "\"m%05zu\":%zu", index, index % 10);
    return text;
}

std::string wideObject()
{
    std::string text = "{";
    for (std::size_t index = 0; index < members; ++index) {
        if (index > 0)
            text += ',';
        text += member(index);
    }
    return text + "}";
}

std::string narrowObjects()
{
    std::string text = "[";
    for (std::size_t index = 0; index < members; ++index) {
        if (index % 100 == 0)
            text += index == 0 ? "{" : "},{";
        else
            text += ',';
        text += member(index);
    }
    return text + "}]";
}

void parse(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        auto value = qm::parseJson(text);
        if (!value)
            state.SkipWithError("the text did not parse");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_JsonWideObject(benchmark::State& state)
{
    static const std::string text = wideObject();
    parse(state, text);
}

void BM_JsonNarrowObjects(benchmark::State& state)
{
    static const std::string text = narrowObjects();
    parse(state, text);
}

} // namespace

BENCHMARK(BM_JsonWideObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonNarrowObjects)->Unit(benchmark::kMillisecond);
