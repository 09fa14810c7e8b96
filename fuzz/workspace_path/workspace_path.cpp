// Feeds arbitrary tool paths to Workspace::components, in a folder workspace and in the whole
// computer. Every accepted path must give at most the allowed number of components, each non-empty,
// at most 255 bytes, without "/", NUL, "." or "..", and none of them protected.

#include "QuillmereKit/Tools/Workspace.h"

#include "fuzz/FuzzRequire.h"

#include <QDir>
#include <QUrl>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

using namespace qm;
using qm::fuzz::require;

namespace {

struct Roots {
    std::string folder;
    std::shared_ptr<const Workspace> workspace;
    std::shared_ptr<const Workspace> wholeComputer;

    Roots()
    {
        std::string pattern = QDir::tempPath().toStdString() + "/fuzz-workspace-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr);
        folder = pattern;
        auto opened = Workspace::open(QUrl::fromLocalFile(QString::fromStdString(folder)), false);
        auto whole = Workspace::open(QUrl::fromLocalFile("/"), true);
        require(opened.ok() && whole.ok());
        workspace = *opened;
        wholeComputer = *whole;
    }
    ~Roots() { ::rmdir(folder.c_str()); }
};

void check(const Workspace& workspace, std::string_view path, bool allowRoot)
{
    const auto parts = workspace.components(path, allowRoot);
    if (!parts)
        return;
    const std::size_t limit = workspace.wholeComputer() ? Workspace::maxWholeComputerComponents : Workspace::maxComponents;
    require(parts->size() <= limit);
    require(allowRoot || !parts->empty());
    for (const auto& part : *parts) {
        require(!part.empty() && part.size() <= Workspace::maxComponentBytes);
        require(part.find('/') == std::string::npos && part.find('\0') == std::string::npos);
        require(part != "." && part != "..");
    }
    if (!workspace.wholeComputer())
        require(!Workspace::isProtected(*parts));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Roots roots;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    for (const bool allowRoot : {false, true}) {
        check(*roots.workspace, path, allowRoot);
        check(*roots.wholeComputer, path, allowRoot);
    }
    return 0;
}
