// How a chat's local access is chosen and enabled, on a real chat session against the development
// service, a real chat context and real folders: the folder is secured from the project's bookmark
// (the very access it opened), the folder chosen before or the chooser; only the confirmation grants;
// Off stops and revokes at once. Then every failure of choosing and enabling, row by row: the line it
// leaves, the step it returns to and the grant it leaves.

#include "Chat/ChatFixture.h"

#include "Quillmere/LocalAccess/LocalAccessChain.h"

#include "QuillmereKit/Tools/ToolExecutor.h"

#include "common/FileTree.h"

#include <QDir>
#include <QtTest>

#include <functional>
#include <utility>

using namespace qm;
using namespace qm::test;
using qm::ui::ChatSessionAccess;
using qm::ui::LocalAccessChain;

namespace {

using Step = LocalAccessChain::Step;

// A session of the tool model, its context, scratch folders, and a chain whose folder chooser and
// bookmark opener count their uses.
struct Chain {
    Chain() { QVERIFY(QDir(dir.path()).mkpath("project") && QDir(dir.path()).mkpath("other")); }

    Uuid account() const { return *Uuid::parse(*fixture.service.service.account().id); }
    QUrl folder(const QString& name) const { return QUrl::fromLocalFile(dir.filePath(name)); }
    LocalAccessMode mode() const { return access.mode(); }
    std::optional<std::string> error() const { return context.error(); }
    // Replaces the folder `name` on disk by another folder of the same name.
    void replaceFolder(const QString& name)
    {
        QVERIFY(QDir(dir.path()).rename(name, name + "-moved"));
        QVERIFY(QDir(dir.path()).mkdir(name));
    }
    // Grants read-only access to "other" through the chain, as the user would.
    void grantOther()
    {
        chain.choose(LocalAccessMode::readOnlyWorkspace, std::nullopt);
        QCOMPARE(chain.step(), Step::choosingFolder);
        chain.folderChosen(folder("other"));
        QCOMPARE(chain.step(), Step::confirming);
        chain.confirm(account());
        QVERIFY2(!context.error(), context.error().value_or("").c_str());
        QCOMPARE(mode(), LocalAccessMode::readOnlyWorkspace);
        QCOMPARE(session->tools().workspace()->url(), folder("other"));
    }

    ChatFixture fixture{"dev/echo"};
    std::unique_ptr<ChatSession> session = fixture.makeSession();
    ChatContext context;
    ChatSessionAccess access{*session, &fixture.catalog};
    QTemporaryDir dir;
    int chooserShown = 0;
    std::vector<std::shared_ptr<WorkspaceAccess>> bookmarkOpened;
    // Runs once just before the grant's root is opened: the moment after the folder's check.
    std::function<void()> beforeRootOpens;
    LocalAccessChain chain{access, context,
                           {[this] { ++chooserShown; },
                            [this](const WorkspaceBookmark& bookmark) {
                                auto opened = bookmark.open();
                                if (opened)
                                    bookmarkOpened.push_back(*opened);
                                return opened;
                            },
                            [this](const QUrl& url, bool wholeComputer) {
                                if (beforeRootOpens)
                                    std::exchange(beforeRootOpens, {})();
                                return Workspace::open(url, wholeComputer);
                            }}};
};

// Starts a turn whose answer waits until the service is told to let it go.
struct HeldTurn {
    explicit HeldTurn(Chain& chain) : chain(chain)
    {
        qmdev::ChatRound round = textRound({"Held"});
        round.holdBeforeEvent = 0;
        chain.fixture.service.service.queueChatRounds({round});
        task = run(chain.session->send("Hello", plainContext()), done);
    }
    ~HeldTurn()
    {
        // A release that comes before the answer has reached its hold is lost: release until it ended.
        const bool ended = QTest::qWaitFor(
            [&] {
                chain.fixture.service.service.releaseHeldStreams();
                return *done;
            },
            30000);
        if (!ended)
            qWarning("the held turn did not end");
    }
    static QCoro::Task<void> run(QCoro::Task<void> send, std::shared_ptr<bool> done)
    {
        co_await std::move(send);
        *done = true;
    }
    Chain& chain;
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    QCoro::Task<void> task;
};

constexpr const char* reselect = "Select the workspace again. Its bookmark or folder identity changed.";

} // namespace

