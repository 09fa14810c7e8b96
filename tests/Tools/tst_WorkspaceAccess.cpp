/*
 * Checks the life of an access to a workspace folder against real folders in a temporary
 * directory: opening it by URL, validating it after the disk has changed, closing it, and getting
 * it back through a bookmark. A folder is recognised by its device and inode as well as by its
 * path, so some tests swap, move or remove it between two calls and look at the error kind that
 * follows. Descriptor counts taken around the calls show what an access holds and when it lets go.
 */
#include "QuillmereKit/Support/WorkspaceError.h"
#include "QuillmereKit/Tools/WorkspaceAccess.h"

#include "common/FileTree.h"

#include <QtTest>

#include <thread>

using namespace qm;
using namespace qm::test;

namespace {

// The WorkspaceError kind of a failed result, or -1 when it succeeded or failed otherwise.
template <class T>
int failure(const Result<T>& result)
{
    // The kind can be read only from a WorkspaceError, so the type is tested before as<>() is
    // dereferenced.
    if (result.ok() || !result.error().template is<WorkspaceError>())
        return -1;
    return result.error().template as<WorkspaceError>()->kind;
}

QUrl folderUrl(const QTemporaryDir& base, const QString& name) { return QUrl::fromLocalFile(base.filePath(name)); }

} // namespace

