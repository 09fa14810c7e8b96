#pragma once

// Store tests run copies of their own program as separate processes:
// "--child <mode> <root> <origin> <account id> <label> [more ...]". They are writers racing each
// other and writers killed at random points, so that what one process leaves on disk is read by
// another, as when two copies of the application share a data folder.

#include "QuillmereKit/Service/LocalAccountContext.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/types.h>

namespace qm::test {

// What a child process was started with.
struct StoreChild {
    std::string mode;
    std::filesystem::path root;
    LocalAccountContext context;
    std::string label;
    std::vector<std::string> more; // the arguments after the label
};

inline QStringList storeChildCommand(const char* mode, const std::filesystem::path& root,
                                     const LocalAccountContext& context, const std::string& label)
{
    return {"--child", mode, QString::fromStdString(root.string()), QString::fromStdString(context.origin()),
            QString::fromStdString(context.accountID().toString()), QString::fromStdString(label)};
}

// The next line a child process writes, without its line break.
inline QString nextLine(QProcess& child)
{
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(60'000))
            return "no answer";
    }
    return QString::fromUtf8(child.readLine()).trimmed();
}

// Starts a copy of this program for each command, waits until each has said "ready", then tells
// them all "go" at once and waits for their ends. Empty when every one ended with status 0,
// otherwise what went wrong.
inline QString runTogether(const std::vector<QStringList>& commands)
{
    std::vector<std::unique_ptr<QProcess>> children;
    for (const QStringList& command : commands) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(QCoreApplication::applicationFilePath(), command);
        if (const QString line = nextLine(*children.back()); line != "ready")
            return "a child said \"" + line + "\" in place of \"ready\"";
    }
    for (const auto& child : children)
        child->write("go\n");
    for (const auto& child : children) {
        if (!child->waitForFinished(120'000))
            return "a child did not end";
        if (child->exitStatus() != QProcess::NormalExit || child->exitCode() != 0)
            return "a child ended with status " + QString::number(child->exitCode());
    }
    return {};
}

// Starts a copy of this program that writes without end, and kills it at a random moment within
// `withinMicroseconds` after it has said "ready". Empty when it was killed, otherwise what went wrong.
inline QString killSomewhereAfterReady(const QStringList& command, int withinMicroseconds)
{
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(), command);
    if (const QString line = nextLine(writer); line != "ready")
        return "the writer said \"" + line + "\" in place of \"ready\"";
    std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(0, withinMicroseconds)));
    ::kill(pid_t(writer.processId()), SIGKILL);
    if (!writer.waitForFinished(60'000))
        return "the killed writer did not end";
    return {};
}

// main() of a store test: a "--child" call runs `childMain`, any other the test cases of `Test`.
template <class Test>
int storeTestMain(int argc, char** argv, int (*childMain)(const StoreChild&))
{
    QCoreApplication app(argc, argv);
    if (argc > 6 && std::string_view(argv[1]) == "--child") {
        return childMain(StoreChild{argv[2], std::filesystem::path(argv[3]),
                                    *LocalAccountContext::make(QUrl(argv[4]), *Uuid::parse(argv[5])), argv[6],
                                    std::vector<std::string>(argv + 7, argv + argc)});
    }
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace qm::test
