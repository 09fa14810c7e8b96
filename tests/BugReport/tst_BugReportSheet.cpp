// test-needs: secret-service
// test-needs: desktop
// The bug-report sheet in the main window, signed in against the development service: opened from
// the account menu, a report with two files sent and read back byte for byte from the service,
// "Report sent" and the close after its delay on a test clock; the limits of the description and of
// the attachment box; a cancel during the request; a sign-out or an account change before the
// sending. What a screen reader reads of it over AT-SPI, and, with QM_SCREENSHOT_DIR set, the sheet
// empty, with files, sending and sent in Light, Dark and Red. Any QML warning fails. With a file
// chosen in the file chooser (by the pointer and keys on the X server), the sheet closes every way it
// closes (Cancel, Escape, after the send, the window's close, with the chooser still open on Cancel, a
// sign-out or the application's end, and a second report after the first) and its window and the
// chooser are gone.

#include "App/AppFixture.h"

#include "Quillmere/BugReport/BugReportSheetModel.h"
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include "common/ManualClock.h"
#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"
#include "common/app/XDesk.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;
using qm::ui::AppTheme;

namespace {

const QByteArray rootScene = "import Quillmere.App\nRootView { anchors.fill: parent }";

// The main window signed in, with the bug-report presentation of its root view at hand.
struct SignedInWindow {
    SignedInWindow() : model(fixture.build())
    {
        if (!fixture.signIn())
            qFatal("sign-in failed");
        fixture.settle();
        // The sheet closes when the account identifier changes: it has arrived before the sheet opens.
        if (!QTest::qWaitFor([&] { return model.account().hasAccount(); }, 20000))
            qFatal("the account did not load");
        scene = std::make_unique<QuickScene>(rootScene, AppTheme::Light, QSize(1000, 720),
                                             QVariantMap{{QStringLiteral("model"), QVariant::fromValue(&model)}});
        presentation = findItem(scene->root(), QStringLiteral("bugReport"));
    }

