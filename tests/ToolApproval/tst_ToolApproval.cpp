// test-needs: secret-service
// test-needs: desktop
// The tool approval window over the real chat screen, answering real tool calls that the development
// service streams into a chat with a temporary workspace in "Ask every time": Escape, "Allow once",
// Return, expiry on the chat's clock, Ctrl+. and closing the window, in a main window and in a window
// of the quick chat's width; a fetch of a host that reads as another; then hostile arguments, whose
// shown text must read back as exactly what the executor runs. Any QML warning fails.

#include "App/AppFixture.h"

#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/ToolApproval/ToolApprovalModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Tools/ToolExecutor.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/ToolText.h"
#include "QuillmereKit/Wire/WebToolSettings.h"

#include "common/FileTree.h"
#include "common/ManualClock.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QFile>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;
using qm::ui::ToolApprovalModel;

namespace {

// The smallest scene that holds the chat screen; ApprovalChat supplies the model when it loads
// this.
const QByteArray chatScene = R"qml(
import Quillmere.App

ChatSection {
    anchors.fill: parent
}
)qml";

// Makes a round that says a line and then calls one tool. The arguments stay raw text and are not
// parsed here, so a test can send malformed or odd JSON exactly as written.
qmdev::ChatRound toolRound(const std::string& name, const std::string& arguments)
{
    // The counter is shared by all tests in the process and never reset, so ids run on as call_1,
    // call_2 and so forth, across chats too.
    static int calls = 0; // every call of a chat has its own id
    qmdev::ChatRound round;
    round.text = {"Let me look."};
    round.toolCalls = {{"call_" + std::to_string(++calls), name, arguments}};
    return round;
}

// Makes a round without a tool call; send queues it as the answer that follows the tool's result.
qmdev::ChatRound textRound(const std::string& text)
{
    qmdev::ChatRound round;
    round.text = {text};
    return round;
}

// A signed-in app with its chat scene, a temporary workspace and a clock moved by hand, holding
// one turn at a time. A test shows the scene, calls send, answers in the sheet and calls
// waitForTurn before the next send, because send replaces the stored turn.
struct ApprovalChat {
    explicit ApprovalChat(QSize size)
    {
        // The clock has to be in place before build, so that the chat is made with it; approvals
        // then expire when a test advances it.
        fixture.chatTimer = clock;
        fixture.build();
        // Setup failures abort with qFatal, because a QVERIFY here would merely return from the
        // constructor and leave the test running on a half-built chat.
        if (!fixture.signIn())
            qFatal("sign-in failed");
        fixture.model->chat().selectModel("dev/echo");
        grantAccess();
        scene = std::make_unique<QuickScene>(chatScene, AppTheme::Light, size,
                                             QVariantMap{{QStringLiteral("model"), QVariant::fromValue(fixture.model.get())}});
        // The approval window is a separate window and not part of the main scene's items, so the
        // presentation item is asked for both its model and its window.
        auto* presentation = findItem(scene->root(), QStringLiteral("toolApproval"));
        model = presentation->property("model").value<ToolApprovalModel*>();
        sheet = presentation->property("sheet").value<QQuickWindow*>();
    }
    ~ApprovalChat()
    {
        if (turn && !turnEnded)
            fixture.model->chat().stop();
        (void)QTest::qWaitFor([&] { return turnEnded; }, 30000);
    }

    // Opens the temporary folder as the workspace of the current chat in the mode that asks for
    // each call. The constructor calls it for the first chat; a test that replaces the chat has to
    // call it again.
    void grantAccess()
    {
        auto workspace = Workspace::open(QUrl::fromLocalFile(folder.path()), false);
        if (!workspace)
            qFatal("workspace: %s", workspace.error().description().c_str());
        const auto account = *Uuid::parse(*fixture.service.account().id);
        const auto granted = fixture.model->chat().selectAccess(LocalAccessMode::askEveryTime, *workspace, account, true, false);
        if (!granted)
            qFatal("access: %s", granted.error().description().c_str());
    }

    // Looks the chat up on each call, so after a new chat it returns the new one. A reference kept
    // from before the change would still mean the old chat.
    ChatSession& chat() { return fixture.model->chat(); }