class TestLocalAccessChain : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The project's folder is the access its bookmark opened and checked, kept as it is (no second open
    // by path), replacing the folder held before; no chooser. Only the confirmation grants.
    void projectFolderIsTheAccessTheBookmarkOpened()
    {
        Chain c;
        QM_VERIFY_OK(c.context.selectWorkspace(c.folder("other")));
        const auto before = c.context.workspace();
        const auto bookmark = WorkspaceBookmark::create(c.folder("project"));
        QM_VERIFY_OK(bookmark);

        c.chain.choose(LocalAccessMode::askEveryTime, *bookmark);
        QCOMPARE(c.chain.step(), Step::confirming);
        QCOMPARE(c.chooserShown, 0);
        QCOMPARE(c.bookmarkOpened.size(), std::size_t(1));
        QCOMPARE(c.context.workspace(), c.bookmarkOpened.front());
        QCOMPARE(before->validate().error().description(), std::string("Workspace access has ended. Select access again."));
        QCOMPARE(c.mode(), LocalAccessMode::off);

        c.chain.confirm(c.account());
        QCOMPARE(c.chain.step(), Step::idle);
        QCOMPARE(c.mode(), LocalAccessMode::askEveryTime);
        QCOMPARE(c.session->tools().workspace()->identity(), bookmark->rootIdentity);
        QVERIFY(!c.error());
    }

    // A folder chosen once is used again without the chooser, even when its confirmation was cancelled;
    // cancelling leaves the grant as it was. A cancelled chooser changes nothing and is no error.
    void chosenFolderIsReused()
    {
        Chain c;
        c.chain.choose(LocalAccessMode::askEveryTime, std::nullopt);
        QCOMPARE(c.chain.step(), Step::choosingFolder);
        c.chain.folderChosen(std::nullopt);
        QCOMPARE(c.chain.step(), Step::idle);
        QVERIFY(!c.context.workspace() && !c.error());

        c.grantOther();
        c.chain.choose(LocalAccessMode::askEveryTime, std::nullopt);
        QCOMPARE(c.chain.step(), Step::confirming);
        QCOMPARE(c.chooserShown, 2);
        c.chain.cancel();
        QCOMPARE(c.chain.step(), Step::idle);
        QCOMPARE(c.mode(), LocalAccessMode::readOnlyWorkspace);
        // An answer nobody asked for is ignored.
        c.chain.folderChosen(c.folder("project"));
        QCOMPARE(c.context.workspace()->url(), c.folder("other"));

        c.chain.choose(LocalAccessMode::askEveryTime, std::nullopt);
        c.chain.confirm(c.account());
        QCOMPARE(c.mode(), LocalAccessMode::askEveryTime);
        QCOMPARE(c.chooserShown, 2);
    }

    // Full access asks for no folder and leaves the chat's folder alone; its root is "/". Off stops the
    // running turn and drops the grant at once, keeping the folder for next time.
    void fullAccessAndOff()
    {
        Chain c;
        c.grantOther();
        const auto folder = c.context.workspace();
        c.chain.choose(LocalAccessMode::fullAccess, std::nullopt);
        QCOMPARE(c.chain.step(), Step::confirming);
        QCOMPARE(c.mode(), LocalAccessMode::readOnlyWorkspace);
        c.chain.confirm(c.account());
        QCOMPARE(c.mode(), LocalAccessMode::fullAccess);
        QVERIFY(c.session->tools().workspace()->wholeComputer());
        QCOMPARE(c.session->tools().workspace()->url(), QUrl::fromLocalFile("/"));
        QCOMPARE(c.context.workspace(), folder);
        QCOMPARE(c.chooserShown, 1);

        HeldTurn turn(c);
        QVERIFY(QTest::qWaitFor([&] { return c.session->isStreaming(); }, 30000));
        c.chain.choose(LocalAccessMode::off, std::nullopt);
        QCOMPARE(c.mode(), LocalAccessMode::off);
        QVERIFY(!c.session->tools().workspace());
        QVERIFY(QTest::qWaitFor([&] { return !c.session->isBusy(); }, 30000));
        QCOMPARE(c.session->conversation().turns.back().replies.front().state, SavedConversation::Reply::State::stopped);
        QCOMPARE(c.context.workspace(), folder);
    }

    // While the session is busy only Off acts; a folder or confirmation asked for meanwhile is dropped
    // by Off.
    void whileBusyOnlyOffActs()
    {
        Chain c;
        c.chain.choose(LocalAccessMode::readOnlyWorkspace, std::nullopt);
        QCOMPARE(c.chain.step(), Step::choosingFolder);
        c.chain.choose(LocalAccessMode::off, std::nullopt);
        QCOMPARE(c.chain.step(), Step::idle);
        c.chain.folderChosen(c.folder("project"));
        QVERIFY(!c.context.workspace());

        HeldTurn turn(c);
        QVERIFY(QTest::qWaitFor([&] { return c.session->isStreaming(); }, 30000));
        QVERIFY(!c.chain.toolModesChoosable());
        for (auto mode : {LocalAccessMode::askEveryTime, LocalAccessMode::readOnlyWorkspace, LocalAccessMode::fullAccess}) {
            c.chain.choose(mode, std::nullopt);
            QCOMPARE(c.chain.step(), Step::idle);
        }
        QCOMPARE(c.chooserShown, 1);
    }

    // Every failure of choosing and enabling: the error line, the step after it and the grant it
    // leaves (the chat holds read-only access to "other" before each row).
    void failures_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("grantAfter"); // LocalAccessMode
        const int kept = int(LocalAccessMode::readOnlyWorkspace);
        const int none = int(LocalAccessMode::off);
        QTest::addRow("stale project bookmark") << "stale bookmark" << reselect << kept;
        QTest::addRow("protected folder chosen") << "protected folder"
                                                 << "This location is protected or access was denied. Choose another location." << kept;
        QTest::addRow("no account") << "no account" << "An authenticated account and server origin are required." << kept;
        QTest::addRow("folder replaced before confirming") << "folder replaced" << reselect << kept;
        QTest::addRow("folder replaced after its check") << "folder replaced after check" << reselect << kept;
        QTest::addRow("home folder as workspace") << "home folder"
                                                  << "This path is outside the permitted workspace or is protected." << kept;
        QTest::addRow("session busy when confirming") << "busy session" << "Local access was denied or revoked." << none;
        QTest::addRow("model without tool calling") << "model without tools"
                                                    << "Start a new text conversation to use a model without tool support." << kept;
    }
    void failures()
    {
        QFETCH(QString, row);
        QFETCH(QString, text);
        QFETCH(int, grantAfter);
        Chain c;
        c.grantOther();
        std::unique_ptr<HeldTurn> turn;

        if (row == "stale bookmark") {
            const auto bookmark = WorkspaceBookmark::create(c.folder("project"));
            QM_VERIFY_OK(bookmark);
            c.replaceFolder("project");
            c.chain.choose(LocalAccessMode::askEveryTime, *bookmark);
            QCOMPARE(c.chooserShown, 1); // no fall back to the chooser
        } else if (row == "protected folder") {
            QVERIFY(QDir(c.dir.path()).mkpath(".ssh")); // a credentials folder wherever it is
            c.context.setProject(std::nullopt); // drops the folder: the chooser shows
            c.chain.choose(LocalAccessMode::askEveryTime, std::nullopt);
            QCOMPARE(c.chain.step(), Step::choosingFolder);
            c.chain.folderChosen(c.folder(".ssh"));
            QVERIFY(!c.context.workspace());
        } else if (row == "home folder") {
            c.context.setProject(std::nullopt);
            c.chain.choose(LocalAccessMode::askEveryTime, std::nullopt);
            c.chain.folderChosen(QUrl::fromLocalFile(QDir::homePath()));
            QCOMPARE(c.chain.step(), Step::confirming);
            c.chain.confirm(c.account());
        } else {
            // The rest fail at the confirmation of a folder (or of full access) the chain secured.
            const bool full = row == "busy session";
            c.chain.choose(full ? LocalAccessMode::fullAccess : LocalAccessMode::askEveryTime, std::nullopt);
            QCOMPARE(c.chain.step(), Step::confirming);
            std::optional<Uuid> account = c.account();
            if (row == "no account")
                account.reset();
            if (row == "folder replaced")
                c.replaceFolder("other");
            if (row == "folder replaced after check")
                c.beforeRootOpens = [&] { c.replaceFolder("other"); };
            if (row == "busy session") {
                turn = std::make_unique<HeldTurn>(c);
                QVERIFY(QTest::qWaitFor([&] { return c.session->isStreaming(); }, 30000));
            }
            if (row == "model without tools") {
                auto catalog = c.fixture.service.service.catalog();
                for (auto& model : catalog["models"])
                    model["capabilities"]["tool_calling"] = false;
                c.fixture.service.service.setCatalog(catalog);
                awaitTask(c.fixture.catalog.refresh());
            }
            c.chain.confirm(account);
        }
        QCOMPARE(QString::fromStdString(c.error().value_or("")), text);
        QCOMPARE(c.chain.step(), Step::idle);
        QCOMPARE(int(c.mode()), grantAfter);
    }
};

QTEST_GUILESS_MAIN(TestLocalAccessChain)
#include "tst_LocalAccessChain.moc"
