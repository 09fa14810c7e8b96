#include "QuillmereKit/Support/WorkspaceError.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include "common/FileTree.h"

#include <QtTest>

#include <sys/inotify.h>

using namespace qm;
using namespace qm::test;

namespace {

// "ok", a HarnessError case name, "workspace:<kind>", "cancelled" or "other".
template <class T>
QString outcomeOf(const Result<T>& result)
{
    if (result.ok())
        return "ok";
    if (const auto* harness = result.error().template as<HarnessError>()) {
        switch (harness->code) {
        case HarnessError::Code::unsafePath: return "unsafePath";
        case HarnessError::Code::staleWorkspace: return "staleWorkspace";
        case HarnessError::Code::staleFile: return "staleFile";
        case HarnessError::Code::limit: return "limit";
        default: return "harness";
        }
    }
    if (const auto* workspace = result.error().template as<WorkspaceError>())
        return "workspace:" + QString::number(workspace->kind);
    if (result.error().template is<CancellationError>())
        return "cancelled";
    return "other";
}

QString joined(const std::vector<std::string>& parts)
{
    QStringList list;
    for (const auto& part : parts)
        list << QString::fromStdString(part);
    return list.join('|');
}

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<ContinuousClock::time_point> now = std::make_shared<ContinuousClock::time_point>();
    ContinuousClockSource source() const
    {
        return [now = now] { return *now; };
    }
};

struct CountingAttachment : OperationCancellation::Attachment {
    int cancels = 0;
    void cancel() override { ++cancels; }
};

} // namespace

class TestWorkspace : public QObject {
    Q_OBJECT

    QTemporaryDir m_base;
    QByteArray path(const char* relative) const { return QFile::encodeName(m_base.filePath(relative)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_base.isValid());
        for (const char* folder : {"work", "work/src", "Library", "Library/inner", ".git", "above", "above/inner"})
            makeFolder(path(folder));
        writeFile(path("work/file.txt"), "x");
        QVERIFY(::symlink(path("work").constData(), path("link-to-work").constData()) == 0);
        QVERIFY(::symlink(path("above").constData(), path("link-to-above").constData()) == 0);
    }

    void roots_data()
    {
        QTest::addColumn<QString>("root"); // below the temporary folder; "~" is the home folder
        QTest::addColumn<bool>("wholeComputer");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("a folder") << "work" << false << "ok";
        QTest::addRow("the whole computer") << "/" << true << "ok";
        QTest::addRow("the root as a folder") << "/" << false << "unsafePath";
        QTest::addRow("the home folder") << "~" << false << "unsafePath";
        QTest::addRow("a folder named .git") << ".git" << false << "unsafePath";
        QTest::addRow("a folder inside Library") << "Library/inner" << false << "unsafePath";
        QTest::addRow("a folder that is a link") << "link-to-work" << false << "unsafePath";
        QTest::addRow("a folder reached through a link") << "link-to-above/inner" << false
                                                         << "workspace:" + QString::number(WorkspaceError::denied);
        QTest::addRow("a file") << "work/file.txt" << false << "unsafePath";
        QTest::addRow("missing") << "work/missing" << false << "unsafePath";
        QTest::addRow("a folder as the whole computer") << "work" << true << "unsafePath";
    }
    void roots()
    {
        QFETCH(QString, root);
        QFETCH(bool, wholeComputer);
        QFETCH(QString, outcome);
        const QString absolute = root == "~" ? QDir::homePath() : root == "/" ? root : m_base.filePath(root);
        const int before = openDescriptorCount();
        {
            const auto workspace = Workspace::open(QUrl::fromLocalFile(absolute), wholeComputer);
            QCOMPARE(outcomeOf(workspace), outcome);
            if (workspace.ok()) {
                QCOMPARE((*workspace)->wholeComputer(), wholeComputer);
                QCOMPARE((*workspace)->url(), QUrl::fromLocalFile(absolute));
                struct stat status {};
                QCOMPARE(::stat(QFile::encodeName(absolute).constData(), &status), 0);
                QCOMPARE((*workspace)->identity(), WorkspaceRootIdentity::of(status));
                QVERIFY((*workspace)->validate().ok());
            }
        }
        QCOMPARE(openDescriptorCount(), before);
    }

