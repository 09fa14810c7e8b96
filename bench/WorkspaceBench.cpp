// The file tools on trees built for the purpose: a search that examines its full 1,000 entries over
// ordinary text, next to the adversarial shape (every file a 64 KiB near-miss of a 1 KiB query); a
// listing of 1,000 entries; reading a 1 MiB file page by page; and an edit with its two fsyncs.

#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/ToolOperation.h"

#include <QDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qm::OperationCancellation;
using qm::ToolOperation;
using qm::Workspace;

void writeFile(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        std::abort();
    ::close(fd);
}

// A temporary tree, removed when the program ends.
class Tree {
public:
    explicit Tree(const std::function<void(const std::string&)>& build)
    {
        std::string pattern = QDir::tempPath().toStdString() + "/quillmere-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_root = pattern;
        build(m_root);
        auto workspace = Workspace::open(QUrl::fromLocalFile(QString::fromStdString(m_root)), false);
        if (!workspace)
            std::abort();
        m_workspace = *workspace;
    }
    ~Tree()
    {
        m_workspace.reset();
        ::nftw(m_root.c_str(), [](const char* entry, const struct stat*, int, FTW*) { return ::remove(entry), 0; }, 16,
               FTW_DEPTH | FTW_PHYS);
    }
    const Workspace& workspace() const { return *m_workspace; }
    const std::string& root() const { return m_root; }

private:
    std::string m_root;
    std::shared_ptr<const Workspace> m_workspace;
};

// 20 folders of 60 files each: a search reaches its 1,000-entry limit inside them.
void buildSearchTree(const std::string& root, const std::string& content)
{
    char name[64];
    for (int folder = 0; folder < 20; ++folder) {
        std::snprintf(name, sizeof name, "/d%02d", folder);
        ::mkdir((root + name).c_str(), 0755);
        for (int file = 0; file < 60; ++file) {
            std::snprintf(name, sizeof name, "/d%02d/f%02d.txt", folder, file);
            writeFile(root + name, content);
        }
    }
}

std::string prose(std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += "The quarterly numbers came in slightly above plan; northern accounts grew fastest.\n";
    text.resize(bytes);
    return text;
}

// One run of `operation` on the tree; a failure stops the benchmark with its message.
void execute(benchmark::State& state, const Tree& tree, const ToolOperation& operation)
{
    const OperationCancellation cancellation;
    auto result = tree.workspace().execute(operation, cancellation);
    if (!result)
        state.SkipWithError(result.error().description().c_str());
    benchmark::DoNotOptimize(result);
}

void runSearch(benchmark::State& state, const Tree& tree, const std::string& query)
{
    const ToolOperation operation{ToolOperation::Search{"", query, 0, 1'000}};
    for (auto _ : state)
        execute(state, tree, operation);
}

void BM_WorkspaceSearch(benchmark::State& state)
{
    static const Tree tree([](const std::string& root) { buildSearchTree(root, prose(65'536)); });
    runSearch(state, tree, "needle that is nowhere");
}
BENCHMARK(BM_WorkspaceSearch)->Unit(benchmark::kMillisecond);

void BM_WorkspaceSearchAdversarial(benchmark::State& state)
{
    static const Tree tree([](const std::string& root) { buildSearchTree(root, std::string(65'536, 'a')); });
    runSearch(state, tree, std::string(1'023, 'a') + "b");
}
BENCHMARK(BM_WorkspaceSearchAdversarial)->Unit(benchmark::kMillisecond);

void BM_WorkspaceListing(benchmark::State& state)
{
    static const Tree tree([](const std::string& root) {
        char name[64];
        for (int file = 0; file < 1'000; ++file) {
            std::snprintf(name, sizeof name, "/entry-%04d.txt", file);
            writeFile(root + name, "x");
        }
    });
    const ToolOperation operation{ToolOperation::ListDirectory{"", 0, 1'000}};
    for (auto _ : state)
        execute(state, tree, operation);
}
BENCHMARK(BM_WorkspaceListing)->Unit(benchmark::kMillisecond);

// One 16 KiB page of a 1 MiB file: the whole file is read and hashed for every page.
void BM_WorkspaceReadPage(benchmark::State& state)
{
    static const Tree tree([](const std::string& root) { writeFile(root + "/large.txt", prose(1'048'576)); });
    const ToolOperation operation{ToolOperation::ReadFile{"large.txt", 500'000, 16'384}};
    for (auto _ : state)
        execute(state, tree, operation);
}
BENCHMARK(BM_WorkspaceReadPage)->Unit(benchmark::kMillisecond);

// Replacing a 64 KiB file: read and hash twice, write, fsync the file and the folder.
void BM_WorkspaceEdit(benchmark::State& state)
{
    static const Tree tree([](const std::string& root) { writeFile(root + "/doc.txt", prose(65'536)); });
    // The file alternates between two versions; the tree, and so the turn, outlive one run.
    static const std::string versions[2] = {prose(65'536), prose(65'000)};
    static int turn = 0;
    for (auto _ : state) {
        const std::string& current = versions[turn % 2];
        const std::string& next = versions[(turn + 1) % 2];
        execute(state, tree, ToolOperation{ToolOperation::EditFile{"doc.txt", Workspace::hash(current), next, false}});
        ++turn;
    }
}
BENCHMARK(BM_WorkspaceEdit)->Unit(benchmark::kMillisecond);

} // namespace
