// test-needs: desktop
// test-needs: secret-service
// Ctrl+W on the main window over a new agent or project with a name typed, by XTEST on the real
// window as the application builds it: "Save your changes?" is asked once, also when Ctrl+W reaches
// the editor again before the question has the keyboard (a key held down repeats). "Discard",
// answered by Tab and Space or by a click, closes the editor and leaves no question behind; the
// window stays, and the next Ctrl+W closes it without asking about the changes already discarded.

#include "App/AppFixture.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/App/AppState.h"
#include "Quillmere/App/ApplicationDelegate.h"
#include "Quillmere/App/MainWindowController.h"
#include "Quillmere/Design/DialogService.h"
#include "Quillmere/Design/SheetWindow.h"
#include "Quillmere/QmlEngineSetup.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"
#include "common/app/XDesk.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace qm;
using namespace qm::test;

namespace {

const QUrl mainSource(QStringLiteral("qrc:/qt/qml/Quillmere/App/Main.qml"));

struct Application {
    Application()
    {
        ui::setUpQmlEngine(engine);
        delegate.setQmlEngine(&engine);
        QObject::connect(&main, &ui::MainWindowController::windowCreated, &delegate, [this] {
            delegate.install(state.model(), [this] { main.open(); });
        });
    }
    ui::ApplicationModel& model() { return *state.model(); }
    bool signIn()
    {
        QSignalSpy steps(&model(), &ui::ApplicationModel::signedInPassStep);
        model().auth().setBrowserOpener([this](const QUrl& page) { return browser.open(page); });
        model().signIn();
        return QTest::qWaitFor([&] {
                   return std::any_of(steps.begin(), steps.end(), [](const QList<QVariant>& step) {
                       return step.at(0).toString() == QLatin1String("finished");
                   });
               }, 60000)
            && model().auth().isSignedIn()
            && QTest::qWaitFor([&] { return !model().activatingLocalAccount() && !model().closingLocalWork(); }, 60000);
    }
    AppFixture app;
    ui::AppState state{[this] { return ui::ApplicationModel::make(app.options()); }};
    QQmlEngine engine;
    ui::MainWindowController main{engine, state, mainSource};
    ui::ApplicationDelegate delegate;
    TestBrowser browser{[this](QString callback) { (void)model().auth().handleCallback(callback, "Test computer"); }};
};

// The item named `name` that is on screen in `window`, as a person finds it.
QQuickItem* shownNamed(QQuickWindow* window, const QString& name)
{
    QQuickItem* found = nullptr;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (found || !item->isVisible())
            return;
        if (item->objectName() == name && item->width() > 0)
            found = item;
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    visit(window->contentItem());
    return found;
}

// The answer button of the question titled `title`.
QQuickItem* answerTitled(QQuickWindow* sheet, const QString& title)
{
    QQuickItem* found = nullptr;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("dialogAnswer") && item->property("text").toString() == title)
            found = item;
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    visit(sheet->contentItem());
    return found;
}

// Whether the keyboard's item in `item`'s window is `item` or lies inside it.
bool holdsKeyboard(QQuickItem* item)
{
    for (QQuickItem* at = item && item->window() ? item->window()->activeFocusItem() : nullptr; at; at = at->parentItem()) {
        if (at == item)
            return true;
    }
    return false;
}

QPoint centre(QQuickItem* item) { return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

} // namespace

class tst_EditorWindowClose : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
        QVERIFY2(m_desk.isOpen(), "no X display");
        m_app = std::make_unique<Application>();
        m_app->main.open();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->main.window()));
        QVERIFY(m_app->signIn());
    }
    void init() { failOnAnyWarning(); }
    // A row that failed half-way leaves no question or editor to the next.
    void cleanup()
    {
        ui::ApplicationModel& model = m_app->model();
        while (ui::DialogRequest* question = model.dialogs().current()) {
            if (!question->chooseCancel())
                break;
            if (!QTest::qWaitFor([&] { return model.dialogs().current() != question; }))
                break;
        }
        if (model.hasCollectionEditor())
            model.closeCollectionEditor();
    }
    void discardThenClose_data();
    void discardThenClose();

private:
    AtspiClient m_atspi;
    XDesk m_desk;
    std::unique_ptr<Application> m_app;
};

