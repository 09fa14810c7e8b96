// A reply streamed token by token through the markdown view's block model: the cost of one update must
// not grow with the reply, so 40,000 tokens may cost at most 2.2x what 20,000 do. The adversarial shapes
// stand next to it: one code block that takes the whole reply, and a reply that is one long line.

#include "Quillmere/Conversation/MarkdownBlockModel.h"
#include "QuillmereKit/Markdown/MarkdownParser.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Tokens of about four bytes, the way a model sends them.
void addWords(std::vector<std::string>& tokens, std::mt19937& random, int count)
{
    static const char* const words[] = {" the", " quill", " ink", ",", " and", " paper", " dries", " slowly", ".",
                                        " We", " write", " *letters*", " by", " `candle`", "light", " **now**"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    for (int i = 0; i < count; ++i)
        tokens.push_back(words[pick(random)]);
}

// Sections of a heading, paragraphs, a list, a table of ten rows and a code block of 120 lines, repeated
// until there are `count` tokens.
std::vector<std::string> mixedReply(std::size_t count)
{
    std::vector<std::string> tokens;
    std::mt19937 random(15);
    while (tokens.size() < count) {
        tokens.insert(tokens.end(), {"## ", "Section", "\n\n"});
        addWords(tokens, random, 80);
        tokens.push_back("\n\n");
        for (int item = 0; item < 5; ++item) {
            tokens.push_back("- ");
            addWords(tokens, random, 8);
            tokens.push_back("\n");
        }
        tokens.insert(tokens.end(), {"\n", "| name ", "| value ", "|\n", "| --- ", "| --- ", "|\n"});
        for (int row = 0; row < 10; ++row)
            tokens.insert(tokens.end(), {"| key", std::to_string(row), " | ", "val", "ue ", "|\n"});
        tokens.insert(tokens.end(), {"\n", "```", "cpp", "\n"});
        for (int line = 0; line < 120; ++line)
            tokens.insert(tokens.end(), {"    ", "value", " = ", "compute", "(", std::to_string(line), ");", "\n"});
        tokens.insert(tokens.end(), {"```", "\n\n"});
        addWords(tokens, random, 40);
        tokens.push_back("\n\n");
    }
    tokens.resize(count);
    return tokens;
}

std::vector<std::string> oneCodeBlock(std::size_t count)
{
    std::vector<std::string> tokens{"```", "\n"};
    for (std::size_t line = 0; tokens.size() < count; ++line)
        tokens.insert(tokens.end(), {"    ", "value", " = ", "compute", "(", std::to_string(line), ");", "\n"});
    tokens.resize(count);
    return tokens;
}

std::vector<std::string> oneLongLine(std::size_t count)
{
    std::vector<std::string> tokens;
    std::mt19937 random(15);
    addWords(tokens, random, static_cast<int>(count));
    return tokens;
}

void stream(benchmark::State& state, const std::vector<std::string>& texts)
{
    QStringList tokens;
    std::string whole;
    for (const auto& text : texts) {
        tokens << QString::fromStdString(text);
        whole += text;
    }
    const auto expected = qm::MarkdownParser::parse(whole);
    for (auto _ : state) {
        MarkdownBlockModel model;
        for (const auto& token : tokens)
            model.appendText(token);
        if (model.rowCount() != static_cast<int>(expected.size())) {
            state.SkipWithError("the streamed blocks differ from a full parse");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(whole.size());
}

void BM_MarkdownStreaming(benchmark::State& state)
{
    stream(state, mixedReply(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_MarkdownStreaming)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

void BM_MarkdownStreamingOneCodeBlock(benchmark::State& state)
{
    stream(state, oneCodeBlock(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_MarkdownStreamingOneCodeBlock)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

void BM_MarkdownStreamingOneLine(benchmark::State& state)
{
    stream(state, oneLongLine(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_MarkdownStreamingOneLine)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

} // namespace
