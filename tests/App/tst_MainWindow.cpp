// test-needs: secret-service
// The main window as the application builds it from Main.qml: the root view for the model, or the
// start-up error alone; closing it destroys its whole QML tree while the model stays, and opening it
// again builds a new one for the same model. No QML warning is allowed.

#include "AppFixture.h"

#include "Quillmere/App/AppState.h"
#include "Quillmere/App/KeyMonitor.h"
#include "Quillmere/App/MainWindowController.h"
#include "Quillmere/Composer/ModelPickerButtonModel.h"
#include "Quillmere/Design/PopoverWindow.h"
#include "Quillmere/Design/ThemeScope.h"
#include "Quillmere/QmlEngineSetup.h"

#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Wire/ClientError.h"

#include "common/app/QuickScene.h"

#include <QDir>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace qm;
using namespace qm::test;
using qm::ui::AppState;
using qm::ui::MainWindowController;

namespace {

const QUrl mainSource(QStringLiteral("qrc:/qt/qml/Quillmere/App/Main.qml"));

// Writes the window in each theme when QM_SCREENSHOT_DIR is set.
void writeScreenshots(QQuickWindow* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    auto* scope = ui::ThemeScope::of(window);
    for (const auto theme : {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red}) {
        if (scope)
            scope->setTheme(theme);
        QTest::qWait(50);
        const QString file = QStringLiteral("%1/main-window-%2-%3-%4x%5.png")
                                 .arg(folder, name, ui::AppTheme::rawValue(theme).toLower())
                                 .arg(window->width())
                                 .arg(window->height());
        QVERIFY(window->grabWindow().save(file));
    }
}

QQuickItem* contentOf(QQuickWindow* window)
{
    return findItem(window->contentItem(), QStringLiteral("mainWindowContent"));
}

// Signs `model` in through the development service, as the browser's callback would.
bool signIn(ui::ApplicationModel& model)
{
    TestBrowser browser{[&](QString callback) { (void)model.auth().handleCallback(callback, "Test computer"); }};
    model.auth().setBrowserOpener([&](const QUrl& page) { return browser.open(page); });
    model.signIn();
    return QTest::qWaitFor([&] { return model.auth().isSignedIn(); }, 30000);
}

// The state of the model picker in `window`'s composer, once the window shows one.
ui::ModelPickerButtonModel* pickerIn(QQuickWindow* window)
{
    ui::ModelPickerButtonModel* picker = nullptr;
    (void)QTest::qWaitFor([&] {
        if (QQuickItem* button = findItem(window->contentItem(), QStringLiteral("modelPickerButton")))
            picker = button->property("state").value<ui::ModelPickerButtonModel*>();
        return picker != nullptr;
    }, 30000);
    return picker;
}

// The item that gets the keyboard when `window` has it again: the focus through its focus scopes.
QQuickItem* focusWithin(QQuickWindow* window)
{
    QQuickItem* item = window->contentItem();
    while (item->isFocusScope() && item->scopedFocusItem())
        item = item->scopedFocusItem();
    return item;
}

bool activate(QQuickWindow* window)
{
    window->requestActivate();
    return QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window; });
}

} // namespace

class tst_MainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void startupErrorAlone();
    void startupErrorNamesTheAddress_data();
    void startupErrorNamesTheAddress();
    void closingDestroysTheTree();
    void keptFrame_data();
    void keptFrame();
    void shortcuts();
    void modelPickerShortcutOnlyInTheActiveWindow();
    void keysPassedOnFromAPopover();
};

void tst_MainWindow::initTestCase() { setUpQuickTests(); }

void tst_MainWindow::init()
{
    // Any warning from a view (binding loops included) fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("\\.qml|QML|Binding loop")));
    // Each test's first window opens at the default size.
    UserDefaults().remove(MainWindowController::frameKey);
}