    // Sends a message whose first round makes the tool call, the second (unless the turn is to be
    // stopped) answers in text.
    void send(const std::string& name, const std::string& arguments, bool answered = true)
    {
        // The rounds are queued before the message is sent, so the service has its replies ready
        // when the request comes in.
        if (answered)
            fixture.service.queueChatRounds({toolRound(name, arguments), textRound("Done.")});
        else
            fixture.service.queueChatRounds({toolRound(name, arguments)});
        turnEnded = false;
        turn = std::make_unique<QCoro::Task<void>>(
            follow(fixture.model->context().send("Go", fixture.model->chat(), fixture.model->projects()), endedCount));
        // The count is kept by value, so turns that ended earlier do not satisfy this one: with 2
        // turns ended before, the check turns true at 3.
        const int before = endedCount;
        ended = [this, before] { return endedCount > before; };
    }
    // Runs the event loop until the turn started by the latest send has ended, for at most 30
    // seconds. The outcome is kept in turnEnded, from which the destructor sees whether a turn
    // still has to be stopped.
    bool waitForTurn()
    {
        const bool done = QTest::qWaitFor([&] { return ended(); }, 30000);
        turnEnded = done;
        return done;
    }

    // The tool message the last chat request carried back to the model.
    std::string lastToolMessage() const
    {
        const auto requests = fixture.service.requests();
        // Goes from the newest request back and stops at the first chat request, as other requests
        // may have followed it.
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->path != "/api/chat")
                continue;
            // Parsing without exceptions gives a discarded value on bad JSON, which is no object
            // and so leads to the empty result.
            const auto body = nlohmann::json::parse(it->body, nullptr, false);
            if (!body.is_object() || !body.contains("messages"))
                return {};
            const auto& messages = body["messages"];
            // An empty result means that no tool message was last in the request. A test that
            // looks for missing words should therefore first check for words that must be there,
            // or an empty text would pass.
            if (messages.empty() || messages.back().value("role", "") != "tool")
                return {};
            return messages.back().value("content", "");
        }
        return {};
    }

    // Why no approval came, for messages.
    QByteArray state()
    {
        // The two error texts go in through one arg call, so a place marker inside the first is
        // not filled with the second.
        return QStringLiteral("canSend %1 busy %2 error '%3' context '%4' requests %5")
            .arg(chat().canSend())
            .arg(chat().isBusy())
            .arg(chat().errorMessageText(), fixture.model->context().errorText())
            .arg(fixture.service.requests().size())
            .toUtf8();
    }

    // Searches the approval window alone, so an item of the main scene is not found here.
    QQuickItem* sheetItem(const char* name) const { return findItem(sheet->contentItem(), QString::fromLatin1(name)); }
    QPoint centre(QQuickItem* item) const { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }
    // Sends a real press and release to the middle of the item without asking whether it is
    // enabled, so tests can also click a button that should not react.
    void click(const char* name) { QTest::mouseClick(sheet, Qt::LeftButton, {}, centre(sheetItem(name))); }

    // Shared with the fixture, so advancing it here moves the chat's time.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    AppFixture fixture;
    QTemporaryDir folder;
    // Declared after the fixture and so destroyed before it, while the model the scene shows still
    // exists.
    std::unique_ptr<QuickScene> scene;
    // Borrowed from the scene's presentation item, as is the sheet below; neither is owned here,
    // and both are of use only while the scene lives.
    ToolApprovalModel* model = nullptr;
    QQuickWindow* sheet = nullptr;
    std::unique_ptr<QCoro::Task<void>> turn;
    int endedCount = 0;
    // Starts as true, so a chat that never sent anything has no turn to wait for when it is
    // destroyed.
    bool turnEnded = true;
    std::function<bool()> ended = [] { return true; };
};

} // namespace