    void aReplacedRootIsStaleAndAMovedOneDenied()
    {
        makeFolder(path("moving"));
        const auto workspace = Workspace::open(QUrl::fromLocalFile(m_base.filePath("moving")), false);
        QVERIFY(workspace.ok());
        QVERIFY(::rename(path("moving").constData(), path("moved").constData()) == 0);
        QCOMPARE(outcomeOf((*workspace)->validate()), "workspace:" + QString::number(WorkspaceError::denied));
        makeFolder(path("moving"));
        QCOMPARE(outcomeOf((*workspace)->validate()), QString("staleWorkspace"));
        QCOMPARE(outcomeOf((*workspace)->directory({})), QString("staleWorkspace"));
        QVERIFY(::rmdir(path("moving").constData()) == 0);
        QVERIFY(::rename(path("moved").constData(), path("moving").constData()) == 0);
        QVERIFY((*workspace)->validate().ok());
    }

    void components_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("allowRoot");
        QTest::addColumn<bool>("wholeComputer");
        QTest::addColumn<QString>("components"); // "|"-joined; "!" refused

        QTest::addRow("two components") << QByteArray("a/b") << false << false << "a|b";
        QTest::addRow("empty path as the root") << QByteArray() << true << false << "";
        QTest::addRow("dot as the root") << QByteArray(".") << true << false << "";
        QTest::addRow("empty path without the root") << QByteArray() << false << false << "!";
        QTest::addRow("dot without the root") << QByteArray(".") << false << false << "!";
        QTest::addRow("trailing slash") << QByteArray("a/b/") << false << false << "!";
        QTest::addRow("double slash") << QByteArray("a//b") << false << false << "!";
        QTest::addRow("dot component") << QByteArray("a/./b") << false << false << "!";
        QTest::addRow("parent component") << QByteArray("a/../b") << false << false << "!";
        QTest::addRow("leading parent") << QByteArray("../b") << false << false << "!";
        QTest::addRow("absolute in a folder") << QByteArray("/etc/hosts") << false << false << "!";
        QTest::addRow("absolute in the whole computer") << QByteArray("/etc/hosts") << false << true << "etc|hosts";
        QTest::addRow("slash as the whole computer's root") << QByteArray("/") << true << true << "";
        QTest::addRow("two leading slashes") << QByteArray("//etc") << false << true << "!";
        QTest::addRow("NUL") << QByteArray("a\0b", 3) << false << false << "!";
        QTest::addRow("not UTF-8") << QByteArray("a/\xff.txt") << false << false << "!";
        QTest::addRow("overlong UTF-8 slash") << QByteArray("a\xc0\xaf" "b") << false << false << "!";

        QByteArray sixteen = "c";
        for (int i = 1; i < 16; ++i)
            sixteen += "/c";
        QTest::addRow("16 components") << sixteen << false << false << QString("c|").repeated(15) + "c";
        QTest::addRow("17 components") << sixteen + "/c" << false << false << "!";
        QByteArray many = "c";
        for (int i = 1; i < 128; ++i)
            many += "/c";
        QTest::addRow("128 components, whole computer") << many << false << true << QString("c|").repeated(127) + "c";
        QTest::addRow("129 components, whole computer") << many + "/c" << false << true << "!";
        QTest::addRow("255-byte component") << QByteArray(255, 'n') << false << false << QString(255, 'n');
        QTest::addRow("256-byte component") << QByteArray(256, 'n') << false << false << "!";
        QByteArray long4096;
        for (int i = 0; i < 20; ++i)
            long4096 += QByteArray(200, 'p') + "/";
        long4096 += QByteArray(76, 'p');
        QVERIFY(long4096.size() == 4096);
        QTest::addRow("4,096-byte path") << long4096 << false << true << QString(QString(200, 'p') + "|").repeated(20) + QString(76, 'p');
        QTest::addRow("4,097-byte path") << long4096 + "p" << false << true << "!";