    // Opens the sheet (through the navigation) and waits until it is on screen.
    bool open()
    {
        model.navigation()->setBugReportPresented(true);
        return waitForSheet();
    }
    bool waitForSheet()
    {
        if (!QTest::qWaitFor([&] { return sheet() && sheet()->isExposed(); }, 10000))
            return false;
        report()->setTimer(clock);
        return true;
    }
    BugReportSheetModel* report() const { return presentation->property("report").value<BugReportSheetModel*>(); }
    QQuickWindow* sheet() const { return presentation->property("sheet").value<QQuickWindow*>(); }
    QQuickItem* item(const char* name) const { return findItem(sheet()->contentItem(), QString::fromLatin1(name)); }
    bool presented() const { return model.bugReportPresented(); }
    // The middle of the sheet's item `name` on the screen.
    QPoint onScreen(const char* name) const
    {
        QQuickItem* target = item(name);
        return target->mapToGlobal(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    QObject* chooser() const { return presentation->property("filePanel").value<QObject*>(); }
    void click(const char* name)
    {
        QQuickItem* target = item(name);
        QTest::mouseClick(sheet(), Qt::LeftButton, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    // Drops these addresses on the attachment box as a file manager would, and waits until a
    // reading it started has ended.
    bool drop(const QList<QUrl>& urls)
    {
        QQuickItem* box = item("bugAttachments");
        const QPointF at = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sheet(), &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sheet(), &dropped);
        return QTest::qWaitFor([&] { return !report()->loading(); }, 20000);
    }
    // Waits until a reading has ended.
    bool attach(const QList<QUrl>& urls)
    {
        report()->attach(urls);
        return QTest::qWaitFor([&] { return !report()->loading(); }, 20000);
    }

    AppFixture fixture;
    ui::ApplicationModel& model;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<QuickScene> scene;
    QQuickItem* presentation = nullptr;
};

// A file of these bytes in `folder`.
QUrl writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write %s", qPrintable(name));
    return QUrl::fromLocalFile(file.fileName());
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// The file chooser's dialog while it is shown.
QFileDialog* shownChooser()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Whether any file chooser's dialog is left, shown or not.
bool anyChooserLeft()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(), [](QWidget* widget) { return qobject_cast<QFileDialog*>(widget); });
}

// "Attach files…" clicked, and the chooser up in `folder`, holding the keyboard, its `rows` entries listed.
bool openChooser(XDesk& desk, SignedInWindow& w, const QTemporaryDir& folder, int rows)
{
    w.chooser()->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
    if (!desk.click(w.onScreen("bugAttach")))
        return false;
    return QTest::qWaitFor([&] {
        QFileDialog* dialog = shownChooser();
        auto* list = dialog ? dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView")) : nullptr;
        return list && QApplication::activeWindow() == dialog && list->model()->rowCount(list->rootIndex()) == rows;
    }, 20000);
}

} // namespace

class TestBugReportSheet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }

    void init() { failOnAnyWarning(); }

    void sizesInBinaryUnits_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("empty") << qint64(0) << "0 bytes";
        QTest::addRow("one byte") << qint64(1) << "1 byte";
        QTest::addRow("below a KB") << qint64(1023) << "1023 bytes";
        QTest::addRow("one KB") << qint64(1024) << "1 KB";
        QTest::addRow("KB rounded whole") << qint64(1536) << "2 KB";
        QTest::addRow("below a MB") << qint64(1024 * 1024 - 1) << "1024 KB";
        QTest::addRow("one and a half MB") << qint64(1024 * 1536) << "1.5 MB";
        QTest::addRow("largest file") << qint64(10'485'760) << "10 MB";
        QTest::addRow("one byte more") << qint64(10'485'761) << "10 MB";
    }
    void sizesInBinaryUnits()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(BugReportFileList::sizeText(bytes), text);
    }

    // From the account menu to the service: the description as typed, two files, the diagnostics; the
    // body the service received is the one written out here byte for byte. "Report sent" then, and the
    // sheet closes 0.9 seconds later on the clock.
    void sendsAReportWithTwoFiles()
    {
        SignedInWindow w;
        QVERIFY(w.scene->show());
        auto* menu = findItem(w.scene->root(), QStringLiteral("accountMenu"));
        QVERIFY(menu);
        auto* rows = menu->property("model").value<ui::ControlMenuModel*>();
        int reportRow = -1;
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->data(rows->index(i), ui::ControlMenuModel::TitleRole).toString() == QStringLiteral("Report a bug"))
                reportRow = i;
        QVERIFY(reportRow >= 0);
        QVERIFY(rows->data(rows->index(reportRow), ui::ControlMenuModel::EnabledRole).toBool());
        rows->choose(reportRow);
        QVERIFY(w.waitForSheet());
        QAbstractItemModelTester tester(w.report()->files(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!w.item("bugSend")->isEnabled());
        QCOMPARE(w.item("bugSend")->property("text").toString(), QStringLiteral("Send report"));
        w.scene->grab(w.sheet(), QStringLiteral("bug-report"), QStringLiteral("empty"));

        // Typed as a person would: surrounding blanks and the slash are sent as they stand.
        QTRY_VERIFY(w.sheet()->activeFocusItem());
        const QString description = QStringLiteral("  The chart/table view is blank. ");
        typeText(w.sheet(), description);
        QCOMPARE(w.report()->description(), description);
        QVERIFY(w.item("bugSend")->isEnabled());

        QTemporaryDir folder;
        const QByteArray notes("line one\nline two\n");
        const QByteArray capture("\xff\xff\xfe\x00\x01", 5); // base64 "///+AAE=": slashes stay unescaped
        QVERIFY(w.attach({writeFile(folder, QStringLiteral("notes.txt"), notes),
                          writeFile(folder, QStringLiteral("capture.bin"), capture)}));
        QCOMPARE(w.report()->fileCount(), 2);
        QCOMPARE(w.report()->error(), QString());
        w.scene->grab(w.sheet(), QStringLiteral("bug-report"), QStringLiteral("with-files"));

        w.click("bugSend");
        QTRY_VERIFY_WITH_TIMEOUT(w.report()->sent(), 20000);
        QVERIFY(w.item("bugSent")->isVisible());
        QVERIFY(!w.item("bugSend")->isVisible());
        QVERIFY(!w.item("bugAttach")->isEnabled());
        QVERIFY(w.item("bugCancel")->isEnabled());
        w.scene->grab(w.sheet(), QStringLiteral("bug-report"), QStringLiteral("sent"));

        const auto diagnostics = BugReportDiagnostics::current(std::nullopt);
        const std::string modelID = w.model.chat().modelID();
        std::string expected = R"({"description":"  The chart/table view is blank. ","diagnostics":{"app_version":)"
            + quoted(diagnostics.appVersion) + R"(,"app_build":)" + quoted(diagnostics.appBuild) + R"(,"os_version":)"
            + quoted(diagnostics.osVersion) + R"(,"architecture":)" + quoted(diagnostics.architecture);
        if (!modelID.empty())
            expected += R"(,"selected_model_id":)" + quoted(modelID);
        expected += R"(},"files":[{"name":"notes.txt","media_type":"text/plain","data":"bGluZSBvbmUKbGluZSB0d28K"},)"
                    R"({"name":"capture.bin","media_type":"application/octet-stream","data":"///+AAE="}]})";
        const auto received = w.fixture.service.bugReports();
        QCOMPARE(received.size(), std::size_t(1));
        QCOMPARE(received.front(), expected);

        // The close waits 0.9 seconds on the clock.
        QTRY_COMPARE(w.clock->sleeperCount(), std::size_t(1));
        w.clock->advance(899ms);
        QTest::qWait(50);
        QVERIFY(w.presented());
        w.clock->advance(1ms);
        QTRY_VERIFY(!w.presented());
        QTRY_VERIFY(!w.presentation->property("sheet").value<QQuickWindow*>());
    }

    // The description's limit is the request's: pasted into the sheet, 16,384 bytes can be sent and
    // are sent as they stand, one byte more cannot, and neither can white space alone. The limit
    // counts bytes, so fewer characters of three bytes each are over it.
    void descriptionLimitIsTheRequests()
    {
        SignedInWindow w;
        QVERIFY(w.scene->show());
        QVERIFY(w.open());
        QTRY_VERIFY(w.sheet()->activeFocusItem());
        const QString atLimit = QString(8192, QChar(0x00E9)); // é: two bytes
        struct Case {
            const char* name;
            QString description;
            bool sendable;
        };
        const Case cases[] = {
            {"16,385 bytes", atLimit + u'x', false},
            {"5,462 characters of 16,386 bytes", QString(5462, QChar(0x20AC)), false},
            {"white space only", QStringLiteral(" \n\t\u3000 "), false},
            {"one letter", QStringLiteral("x"), true},
            {"16,384 bytes", atLimit, true},
        };
        for (const Case& c : cases) {
            QGuiApplication::clipboard()->setText(c.description);
            QTest::keyClick(w.sheet(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(w.sheet(), Qt::Key_V, Qt::ControlModifier);
            QTRY_COMPARE(w.report()->description(), c.description);
            QVERIFY2(w.item("bugSend")->isEnabled() == c.sendable, c.name);
        }
        w.click("bugSend");
        QTRY_VERIFY_WITH_TIMEOUT(w.report()->sent(), 20000);
        const auto body = nlohmann::json::parse(w.fixture.service.bugReports().back());
        QCOMPARE(QString::fromStdString(body["description"].get<std::string>()), atLimit);
    }

    // The box's limits: five files disable "Attach files…", a sixth is refused and the five stay;
    // what is not a regular local file is refused; the same file twice is two rows; a remove button
    // (pressed as a screen reader does) removes its row only, and the error stays, with "Retry".
    void attachmentLimits()
    {
        SignedInWindow w;
        QVERIFY(w.scene->show());
        QVERIFY(w.open());
        QAbstractItemModelTester tester(w.report()->files(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTemporaryDir folder;
        QList<QUrl> five;
        for (int i = 1; i <= 5; ++i)
            five << writeFile(folder, QStringLiteral("log-%1.txt").arg(i), QByteArray(i * 100, 'x'));
        const QUrl sixth = writeFile(folder, QStringLiteral("sixth.txt"), "6");

        // Six dropped at once add none.
        QVERIFY(w.drop(five + QList<QUrl>{sixth}));
        QCOMPARE(w.report()->fileCount(), 0);
        QCOMPARE(w.report()->error(), QStringLiteral("Attach up to 5 files."));

        QVERIFY(w.drop(five));
        QCOMPARE(w.report()->fileCount(), 5);
        QCOMPARE(w.report()->error(), QString());
        QVERIFY(!w.item("bugAttach")->isEnabled());
        // The button is off at five, yet a drop is taken, and refused by the reading.
        QVERIFY(w.drop({sixth}));
        QCOMPARE(w.report()->fileCount(), 5);
        QCOMPARE(w.report()->error(), QStringLiteral("Attach up to 5 files."));
        QVERIFY(w.item("bug-error")->isVisible());
        QCOMPARE(w.item("bugSend")->property("text").toString(), QStringLiteral("Retry"));

        // A screen reader finds the rows and their remove buttons by name.
        const AtspiObject app = m_atspi.application();
        AtspiObject window;
        QVERIFY(QTest::qWaitFor([&] { return !(window = m_atspi.find(app, ATSPI_ROLE_DIALOG, QStringLiteral("Report a bug"))).isNull(); }, 10000)
                || QTest::qWaitFor([&] { return !(window = m_atspi.find(app, QStringLiteral("Report a bug"))).isNull(); }, 1000));
        const QString tree = m_atspi.outline(window);
        QVERIFY2(!m_atspi.find(window, ATSPI_ROLE_LIST_ITEM, QStringLiteral("log-2.txt, 200 bytes")).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(window, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Attach files…")).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(window, QStringLiteral("Report limits and privacy")).isNull(), qPrintable(tree));
        QVERIFY2(!m_atspi.find(window, QStringLiteral("Describe the bug")).isNull(), qPrintable(tree));
        const AtspiObject remove = m_atspi.find(window, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Remove log-2.txt"));
        QVERIFY2(!remove.isNull(), qPrintable(tree));
        QVERIFY(m_atspi.doAction(remove, QStringLiteral("Press")));
        QTRY_COMPARE(w.report()->fileCount(), 4);
        QCOMPARE(w.report()->error(), QStringLiteral("Attach up to 5 files."));
        QVERIFY(w.item("bugAttach")->isEnabled());

        // The same file again is a row of its own; removing one leaves the other.
        QVERIFY(w.attach({five[0]}));
        QCOMPARE(w.report()->fileCount(), 5);
        const auto files = w.report()->attachedFiles();
        QCOMPARE(files.front().name, files.back().name);
        QVERIFY(files.front().id != files.back().id);
        w.report()->remove(QString::fromStdString(files.back().id.toString()));
        QCOMPARE(w.report()->fileCount(), 4);
        QCOMPARE(w.report()->attachedFiles().front().id, files.front().id);

        // Neither a folder nor an address of the web is read.
        for (const QUrl& refused : {QUrl::fromLocalFile(folder.path()), QUrl(QStringLiteral("https://example.com/a.txt"))}) {
            QVERIFY(w.attach({refused}));
            QCOMPARE(w.report()->fileCount(), 4);
            QCOMPARE(w.report()->error(), QStringLiteral("Couldn’t read that file. Choose a regular file."));
        }

        // "Retry" sends the report with the files already attached.
        w.report()->setDescription(QStringLiteral("Four logs."));
        w.click("bugSend");
        QTRY_VERIFY_WITH_TIMEOUT(w.report()->sent(), 20000);
        const auto body = nlohmann::json::parse(w.fixture.service.bugReports().back());
        QCOMPARE(body["files"].size(), std::size_t(4));
    }

    // Escape during the request: the sheet closes at once, nothing is shown, and the answer that
    // comes later finds nobody.
    void escapeDuringTheRequest()
    {
        SignedInWindow w;
        QVERIFY(w.scene->show());
        qmdev::CannedResponse held;
        held.body = R"({"id":"0B9A3C1E-2D4F-4A6B-8C7D-9E0F1A2B3C4D"})";
        held.holdBeforeHead = true;
        w.fixture.service.addCannedResponse("POST", "/api/bug-reports", held);
        QVERIFY(w.open());
        w.report()->setDescription(QStringLiteral("It hangs."));
        w.click("bugSend");
        QTRY_COMPARE_WITH_TIMEOUT(w.fixture.service.requestCount("POST", "/api/bug-reports"), std::size_t(1), 20000);
        QVERIFY(w.report()->sending());
        QVERIFY(w.item("bugSending")->isVisible());
        QVERIFY(!w.item("bugSend")->isEnabled());
        QVERIFY(!w.item("bug-description")->isEnabled());
        w.scene->grab(w.sheet(), QStringLiteral("bug-report"), QStringLiteral("sending"));
        // Nothing is dropped while sending.
        QTemporaryDir folder;
        QVERIFY(w.drop({writeFile(folder, QStringLiteral("late.txt"), "late")}));
        QCOMPARE(w.report()->fileCount(), 0);
        QVERIFY(w.report()->sending());

        QTest::keyClick(w.sheet(), Qt::Key_Escape);
        QTRY_VERIFY(!w.presented());
        QTRY_VERIFY(!w.presentation->property("sheet").value<QQuickWindow*>());
        w.fixture.service.releaseHeldStreams();
        QTest::qWait(100);
        QVERIFY(!w.presented());
        QVERIFY(!w.model.errorMessage());
    }

    // A sign-out starting or the account going away while the body is made closes the sheet and
    // sends nothing.
    void changeBeforeSendingSendsNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addRow("account forgotten") << "account";
        QTest::addRow("sign-out starts") << "sign-out";
    }
    void changeBeforeSendingSendsNothing()
    {
        QFETCH(QString, change);
        SignedInWindow w;
        QVERIFY(w.scene->show());
        QVERIFY(w.open());
        QTemporaryDir folder;
        // Large enough that the encoding is still running when the change comes.
        QVERIFY(w.attach({writeFile(folder, QStringLiteral("big.bin"), QByteArray(8 << 20, 'z'))}));
        w.report()->setDescription(QStringLiteral("Sent to the wrong account?"));
        w.report()->send();
        QVERIFY(w.report()->sending());
        if (change == QLatin1String("account"))
            w.model.account().clear();
        else
            (void)w.model.auth().signOut();
        QTRY_VERIFY(!w.presented());
        QTest::qWait(500);
        QCOMPARE(w.fixture.service.requestCount("POST", "/api/bug-reports"), std::size_t(0));
        // Signed out, the sheet cannot be asked for.
        if (change == QLatin1String("sign-out")) {
            QTRY_VERIFY(!w.model.auth().isSignedIn());
            w.model.navigation()->setBugReportPresented(true);
            QVERIFY(!w.presented());
        }
        w.fixture.settle();
    }

    // A file chosen in the chooser, then the sheet closed: every way it closes leaves no sheet window
    // and no chooser, and the application runs on.
    void closesWithAChosenFile_data()
    {
        QTest::addColumn<QString>("how");
        for (const char* how : {"Cancel", "Escape", "Send", "window's close", "sign-out with the chooser open",
                                "the application's end with the chooser open", "a second report after the first"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void closesWithAChosenFile()
    {
        QFETCH(QString, how);
        auto w = std::make_unique<SignedInWindow>();
        QVERIFY(w->scene->show());
        QTemporaryDir folder;
        writeFile(folder, QStringLiteral("notes.txt"), "line one\n");
        const int reports = how == QLatin1String("a second report after the first") ? 2 : 1;
        for (int report = 0; report < reports; ++report) {
            QVERIFY(w->open());
            if (how == QLatin1String("Send")) {
                QVERIFY(m_desk.click(w->onScreen("bug-description")));
                QVERIFY(waitForKeyboard(w->sheet()));
                QVERIFY(m_desk.type(QStringLiteral("it breaks")));
                QTRY_COMPARE(w->report()->description(), QStringLiteral("it breaks"));
            }
            // The file by keys: one Tab to the list, Space chooses its entry, Return accepts.
            QVERIFY(openChooser(m_desk, *w, folder, 1));
            QVERIFY(m_desk.press(Qt::Key_Tab));
            QVERIFY(m_desk.press(Qt::Key_Space));
            QVERIFY(m_desk.press(Qt::Key_Return));
            QTRY_VERIFY_WITH_TIMEOUT(w->report()->fileCount() == 1 && !w->report()->loading(), 20000);
            QTRY_VERIFY(!shownChooser());
            QPointer<QQuickWindow> sheet = w->sheet();

            if (how == QLatin1String("Cancel") || how == QLatin1String("a second report after the first")) {
                QVERIFY(m_desk.click(w->onScreen("bugCancel")));
            } else if (how == QLatin1String("Escape")) {
                // The keyboard is the sheet's again once the chooser has gone.
                QVERIFY(waitForKeyboard(sheet));
                QVERIFY(m_desk.press(Qt::Key_Escape));
            } else if (how == QLatin1String("Send")) {
                QVERIFY(m_desk.click(w->onScreen("bugSend")));
                QTRY_VERIFY_WITH_TIMEOUT(w->report()->sent(), 20000);
                QTRY_COMPARE(w->clock->sleeperCount(), std::size_t(1));
                w->clock->advance(900ms);
            } else if (how == QLatin1String("window's close")) {
                m_desk.askToClose(sheet->winId());
            } else {
                // The chooser asked for again, and left open while the sheet closes.
                QVERIFY(openChooser(m_desk, *w, folder, 1));
                if (how == QLatin1String("sign-out with the chooser open"))
                    (void)w->model.auth().signOut();
                else
                    w.reset();
            }
            if (w)
                QTRY_VERIFY(!w->presented());
            // The sheet's window is deleted (later, from the event loop), and the chooser with it.
            QTRY_VERIFY_WITH_TIMEOUT(!sheet, 20000);
            QTRY_VERIFY(!anyChooserLeft());
        }
        if (how == QLatin1String("Send")) {
            const auto body = nlohmann::json::parse(w->fixture.service.bugReports().back());
            QCOMPARE(body["files"].size(), std::size_t(1));
            QCOMPARE(body["files"][0]["name"], "notes.txt");
        }
        if (w)
            w->fixture.settle();
    }

private:
    AtspiClient m_atspi;
    XDesk m_desk;
};

QTEST_MAIN(TestBugReportSheet)
#include "tst_BugReportSheet.moc"