void tst_MainWindow::startupErrorAlone()
{
    AppState state([] { return Result<std::unique_ptr<ui::ApplicationModel>>(ClientError(ClientError::Code::configuration)); });
    QVERIFY(!state.model());
    QQmlEngine engine;
    ui::setUpQmlEngine(engine);
    MainWindowController controller(engine, state, mainSource);
    controller.open();
    QQuickWindow* window = controller.window();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->title(), QStringLiteral("Quillmere"));
    QCOMPARE(window->size(), QSize(MainWindowController::defaultWidth, MainWindowController::defaultHeight));
    QCOMPARE(window->minimumSize(), QSize(480, 600));

    QQuickItem* screen = findItem(window->contentItem(), QStringLiteral("startupError"));
    QVERIFY(screen);
    // The application menu stays reachable: About, Help and Quit need no model.
    QVERIFY(findItem(screen, QStringLiteral("startupErrorApplicationMenu")));
    QQuickItem* text = findItem(screen, QStringLiteral("startupErrorText"));
    QVERIFY(text);
    QCOMPARE(text->property("text").toString(), QStringLiteral("The Quillmere server address is invalid."));
    QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
    // Inset 24 on every edge.
    QCOMPARE(text->position(), QPointF(24, 24));
    QCOMPARE(text->size(), QSizeF(window->width() - 48, window->height() - 48));
    writeScreenshots(window, QStringLiteral("error"));
    window->resize(480, 600);
    QTest::qWait(50);
    writeScreenshots(window, QStringLiteral("error"));
}

// An address the application cannot use, from the environment or from the settings file: the screen
// says which address it was and where it was set, so the person knows what to mend.
void tst_MainWindow::startupErrorNamesTheAddress_data()
{
    QTest::addColumn<QString>("variable"); // null: unset
    QTest::addColumn<QString>("setting");  // null: absent
    QTest::addColumn<QStringList>("named"); // what the screen's text names besides the sentence
    QTest::addRow("variable") << "ftp://example.test" << QString()
                              << QStringList{QStringLiteral("\u201Cftp://example.test\u201D"), QStringLiteral("environment variable QUILLMERE_BASE_URL")};
    QTest::addRow("empty variable") << "" << "https://stored.example.org"
                                    << QStringList{QStringLiteral("The environment variable QUILLMERE_BASE_URL is set, but empty.")};
    QTest::addRow("setting") << QString() << "https://stored.example.org/api"
                             << QStringList{QStringLiteral("\u201Chttps://stored.example.org/api\u201D"),
                                            QStringLiteral("setting baseURL in ~/"), QStringLiteral("Quillmere.conf.")};
    QTest::addRow("empty setting") << QString() << ""
                                   << QStringList{QStringLiteral("The setting baseURL in ~/"), QStringLiteral("is empty.")};
    // Shown within a few lines, whatever its length.
    QTest::addRow("long variable") << QStringLiteral("https://") + QString(5000, u'x') + QStringLiteral(".example/api") << QString()
                                   << QStringList{QStringLiteral("\u201Chttps://") + QString(192, u'x') + QStringLiteral("\u2026\u201D comes from")};
}

void tst_MainWindow::startupErrorNamesTheAddress()
{
    QFETCH(QString, variable);
    QFETCH(QString, setting);
    QFETCH(QStringList, named);
    const auto restore = qScopeGuard([] {
        qunsetenv("QUILLMERE_BASE_URL");
        AppFixture::standardDefaults().remove("baseURL");
    });
    if (!variable.isNull())
        qputenv("QUILLMERE_BASE_URL", variable.toUtf8());
    else
        qunsetenv("QUILLMERE_BASE_URL");
    if (!setting.isNull())
        AppFixture::standardDefaults().setString("baseURL", setting.toStdString());
    AppState state;
    QVERIFY(!state.model());
    QQmlEngine engine;
    ui::setUpQmlEngine(engine);
    MainWindowController controller(engine, state, mainSource);
    controller.open();
    QQuickWindow* window = controller.window();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QQuickItem* text = findItem(window->contentItem(), QStringLiteral("startupErrorText"));
    QVERIFY(text);
    const QString shown = text->property("text").toString();
    QVERIFY2(shown.startsWith(QStringLiteral("The Quillmere server address is invalid.\n\n")), qPrintable(shown));
    for (const QString& part : named)
        QVERIFY2(shown.contains(part), qPrintable(shown));
    QVERIFY2(shown.size() < 400, qPrintable(QString::number(shown.size())));
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    writeScreenshots(window, QStringLiteral("error-") + row);
    window->resize(480, 600);
    QTest::qWait(50);
    writeScreenshots(window, QStringLiteral("error-") + row);
}

