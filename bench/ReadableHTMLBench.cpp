// A fetched page may be 5 MiB; its readable text is computed on the fetch's worker before the bound
// applies. The adversarial shapes (openings without an end, tags without a closing bracket, unclosed
// comments, references without an end) must cost about what an ordinary page of the same size does.

#include "QuillmereKit/Tools/ReadableHTML.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace qm;

namespace {

constexpr std::size_t pageBytes = 5 * 1024 * 1024;

std::string repeated(const std::string& unit)
{
    std::string text;
    text.reserve(pageBytes + unit.size());
    while (text.size() < pageBytes)
        text += unit;
    return text;
}

void runOn(benchmark::State& state, const std::string& html)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadableHTML::text(html));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(html.size()));
}

void BM_ReadableTextPage(benchmark::State& state)
{
    runOn(state, repeated("<div class=\"post\"><h2>Title &amp; more</h2><p>Some <b>bold</b> text, a "
                          "<a href=\"/x\">link</a> and&nbsp;a reference &#8212; here.</p><script>var a = 1;</script>"
                          "<!-- note --><ul><li>one</li><li>two</li></ul></div>\n"));
}
BENCHMARK(BM_ReadableTextPage)->Unit(benchmark::kMillisecond);

void BM_ReadableTextOpeningsWithoutEnd(benchmark::State& state)
{
    runOn(state, repeated("<script "));
}
BENCHMARK(BM_ReadableTextOpeningsWithoutEnd)->Unit(benchmark::kMillisecond);

void BM_ReadableTextTagsWithoutBracket(benchmark::State& state)
{
    runOn(state, repeated("<a <b "));
}
BENCHMARK(BM_ReadableTextTagsWithoutBracket)->Unit(benchmark::kMillisecond);

void BM_ReadableTextClosingTagsOfAnotherName(benchmark::State& state)
{
    runOn(state, "<script>" + repeated("</scriptx </script  x"));
}
BENCHMARK(BM_ReadableTextClosingTagsOfAnotherName)->Unit(benchmark::kMillisecond);

void BM_ReadableTextUnclosedComments(benchmark::State& state)
{
    runOn(state, repeated("<!-- -- "));
}
BENCHMARK(BM_ReadableTextUnclosedComments)->Unit(benchmark::kMillisecond);

void BM_ReadableTextReferencesWithoutEnd(benchmark::State& state)
{
    runOn(state, repeated("&#123456789&amp"));
}
BENCHMARK(BM_ReadableTextReferencesWithoutEnd)->Unit(benchmark::kMillisecond);

} // namespace