class TestWorkspaceAccess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensAndValidatesAFolder()
    {
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkdir("project"));
        const int before = openDescriptorCount();
        auto access = WorkspaceAccess::open(folderUrl(base, "project"));
        QVERIFY(access.ok());
        QCOMPARE((*access)->url(), folderUrl(base, "project")); // no "/private" rewrite on Linux
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(base.filePath("project")).constData(), &status), 0);
        QCOMPARE((*access)->rootIdentity(), WorkspaceRootIdentity::of(status));
        QVERIFY((*access)->validate().ok());
        // An open access keeps one descriptor, and validate() leaves none behind.
        QCOMPARE(openDescriptorCount(), before + 1);

        (*access)->close();
        (*access)->close();
        // The second close() has nothing left to release: the count is back at its start, not one
        // below.
        QCOMPARE(openDescriptorCount(), before);
        QCOMPARE(failure((*access)->validate()), int(WorkspaceError::closed));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("path"); // below the temporary folder, or absolute
        QTest::addColumn<int>("error");
        QTest::addRow("the root folder") << "/" << int(WorkspaceError::invalidPath);
        QTest::addRow("protected folder") << "home/.ssh" << int(WorkspaceError::denied);
        QTest::addRow("below a protected folder") << "home/.config/tool" << int(WorkspaceError::denied);
        QTest::addRow("a link as the last component") << "link-to-project" << int(WorkspaceError::denied);
        QTest::addRow("a link among the components") << "link-to-home/project" << int(WorkspaceError::denied);
        QTest::addRow("a file") << "home/file.txt" << int(WorkspaceError::denied);
        QTest::addRow("missing") << "home/missing" << int(WorkspaceError::denied);
        // The spelling is refused, not the place: with the ".." resolved this is home/project,
        // which exists.
        QTest::addRow("traversal") << "home/../home/project" << int(WorkspaceError::invalidPath);
    }
    void refusals()
    {
        QFETCH(QString, path);
        QFETCH(int, error);
        QTemporaryDir base;
        QDir dir(base.path());
        QVERIFY(dir.mkpath("home/project") && dir.mkpath("home/.ssh") && dir.mkpath("home/.config/tool"));
        QFile file(base.filePath("home/file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(base.filePath("home/project"), base.filePath("link-to-project")));
        QVERIFY(QFile::link(base.filePath("home"), base.filePath("link-to-home")));

        const int before = openDescriptorCount();
        QUrl url = path.startsWith('/') ? QUrl::fromLocalFile(path) : QUrl::fromLocalFile(base.path() + "/" + path);
        if (path.contains(".."))
            url = QUrl("file://" + base.path() + "/" + path); // QUrl::fromLocalFile would resolve ".."
        const auto access = WorkspaceAccess::open(url);
        QCOMPARE(failure(access), error);
        QCOMPARE(openDescriptorCount(), before);
        // create() refuses the same URLs as open(), so no row yields a bookmark that could be
        // stored.
        QVERIFY(!WorkspaceBookmark::create(url).ok());
    }

    void aReplacedFolderNeedsReselection()
    {
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkdir("project"));
        const QUrl url = folderUrl(base, "project");
        auto access = WorkspaceAccess::open(url);
        QVERIFY(access.ok());
        const auto bookmark = WorkspaceBookmark::create(url);
        QVERIFY(bookmark.ok());
        // The data is the plain path in file-system bytes; the identity stored beside it is what
        // tells a replacement from the original.
        QCOMPARE(bookmark->data, QFile::encodeName(base.filePath("project")).toStdString());

        // Moved away and replaced by another folder of the same name: another inode.
        QVERIFY(QDir(base.path()).rename("project", "project-old"));
        // The old folder still exists under its other name while this one is made, so its inode
        // cannot be handed to the new one.
        QVERIFY(QDir(base.path()).mkdir("project"));
        QCOMPARE(failure((*access)->validate()), int(WorkspaceError::reselectionRequired));
        QCOMPARE(failure(bookmark->open()), int(WorkspaceError::reselectionRequired));

        // Moved back: the same folder again.
        QVERIFY(QDir(base.filePath("project")).removeRecursively());
        QVERIFY(QDir(base.path()).rename("project-old", "project"));
        // The earlier failure did not close the access or mark it for good; validate() looks at
        // the disk afresh.
        QVERIFY((*access)->validate().ok());
        const auto reopened = bookmark->open();
        QVERIFY(reopened.ok());
        QCOMPARE((*reopened)->rootIdentity(), (*access)->rootIdentity());
        (*reopened)->close();
    }

    void aRemovedFolderIsDeniedAndStaysHeld()
    {
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkdir("project"));
        auto access = WorkspaceAccess::open(folderUrl(base, "project"));
        QVERIFY(access.ok());
        const int held = openDescriptorCount();
        QVERIFY(QDir(base.path()).rmdir("project"));
        // With nothing at the path validate() answers denied; it keeps reselectionRequired for a
        // path that leads to a different folder.
        QCOMPARE(failure((*access)->validate()), int(WorkspaceError::denied));
        // A failed validate() does not release the descriptor; that is left to close().
        QCOMPARE(openDescriptorCount(), held);
        (*access)->close();
        QCOMPARE(openDescriptorCount(), held - 1);
    }

    void bookmarkDataThatIsNoPathNeedsReselection_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("relative") << QByteArray("home/project");
        // The length is given because the array would otherwise end at the NUL and become the
        // plain path "/tmp".
        QTest::addRow("NUL") << QByteArray("/tmp\0/x", 7);
        QTest::addRow("not UTF-8") << QByteArray("/tmp/\xff");
    }
    void bookmarkDataThatIsNoPathNeedsReselection()
    {
        QFETCH(QByteArray, data);
        const WorkspaceBookmark bookmark{data.toStdString(), {1, 2}};
        QCOMPARE(failure(bookmark.open()), int(WorkspaceError::reselectionRequired));
    }

    void bookmarkJson()
    {
        // This inode is the largest unsigned 64-bit number; passing through a signed integer or a
        // double on the way would change it.
        const WorkspaceBookmark bookmark{"/home/a/project", {64'769, 18'446'744'073'709'551'615ull}};
        const auto text = encodeJson(bookmark.toJson());
        QVERIFY(text.ok());
        QCOMPARE(*text, std::string(R"({"data":"L2hvbWUvYS9wcm9qZWN0","rootIdentity":{"device":64769,"inode":18446744073709551615}})"));
        QCOMPARE(*WorkspaceBookmark::fromJson(*parseJson(*text)), bookmark);
        // Unknown members are ignored at both levels, here "x" and "y"; the four lines below lack
        // a needed member or give a device that is not whole.
        QVERIFY(WorkspaceBookmark::fromJson(*parseJson(R"({"data":"Lw==","rootIdentity":{"device":1,"inode":2,"x":1},"y":2})")).ok());
        QVERIFY(!WorkspaceBookmark::fromJson(*parseJson(R"({"data":"Lw=="})")).ok());
        QVERIFY(!WorkspaceBookmark::fromJson(*parseJson(R"({"rootIdentity":{"device":1,"inode":2}})")).ok());
        QVERIFY(!WorkspaceBookmark::fromJson(*parseJson(R"({"data":"Lw==","rootIdentity":{"device":1}})")).ok());
        QVERIFY(!WorkspaceBookmark::fromJson(*parseJson(R"({"data":"Lw==","rootIdentity":{"device":1.5,"inode":2}})")).ok());
    }

    void validateAndCloseOnTwoThreads()
    {
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkdir("project"));
        const int before = openDescriptorCount();
        for (int round = 0; round < 50; ++round) {
            auto access = WorkspaceAccess::open(folderUrl(base, "project"));
            QVERIFY(access.ok());
            std::shared_ptr<WorkspaceAccess> shared = *access;
            std::thread closer([shared] { shared->close(); });
            for (int i = 0; i < 20; ++i) {
                const auto checked = shared->validate();
                // Either answer is right, depending on who comes first; what may not appear is a
                // third one, such as an error from a descriptor closed midway.
                QVERIFY(checked.ok() || failure(checked) == int(WorkspaceError::closed));
            }
            closer.join();
            QCOMPARE(failure(shared->validate()), int(WorkspaceError::closed));
        }
        // After 50 rounds, even a descriptor lost in just one of them would show here.
        QCOMPARE(openDescriptorCount(), before);
    }
};

QTEST_APPLESS_MAIN(TestWorkspaceAccess)
#include "tst_WorkspaceAccess.moc"