void tst_MainWindow::closingDestroysTheTree()
{
    AppFixture app;
    AppState state([&] { return ui::ApplicationModel::make(app.options()); });
    QVERIFY(state.model());
    QQmlEngine engine;
    ui::setUpQmlEngine(engine);
    MainWindowController controller(engine, state, mainSource);
    QSignalSpy created(&controller, &MainWindowController::windowCreated);
    QSignalSpy destroyed(&controller, &MainWindowController::windowDestroyed);

    controller.open();
    QPointer<QQuickWindow> first = controller.window();
    QVERIFY(first);
    QVERIFY(QTest::qWaitForWindowExposed(first));
    QPointer<QQuickItem> content = contentOf(first);
    QVERIFY(content);
    QPointer<QQuickItem> root = content->property("item").value<QQuickItem*>();
    QVERIFY(root);
    QVERIFY(!findItem(first->contentItem(), QStringLiteral("startupError")));
    writeScreenshots(first, QStringLiteral("signed-out"));

    // Opening again while it is open raises the same window.
    controller.open();
    QCOMPARE(controller.window(), first.data());
    QCOMPARE(created.size(), 1);

    // Closing takes the window and everything in it; the model stays.
    first->close();
    QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
    QVERIFY(content.isNull());
    QVERIFY(root.isNull());
    QCOMPARE(destroyed.size(), 1);
    QVERIFY(!controller.window());
    QVERIFY(state.model());

    // Opening builds a new tree for the same model.
    controller.open();
    QPointer<QQuickWindow> second = controller.window();
    QVERIFY(second);
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QCOMPARE(created.size(), 2);
    QQuickItem* again = contentOf(second)->property("item").value<QQuickItem*>();
    QVERIFY(again);
    QCOMPARE(second->property("model").value<ui::ApplicationModel*>(), state.model());
}

// The frame kept from an earlier run: a window opened by a new run takes its size when it is sound,
// and the default size when it is not.
void tst_MainWindow::keptFrame_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QSize>("opened");
    const QSize standard(MainWindowController::defaultWidth, MainWindowController::defaultHeight);
    QTest::addRow("kept") << "10 20 1000 700" << QSize(1000, 700);
    QTest::addRow("spaces around") << " 10  20 1000 700 " << QSize(1000, 700);
    QTest::addRow("none") << "" << standard;
    QTest::addRow("three numbers") << "10 20 1000" << standard;
    QTest::addRow("five numbers") << "10 20 1000 700 5" << standard;
    QTest::addRow("words") << "left top wide tall" << standard;
    QTest::addRow("below the minimum") << "0 0 300 200" << standard;
    QTest::addRow("absurdly large") << "0 0 100001 700" << standard;
    QTest::addRow("overflowing") << "0 0 99999999999999999999 700" << standard;
    QTest::addRow("fractions") << "0 0 1000.5 700" << standard;
}

void tst_MainWindow::keptFrame()
{
    QFETCH(QString, kept);
    QFETCH(QSize, opened);
    UserDefaults().setString(MainWindowController::frameKey, kept.toStdString());
    AppState state([] { return Result<std::unique_ptr<ui::ApplicationModel>>(ClientError(ClientError::Code::configuration)); });
    QQmlEngine engine;
    ui::setUpQmlEngine(engine);
    MainWindowController controller(engine, state, mainSource);
    controller.open();
    QQuickWindow* window = controller.window();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->size(), opened);
}

void tst_MainWindow::shortcuts()
{
    AppFixture app;
    AppState state([&] { return ui::ApplicationModel::make(app.options()); });
    auto& model = *state.model();
    QQmlEngine engine;
    ui::setUpQmlEngine(engine);
    MainWindowController controller(engine, state, mainSource);
    controller.open();
    QQuickWindow* window = controller.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // Text size: always there, one step at a time, stopping at the ends.
    QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(model.textSize(), std::string(ui::ApplicationModel::largeTextSize));
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(model.textSize(), std::string(ui::ApplicationModel::defaultTextSize));
    QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(model.textSize(), std::string(ui::ApplicationModel::smallTextSize));

    // Signed out, the sidebar key does nothing; signed in, it shows and hides the sidebar.
    const bool visible = model.sidebarVisible();
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(model.sidebarVisible(), visible);
    // The browser's callback reaches the model as a later launch would hand it over.
    QVERIFY(signIn(model));
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(model.sidebarVisible(), !visible);
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(model.sidebarVisible(), visible);
    QVERIFY(QTest::qWaitFor([&] { return !model.activatingLocalAccount() && !model.closingLocalWork(); }, 60000));
}