        QTest::addRow("Library in the whole computer") << QByteArray("Users/a/Library/Preferences/x.plist") << false << true
                                                       << "Users|a|Library|Preferences|x.plist";
        QTest::addRow("Library in a folder") << QByteArray("docs/Library/readme.txt") << false << false << "!";
        QTest::addRow("ssh in the whole computer") << QByteArray("Users/a/.ssh/config") << false << true << "!";
        QTest::addRow("key file in the whole computer") << QByteArray("Users/a/Documents/server.key") << false << true << "!";
        QTest::addRow("env variant") << QByteArray(".env.local") << false << false << "!";
        QTest::addRow("envrc is allowed") << QByteArray(".envrc") << false << false << ".envrc";
        QTest::addRow("ed25519 key") << QByteArray("keys/id_ed25519") << false << false << "!";
        QTest::addRow("pem in upper case") << QByteArray("x.PEM") << false << false << "!";
        QTest::addRow("git folder in any case") << QByteArray(".GIT/config") << false << false << "!";
        QTest::addRow("browser login data") << QByteArray("profile/Login Data") << false << false << "!";
        QTest::addRow("secrets.toml") << QByteArray("secrets.toml") << false << false << "!";
        QTest::addRow("kelvin sign lower-cases to k") << QByteArray("tls.\xe2\x84\xaa" "ey") << false << false << "!";
        QTest::addRow("scratch prefix") << QByteArray(".qm-scratch-0B9D2C1A-1111-4222-8333-944455566677") << false << false << "!";
    }
    void components()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, allowRoot);
        QFETCH(bool, wholeComputer);
        QFETCH(QString, components);
        const auto workspace = Workspace::open(QUrl::fromLocalFile(wholeComputer ? "/" : m_base.filePath("work")), wholeComputer);
        QVERIFY(workspace.ok());
        const auto parts = (*workspace)->components(std::string_view(path.constData(), std::size_t(path.size())), allowRoot);
        if (components == "!") {
            QCOMPARE(outcomeOf(parts), QString("unsafePath"));
            return;
        }
        QVERIFY(parts.ok());
        QCOMPARE(joined(*parts), components);
    }

    void regularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("exactly 1 MiB") << "1MiB" << "ok";
        QTest::addRow("1 MiB and one byte") << "1MiB+1" << "unsafePath";
        QTest::addRow("two hard links") << "hardlink" << "unsafePath";
        QTest::addRow("a symbolic link to a file") << "symlink" << "unsafePath";
        QTest::addRow("a folder") << "folder" << "unsafePath";
        QTest::addRow("a FIFO") << "fifo" << "unsafePath";
    }
    void regularFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        const QByteArray name = QFile::encodeName(dir.filePath("entry"));
        if (kind == "1MiB")
            writeFile(name, QByteArray(1'048'576, 'a'));
        else if (kind == "1MiB+1")
            writeFile(name, QByteArray(1'048'577, 'a'));
        else if (kind == "hardlink") {
            writeFile(name, "a");
            QVERIFY(::link(name.constData(), QFile::encodeName(dir.filePath("other")).constData()) == 0);
        } else if (kind == "symlink") {
            writeFile(QFile::encodeName(dir.filePath("target")), "a");
            QVERIFY(::symlink("target", name.constData()) == 0);
        } else if (kind == "folder")
            makeFolder(name);
        else if (kind == "fifo")
            QVERIFY(::mkfifo(name.constData(), 0600) == 0);

        // The entry is judged before it is opened: watch for any open of it.
        const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watcher >= 0);
        QVERIFY(::inotify_add_watch(watcher, name.constData(), IN_OPEN | IN_DONT_FOLLOW) >= 0);

        const auto workspace = Workspace::open(QUrl::fromLocalFile(dir.path()), false);
        QVERIFY(workspace.ok());
        auto folder = (*workspace)->directory({});
        QVERIFY(folder.ok());
        const auto file = (*workspace)->regular(folder->get(), "entry");
        QCOMPARE(outcomeOf(file), outcome);
        if (file.ok())
            QCOMPARE(file->status.st_size, off_t(1'048'576));

        alignas(inotify_event) char buffer[4096];
        const bool opened = ::read(watcher, buffer, sizeof buffer) > 0;
        QCOMPARE(opened, outcome == "ok");
        ::close(watcher);
    }

    void cancellationChecks()
    {
        ManualClock clock;
        OperationCancellation cancellation(clock.source());
        QCOMPARE(cancellation.deadline(), ContinuousClock::time_point() + std::chrono::seconds(5));
        QVERIFY(cancellation.check().ok());
        *clock.now += std::chrono::milliseconds(4'999);
        QVERIFY(cancellation.check().ok());
        *clock.now += std::chrono::milliseconds(1);
        QCOMPARE(outcomeOf(cancellation.check()), QString("limit"));
        cancellation.cancel();
        QCOMPARE(outcomeOf(cancellation.check()), QString("cancelled")); // cancelled wins over expired
        QVERIFY(cancellation.isCancelled());
    }

    void attachedWorkIsCancelled()
    {
        OperationCancellation cancellation;
        auto first = std::make_shared<CountingAttachment>();
        cancellation.attach(first);
        QCOMPARE(first->cancels, 0);
        cancellation.cancel();
        QCOMPARE(first->cancels, 1);
        auto late = std::make_shared<CountingAttachment>();
        cancellation.attach(late);
        QCOMPARE(late->cancels, 1); // attached after the cancel: cancelled at once
        QCOMPARE(first->cancels, 1);
    }
};

QTEST_APPLESS_MAIN(TestWorkspace)
#include "tst_Workspace.moc"
