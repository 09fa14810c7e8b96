// A web search answer may be as large as the service client accepts (2 MiB), and its Markdown is
// rendered on the main thread. Titles and addresses made only of characters that need escaping
// (brackets, backslashes, parentheses) must cost about what ordinary results of the same size do.

#include "QuillmereKit/Tools/WebToolText.h"
#include "QuillmereKit/Wire/WebSearchResponse.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace qm;

namespace {

constexpr std::size_t answerBytes = 2 * 1024 * 1024;

WebSearchResponse answerOf(const WebSearchResponse::Result& unit)
{
    WebSearchResponse response;
    std::size_t size = 0;
    while (size < answerBytes) {
        response.results.push_back(unit);
        size += unit.title.size() + unit.url.size() + unit.snippet.size();
    }
    return response;
}

void runOn(benchmark::State& state, const WebSearchResponse& response)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(WebToolText::bounded(response.markdown()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(answerBytes));
}

void BM_WebSearchMarkdown(benchmark::State& state)
{
    runOn(state, answerOf({"A page about Linux desktop engineering", "https://example.org/articles/linux-desktop?id=42",
                           "Some words of the page, as the search service quotes them in its snippet.", "2024-05-01"}));
}
BENCHMARK(BM_WebSearchMarkdown)->Unit(benchmark::kMillisecond);

void BM_WebSearchMarkdownAllEscaped(benchmark::State& state)
{
    runOn(state, answerOf({std::string(40, '['), std::string(48, '('), std::string(72, '\\'), std::nullopt}));
}
BENCHMARK(BM_WebSearchMarkdownAllEscaped)->Unit(benchmark::kMillisecond);

} // namespace