// Ctrl+Shift+M in a window opens the model picker of that window's composer and of no other window.
void tst_MainWindow::modelPickerShortcutOnlyInTheActiveWindow()
{
    AppFixture app;
    AppState state([&] { return ui::ApplicationModel::make(app.options()); });
    auto& model = *state.model();
    QVERIFY(signIn(model));
    QQmlEngine engine;
    ui::setUpQmlEngine(engine);
    MainWindowController firstController(engine, state, mainSource);
    MainWindowController secondController(engine, state, mainSource);
    firstController.open();
    secondController.open();
    QQuickWindow* first = firstController.window();
    QQuickWindow* second = secondController.window();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    QVERIFY(QTest::qWaitForWindowExposed(second));
    ui::ModelPickerButtonModel* firstPicker = pickerIn(first);
    ui::ModelPickerButtonModel* secondPicker = pickerIn(second);
    QVERIFY(firstPicker);
    QVERIFY(secondPicker);
    QVERIFY(QTest::qWaitFor([&] { return firstPicker->usable() && secondPicker->usable(); }, 30000));
    // The application's keys, as the delegate installs them.
    ui::KeyMonitor keys({.settingsPresented = [&model] { return model.settingsPresented(); }});
    QCoreApplication::instance()->installEventFilter(&keys);

    QVERIFY(activate(second));
    QTest::keyClick(second, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(secondPicker->presented());
    QVERIFY(!firstPicker->presented());
    secondPicker->setPresented(false);

    QVERIFY(activate(first));
    QTest::keyClick(first, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(firstPicker->presented());
    QVERIFY(!secondPicker->presented());
    firstPicker->setPresented(false);
    QVERIFY(QTest::qWaitFor([&] { return !model.activatingLocalAccount() && !model.closingLocalWork(); }, 60000));
}

// The stop key with nothing to stop types nothing, not even the "." that the keypad's key carries. What
// a popover over the window passes on is heard by the window itself, not as a person moving in it: F6
// leaves the window's focus where it was, and the idle stop key closes the popover, the keypad's too from
// the popover's search field, which it types nothing into.
void tst_MainWindow::keysPassedOnFromAPopover()
{
    AppFixture app;
    AppState state([&] { return ui::ApplicationModel::make(app.options()); });
    auto& model = *state.model();
    QVERIFY(signIn(model));
    QQmlEngine engine;
    ui::setUpQmlEngine(engine);
    MainWindowController controller(engine, state, mainSource);
    controller.open();
    QQuickWindow* window = controller.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    ui::ModelPickerButtonModel* picker = pickerIn(window);
    QVERIFY(picker);
    QVERIFY(QTest::qWaitFor([&] { return picker->usable(); }, 30000));
    QVERIFY(activate(window));
    QQuickItem* editor = findItem(window->contentItem(), QStringLiteral("messageEditor"));
    QVERIFY(editor);
    QQuickItem* textArea = editor->property("textArea").value<QQuickItem*>();
    QVERIFY(textArea);
    textArea->forceActiveFocus();
    QVERIFY(textArea->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Period, Qt::ControlModifier | Qt::KeypadModifier);
    QCOMPARE(model.draft(), std::string());

    picker->setPresented(true);
    ui::PopoverWindow* popover = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        popover = qobject_cast<ui::PopoverWindow*>(QGuiApplication::focusWindow());
        return popover && popover->activeFocusItem();
    }));
    QQuickItem* focused = focusWithin(window);
    QTest::keyClick(popover, Qt::Key_F6);
    QVERIFY(popover->isOpen());
    QCOMPARE(focusWithin(window), focused);

    QTest::keyClick(popover, Qt::Key_Period, Qt::ControlModifier);
    QVERIFY(!popover->isOpen());
    QVERIFY(!picker->presented());
    QVERIFY(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window; }));
    QCOMPARE(model.draft(), std::string());

    // The keypad's Ctrl+. in the picker's search field, with the application's key monitor: the field
    // types no "." and the key closes the popover, as the other one does.
    ui::KeyMonitor monitor({});
    QCoreApplication::instance()->installEventFilter(&monitor);
    picker->setPresented(true);
    QVERIFY(QTest::qWaitFor([&] {
        popover = qobject_cast<ui::PopoverWindow*>(QGuiApplication::focusWindow());
        return popover && popover->activeFocusItem();
    }));
    const QPointer<QQuickItem> search = popover->activeFocusItem();
    QVERIFY(search->property("text").isValid());
    QTest::keyClick(popover, Qt::Key_Period, Qt::ControlModifier | Qt::KeypadModifier);
    QVERIFY(!popover->isOpen());
    QVERIFY(!search || search->property("text").toString().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window; }));
    QVERIFY(QTest::qWaitFor([&] { return !model.activatingLocalAccount() && !model.closingLocalWork(); }, 60000));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