void tst_EditorWindowClose::discardThenClose_data()
{
    QTest::addColumn<int>("destination");
    QTest::addColumn<QString>("nameField");
    // How "Discard" is chosen: "keys" (Tab, then Space) or "pointer".
    QTest::addColumn<QString>("answerBy");
    for (const QString& by : {QStringLiteral("keys"), QStringLiteral("pointer")}) {
        QTest::addRow("agent, %s", qPrintable(by)) << int(ui::Destination::Agents) << "agentName" << by;
        QTest::addRow("project, %s", qPrintable(by)) << int(ui::Destination::Projects) << "projectName" << by;
    }
}

void tst_EditorWindowClose::discardThenClose()
{
    QFETCH(int, destination);
    QFETCH(QString, nameField);
    QFETCH(QString, answerBy);
    ui::ApplicationModel& model = m_app->model();
    // Each row ends with the window closed: the next one opens it anew.
    m_app->main.open();
    QQuickWindow* window = m_app->main.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(waitForKeyboard(window));

    // A new item from the section's empty state, a name typed into it.
    model.setDestination(ui::Destination::Value(destination));
    QQuickItem* create = nullptr;
    QTRY_VERIFY((create = shownNamed(window, QStringLiteral("emptyStateAction"))) && create->isEnabled());
    QVERIFY(m_desk.click(centre(create)));
    QTRY_VERIFY(model.hasCollectionEditor());
    QQuickItem* name = nullptr;
    QTRY_VERIFY((name = shownNamed(window, nameField)) && holdsKeyboard(name));
    QVERIFY(m_desk.type(QStringLiteral("orchard")));
    QTRY_COMPARE(name->property("text").toString(), QStringLiteral("orchard"));

    // Ctrl+W held down: both presses reach the editor before its question takes the keyboard, and
    // the question is asked once.
    QSignalSpy closeRequests(&ui::AppNotifications::instance(), &ui::AppNotifications::closeEditor);
    QVERIFY(m_desk.pressRepeatedly(Qt::Key_W, Qt::ControlModifier, 2));
    QCOMPARE(closeRequests.size(), 2);
    QTRY_VERIFY(model.dialogs().current());
    QCOMPARE(model.dialogs().current()->message(), QStringLiteral("Save your changes?"));
    QCOMPARE(model.dialogs().queued(), std::size_t(0));

    // "Discard", as the person answers it.
    ui::SheetWindow* sheet = nullptr;
    QTRY_VERIFY((sheet = qobject_cast<ui::SheetWindow*>(QGuiApplication::focusWindow())) && sheet->activeFocusItem());
    QCOMPARE(sheet->objectName(), QStringLiteral("dialogPresenter"));
    if (answerBy == QLatin1String("keys")) {
        QVERIFY(m_desk.press(Qt::Key_Tab));
        QTRY_COMPARE(sheet->activeFocusItem()->property("text").toString(), QStringLiteral("Discard"));
        QVERIFY(m_desk.press(Qt::Key_Space));
    } else {
        QQuickItem* discard = answerTitled(sheet, QStringLiteral("Discard"));
        QVERIFY(discard);
        QVERIFY(m_desk.click(centre(discard)));
    }

    // The editor has closed and nothing more is asked: the window has the keyboard back and stays.
    QTRY_VERIFY(!model.hasCollectionEditor());
    QVERIFY(waitForKeyboard(window));
    QVERIFY(!model.dialogs().current());
    QCOMPARE(model.dialogs().queued(), std::size_t(0));
    QCOMPARE(m_app->main.window(), window);

    // The next Ctrl+W closes the window at once.
    QSignalSpy asked(&model.dialogs(), &ui::DialogService::currentChanged);
    QSignalSpy closed(&m_app->main, &ui::MainWindowController::windowDestroyed);
    QVERIFY(m_desk.press(Qt::Key_W, Qt::ControlModifier));
    QTRY_COMPARE(closed.size(), 1);
    QVERIFY(!m_app->main.window());
    QCOMPARE(asked.size(), 0);
    QVERIFY(!model.hasCollectionEditor());
}

QTEST_MAIN(tst_EditorWindowClose)
#include "tst_EditorWindowClose.moc"