// Each test, and each row of a table, builds its own ApprovalChat, so clock, workspace folder and
// pending approvals do not carry over.
class TestToolApproval : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        // Set once on the shared instance, so it holds for all tests of the run.
        ui::SystemAppearance::instance().setReduceMotion(true);
    }

    // Qt Test calls this before each test and each row, which renews the check for warnings every
    // time.
    void init() { failOnAnyWarning(); }

    // The row name also becomes part of the picture names, with hyphens for spaces, as in
    // main-window.
    void answersARealToolCall_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addRow("main window") << QSize(1280, 774);
        QTest::addRow("quick chat width") << QSize(470, 600);
    }
    // Six turns run one after another in the same chat, each asking to read the same file and each
    // answered in another way. Every turn is waited for before the next send, and since the chat
    // lives on, each approval also shows that the one before left nothing behind.
    void answersARealToolCall()
    {
        QFETCH(QSize, size);
        ApprovalChat c(size);
        QVERIFY(c.scene->show());
        test::writeFile(QFile::encodeName(c.folder.filePath(QStringLiteral("a.txt"))), "The file's own words.\n");
        const std::string readA = "{\"path\":\"a.txt\"}";

        // Escape denies, and the model is told so.
        c.send("read_file", readA);
        // The approval arrives through the event loop once the streamed call has been read, so its
        // window has to be waited for.
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        QVERIFY(c.model->pending());
        QCOMPARE(c.model->title(), QStringLiteral("Allow read_file?"));
        QCOMPARE(c.model->target(), QStringLiteral("a.txt"));
        QTRY_VERIFY(QGuiApplication::focusWindow() == c.sheet);
        // The focus starts on the button that denies, so a key pressed in haste cannot land on the
        // one that allows.
        QCOMPARE(c.sheet->activeFocusItem(), c.sheetItem("denyButton"));
        c.scene->grab(QStringLiteral("tool-approval-chat"), QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        c.scene->grab(c.sheet, QStringLiteral("tool-approval-over-chat"), QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        // Return, at once or once armed, allows nothing.
        QTest::keyClick(c.sheet, Qt::Key_Return);
        QTest::keyClick(c.sheet, Qt::Key_Enter);
        // Checked right after the first keys, while the button is not yet armed.
        QVERIFY(!c.sheetItem("allowOnceButton")->isEnabled());
        // Arming comes with real time: nothing advances the manual clock here, unlike for the
        // expiry below.
        QTRY_VERIFY(c.model->allowArmed());
        QTest::keyClick(c.sheet, Qt::Key_Return);
        // Gives a wrongly accepted key time to take effect; without the pause the next check could
        // pass before anything had happened.
        QTest::qWait(50);
        // The approval must still be open: Return has neither allowed nor denied it.
        QVERIFY(c.chat().tools().pendingApproval().has_value());
        QTest::keyClick(c.sheet, Qt::Key_Escape);
        QTRY_VERIFY(!c.sheet->isVisible());
        QVERIFY(c.waitForTurn());
        QVERIFY2(c.lastToolMessage().find("\"denied\"") != std::string::npos, c.lastToolMessage().c_str());
        // The check before this one has shown that there is a tool message, so the missing words
        // really mean that the file's text was withheld.
        QVERIFY(c.lastToolMessage().find("own words") == std::string::npos);

        // A click before the button is armed does nothing; once armed, it sends the file marked untrusted.
        c.send("read_file", readA);
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        // A new approval starts unarmed, even though the previous one in this chat had been armed.
        QVERIFY(!c.model->allowArmed());
        c.click("allowOnceButton");
        QTest::qWait(50);
        QVERIFY(c.chat().tools().pendingApproval().has_value());
        QTRY_VERIFY(c.model->allowArmed());
        c.click("allowOnceButton");
        QTRY_VERIFY(!c.sheet->isVisible());
        QVERIFY(c.waitForTurn());
        const auto allowed = c.lastToolMessage();
        QVERIFY2(allowed.find("The file's own words.") != std::string::npos, allowed.c_str());
        // The file's text goes to the model together with this flag, so both are looked for in the
        // same message.
        QVERIFY2(allowed.find("\"untrusted\":true") != std::string::npos, allowed.c_str());

        // Ctrl+. stops the turn and answers the approval.
        c.send("read_file", readA, false);
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        // The shortcut is tried with the approval window in front, where a person would press it.
        QTRY_VERIFY(QGuiApplication::focusWindow() == c.sheet);
        QTest::keyClick(c.sheet, Qt::Key_Period, Qt::ControlModifier);
        QTRY_VERIFY(!c.sheet->isVisible());
        // Checked without waiting: once the window is hidden, the approval has to be gone already.
        QVERIFY(!c.chat().tools().pendingApproval());
        QVERIFY(c.waitForTurn());
        // The last reply must be recorded as stopped, which tells this end apart from a denial,
        // after which the turn goes on.
        QCOMPARE(c.chat().conversation().turns.back().replies.back().state, SavedConversation::Reply::State::stopped);

        // Expiry on the chat's clock: a click on "Allow once" after the two minutes is a denial.
        c.send("read_file", readA);
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        // Waits for the button to be armed first, so that the denial below comes from the expired
        // time and not from a click that was too early.
        QTRY_VERIFY(c.model->allowArmed());
        // Advances by exactly the lifetime, so an approval counts as expired at the limit itself
        // and not just after it.
        c.clock->advance(ToolExecutor::approvalLifetime);
        c.click("allowOnceButton");
        QTRY_VERIFY(!c.sheet->isVisible());
        QVERIFY(c.waitForTurn());
        QVERIFY2(c.lastToolMessage().find("\"denied\"") != std::string::npos, c.lastToolMessage().c_str());

        // Expiry alone closes the window with a denial.
        c.send("read_file", readA);
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        // No key or click follows, so the clock alone has to close the window.
        c.clock->advance(ToolExecutor::approvalLifetime);
        QTRY_VERIFY(!c.sheet->isVisible());
        QVERIFY(c.waitForTurn());
        QVERIFY2(c.lastToolMessage().find("\"denied\"") != std::string::npos, c.lastToolMessage().c_str());

        // Closing the window, as the window manager does, denies.
        c.send("read_file", readA);
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        QTRY_VERIFY(c.model->allowArmed());
        // The result of close says whether the window accepted it; a window that refused would
        // leave the approval open.
        QVERIFY(c.sheet->close());
        QTRY_VERIFY(!c.chat().tools().pendingApproval());
        QVERIFY(c.waitForTurn());
        QVERIFY2(c.lastToolMessage().find("\"denied\"") != std::string::npos, c.lastToolMessage().c_str());
    }

    // A new chat in the window: the presentation follows it, and what the old one asked is denied.
    void followsTheChatWhenReplaced()
    {
        // The file asked for is never written. The approval comes before the file is touched, so
        // the window appears all the same.
        ApprovalChat c(QSize(900, 700));
        QVERIFY(c.scene->show());
        c.send("read_file", "{\"path\":\"missing.txt\"}", false);
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        // Kept for comparing addresses alone and not dereferenced, as the old chat may be gone by
        // then.
        auto* before = &c.chat();
        c.fixture.model->mainChat()->newChat();
        // The condition also does work: on each poll it chooses Discard in a dialog that is open,
        // since the dialog may come up at any point before the chat is replaced.
        QVERIFY(QTest::qWaitFor([&] {
            if (auto* prompt = c.fixture.model->dialogs().current())
                prompt->chooseTitled(QStringLiteral("Discard"));
            return &c.chat() != before;
        }, 30000));
        QTRY_VERIFY(!c.sheet->isVisible());
        // The old turn must still come to an end after its chat was replaced; a turn left waiting
        // for an answer would time out here.
        QVERIFY(c.waitForTurn());
        // The approval model must now point at the new chat, or its next question would never be
        // shown.
        QCOMPARE(c.model->session(), static_cast<QObject*>(&c.chat()));
        // The constructor chose the model and the access for the first chat, so both are set again
        // for the new one.
        c.chat().selectModel("dev/echo");
        c.grantAccess();
        c.send("read_file", "{\"path\":\"missing.txt\"}");
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        // The key goes to the window once it is active with its focus on a button, as a person's would.
        QTRY_VERIFY(QGuiApplication::focusWindow() == c.sheet);
        QTRY_COMPARE(c.sheet->activeFocusItem(), c.sheetItem("denyButton"));
        QTest::keyClick(c.sheet, Qt::Key_Escape);
        QVERIFY(c.waitForTurn());
    }

    // Once the chat has read a file, a fetch asks first: an address whose host reads as another shows
    // that host beside the ASCII form the fetch would connect to, and a denial sends nothing.
    void fetchOfALookAlikeHost()
    {
        // Turned on before the app is built. These defaults are shared, so the guard takes the
        // setting out again, also when a check returns early; being declared before the chat, it
        // runs after the chat is destroyed.
        AppFixture::standardDefaults().setBool(WebToolSettings::fetchKey, true);
        const auto restore = qScopeGuard([] { AppFixture::standardDefaults().remove(WebToolSettings::fetchKey); });
        ApprovalChat c(QSize(900, 700));
        QVERIFY(c.scene->show());
        test::writeFile(QFile::encodeName(c.folder.filePath(QStringLiteral("a.txt"))), "local words");
        c.send("read_file", "{\"path\":\"a.txt\"}");
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        // A file read has no host, so the notice must stay hidden; this makes its appearance for
        // the fetch below meaningful.
        QCOMPARE(c.sheetItem("approvalHost")->isVisible(), false);
        QTRY_VERIFY(c.model->allowArmed());
        c.click("allowOnceButton");
        QVERIFY(c.waitForTurn());
        // This state is what makes the following fetch ask, so the test makes sure of it first.
        QVERIFY(c.chat().tools().hasExecutedLocalRead());

        // The five letters before .com are Cyrillic ones that look like Latin letters. The escaped
        // blank in the path has to stay as %20 in the shown target.
        c.send("web_fetch", "{\"url\":\"https://\u0430\u0440\u0440\u04CF\u0435.com/local%20words\"}");
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        QCOMPARE(c.model->title(), QStringLiteral("Allow web_fetch?"));
        QCOMPARE(c.model->target(), u"https://аррӏе.com/local%20words"_qs);
        // The name beginning with xn-- is the Punycode form of the same host; the notice puts both
        // side by side.
        const QString notice = u"Not a plain ASCII host: аррӏе.com is fetched as xn--80ak6aa92e.com"_qs;
        QCOMPARE(c.model->hostNotice(), notice);
        QVERIFY(c.sheetItem("approvalHost")->isVisible());
        // The model's text is compared with the item's as well, so a notice that is computed but
        // not bound to the screen would fail.
        QCOMPARE(c.sheetItem("approvalHost")->property("text").toString(), notice);
        c.scene->grab(c.sheet, QStringLiteral("tool-approval-over-chat"), QStringLiteral("look-alike-host"));
        QTest::keyClick(c.sheet, Qt::Key_Escape);
        QVERIFY(c.waitForTurn());
        QVERIFY2(c.lastToolMessage().find("\"denied\"") != std::string::npos, c.lastToolMessage().c_str());
    }

    // Every hostile text is shown with its hidden characters as markers, and read back, the shown text
    // is exactly what the executor then runs.
    void hostileArguments_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QByteArray>("file");    // written first (read_file), or expected after (edit_file)
        QTest::addColumn<int>("hidden");         // -1: no approval may appear
        QTest::addColumn<QString>("outcome");    // what the tool message must hold

        // An ordered object keeps the members in the order given here. Dumping leaves characters
        // beyond ASCII as raw UTF-8 and writes control characters below 20 hex as escapes, so both
        // forms occur among the rows.
        const auto args = [](nlohmann::ordered_json object) { return QByteArray::fromStdString(object.dump()); };
        // The override counts once, although it stands in the shown target and in the shown
        // arguments.
        QTest::addRow("right-to-left override in a file name")
            << "read_file" << args({{"path", "invoice\u202Egpj.exe"}}) << QByteArray("invoice") << 1 << "invoice text";
        QTest::addRow("escape sequence and bell in a file name")
            << "read_file" << args({{"path", "a\x1b[2Kb\x07.txt"}}) << QByteArray("escaped") << 2 << "escaped text";
        // The literal is split before the d, which is a hex digit and would otherwise become part
        // of the escape.
        QTest::addRow("C1 controls in a file name")
            << "read_file" << args({{"path", "c\xc2\x85" "d\xc2\x9b.txt"}}) << QByteArray("C one") << 2 << "C one text";
        QTest::addRow("isolates and a zero-width space in a file name")
            << "read_file" << args({{"path", "\u2066x\u200By\u2069.txt"}}) << QByteArray("isolated") << 3 << "isolated text";
        // A line break in a path counts as hidden, since the target is shown on one line. No file
        // is written for this row, so the allowed read ends as failed.
        QTest::addRow("line break in a file name")
            << "read_file" << args({{"path", "safe.txt\n../../etc/passwd"}}) << QByteArray() << 1 << "\"failed\"";
        QTest::addRow("raw bidi characters in the arguments text")
            << "read_file" << QByteArray("{\"path\":\"r\xe2\x80\xaeo.txt\"}") << QByteArray("raw") << 1 << "raw text";
        // The path has 1 hidden character and the content 5: the override, the escape, the
        // carriage return, U+2028 and the 01 byte, 6 in all. The plain line feed is not counted.
        // The empty outcome matches any message, so the file's bytes decide this row.
        QTest::addRow("edit whose content hides its lines")
            << "edit_file"
            << args({{"path", "notes\u202E.txt"}, {"content", "ok\u202E\x1b[31mred\r\nnext\u2028line\x01"}, {"create", true}})
            << QByteArray("ok\xe2\x80\xae\x1b[31mred\r\nnext\xe2\x80\xa8line\x01") << 6 << "";
        QTest::addRow("soft hyphen in a file name")
            << "read_file" << args({{"path", "notes\u00AD.txt"}}) << QByteArray("soft") << 1 << "soft text";
        // Seven characters count as hidden, from U+3164 to U+200A. The two angle brackets at the
        // end do not count, but they must not be shown as they are, or the name could imitate a
        // marker.
        QTest::addRow("blanks and a marker forged of look-alike brackets in a file name")
            << "read_file" << args({{"path", "\u3164a\u2800\uFE0F\U000E0041\u206A\u00A0\u200A\u3008U+202E\u3009.txt"}})
            << QByteArray("blank") << 7 << "blank text";
        // One in the path and three in the content make 4; the ordinary space in the content is
        // not counted.
        QTest::addRow("edit whose path and content hold blanks")
            << "edit_file" << args({{"path", "plan\u00AD.md"}, {"content", "step\u2800\u115F\uFFA0"}, {"create", true}})
            << QByteArray("step\xe2\xa0\x80\xe1\x85\x9f\xef\xbe\xa0") << 4 << "";
        std::string longPath = "d";
        // Starts at 1 character and grows by 2 up to 9997; the last 3 then make exactly 10,000.
        while (longPath.size() < 9997)
            longPath += "/d";
        longPath += "/xy";
        QTest::addRow("10,000-character path") << "read_file" << args({{"path", longPath}}) << QByteArray() << 0
                                               << "\"failed\"";
        // Written by hand, because an object built in code would hold the key just once. The chat
        // has to refuse it, as two readers could each pick a different path.
        QTest::addRow("duplicate keys") << "read_file" << QByteArray("{\"path\":\"a.txt\",\"path\":\"b.txt\"}") << QByteArray()
                                        << -1 << "not in the correct format";
    }
    void hostileArguments()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QByteArray, file);
        QFETCH(int, hidden);
        QFETCH(QString, outcome);

        ApprovalChat c(QSize(900, 700));
        QVERIFY(c.scene->show());
        // Both files exist and begin with the same word, so in the row with duplicate keys a read
        // of either one would show up in the tool message.
        test::writeFile(QFile::encodeName(c.folder.filePath(QStringLiteral("a.txt"))), "first a");
        test::writeFile(QFile::encodeName(c.folder.filePath(QStringLiteral("b.txt"))), "first b");
        // This reading of the path is the test's own, used to place the file and to compare with;
        // text that cannot be parsed gives an empty path.
        const auto parsed = nlohmann::json::parse(arguments.toStdString(), nullptr, false);
        const std::string path = parsed.is_object() && parsed.contains("path") ? parsed["path"].get<std::string>() : "";
        // The file is created under the hostile name itself. Its text ends in a word added here,
        // so the expected outcome appears only if exactly this file was read.
        if (tool == u"read_file" && !file.isEmpty())
            test::writeFile(QFile::encodeName(c.folder.filePath(QString::fromStdString(path))), file + " text");

        // Connected before the message is sent, so that an approval which came and went would
        // still be counted.
        QSignalSpy asked(&c.chat().tools(), &ToolExecutor::pendingApprovalChanged);
        c.send(tool.toStdString(), arguments.toStdString());
        if (hidden < 0) {
            // Refused with the whole answer: no approval, nothing read, the chat says why.
            QVERIFY(c.waitForTurn());
            // No signal at all is a stronger statement than no approval pending now.
            QCOMPARE(asked.size(), 0);
            QVERIFY(c.lastToolMessage().find("first") == std::string::npos);
            QVERIFY2(c.chat().errorMessageText().contains(outcome), c.state().constData());
            return;
        }
        QTRY_VERIFY2(c.sheet->isVisible(), c.state().constData());
        // A copy, so the operation can still be compared after the window and its model change.
        const auto approval = *c.chat().tools().pendingApproval();

        // Nothing shown hides anything or draws a bracket like a marker's, and the markers read back
        // to what will run.
        const QList<char32_t> lookalikes = {0x2329, 0x232A, 0x276C, 0x276D, 0x3008, 0x3009};
        for (const QString& shown : {c.model->target(), c.model->content(), c.model->arguments(), c.model->command()}) {
            // Goes by code points, because U+E0041 takes two UTF-16 units and neither half would
            // be recognised by itself.
            const auto codePoints = shown.toUcs4();
            for (const char32_t ch : codePoints) {
                // Line breaks are let through here because content may span lines; the target is
                // held to a single line below.
                QVERIFY2(!ToolText::isHidden(ch, ToolText::LineBreaks::kept), qPrintable(shown));
                QVERIFY2(!lookalikes.contains(ch), qPrintable(shown));
            }
        }
        QVERIFY(!c.model->target().contains(QLatin1Char('\n')));
        // Turning the markers back into characters must give the target the executor holds, and
        // the next check ties that to the path the model sent. Together they show that what is
        // read is what will run.
        QVERIFY(ToolText::unmarked(c.model->target().toStdString()) == approval.operation.target());
        QVERIFY(approval.operation.target() == path);
        // Compared with the raw text as sent, so escapes, blanks and member order must survive
        // too, not merely the parsed meaning.
        QVERIFY(ToolText::unmarked(c.model->arguments().toStdString()) == arguments.toStdString());
        // Counts characters, not markers on the screen, so one that appears in both target and
        // arguments adds 1.
        QCOMPARE(c.model->hiddenCount(), hidden);
        QCOMPARE(c.sheetItem("approvalHidden")->isVisible(), hidden > 0);
        if (hidden > 0)
            QCOMPARE(c.model->hiddenNotice(),
                     hidden == 1 ? QStringLiteral("Contains 1 hidden control character")
                                 : QStringLiteral("Contains %1 hidden control characters").arg(hidden));
        // Null for operations other than an edit, so the read rows skip the check on the content.
        if (const auto* edit = approval.operation.as<ToolOperation::EditFile>())
            QVERIFY(ToolText::unmarked(c.model->content().toStdString()) == edit->content);
        // However long the text, the window stays within the screen's reach.
        QVERIFY2(c.sheet->height() < 760, qPrintable(QString::number(c.sheet->height())));

        // The comparisons are done before anything is allowed; from here on the same operation
        // runs.
        QTRY_VERIFY(c.model->allowArmed());
        c.click("allowOnceButton");
        QVERIFY(c.waitForTurn());
        const auto message = c.lastToolMessage();
        QVERIFY2(message.find(outcome.toStdString()) != std::string::npos, message.c_str());
        if (tool == u"edit_file") {
            // Opened without text mode, so the bytes are compared as they are: a changed line
            // ending or a lost control character would fail.
            QFile written(c.folder.filePath(QString::fromStdString(path)));
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), file);
        }
    }
};

// Unlike the tests without a GUI, this one needs a windowing platform, as it shows windows and
// depends on which has the focus.
QTEST_MAIN(TestToolApproval)
#include "tst_ToolApproval.moc"
