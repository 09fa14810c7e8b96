// test-needs: desktop
// The questions' answers and the modal alert. Which answer Return and Escape give follows from the
// answers' roles alone, the same through the dialog service, the QML views' DialogAnswers and the
// rules themselves. The alert: a window of its own over a smaller owner, answering exactly once per
// question; it opens with the keyboard on its default answer, the focus ring showing. Return and Enter
// answer the untouched question with its default, Escape and the window's close with its cancel
// answer; Tab, Shift+Tab and the arrow keys move between the answers, and Return, Enter and Space then
// press the answer moved to, destructive or not, save the full-access answer, which takes only Space
// or a click. Each answer is one button: an accepting one filled, a destructive one in the brand
// colour. On the X server, what the window manager reads of a sheet: a dialog of its owner's window,
// of fixed size, without a title bar of its own, above other windows where its owner's window is; and
// where it is: centred on that window and moved the least that keeps it wholly on the screen, when it
// opens and when it grows while open, and in front of its owner's window each time it opens.
#include "Quillmere/Design/DialogService.h"
#include "Quillmere/Design/SheetWindow.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "common/app/QuickScene.h"
#include "common/app/XDesk.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlProperty>
#include <QQuickItem>
#include <QRect>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

using namespace qm::ui;
using qm::test::QuickScene;
using qm::test::XDesk;

namespace {

// The questions of the cases, as their answers in the order shown.
const std::vector<DialogAnswer> keepOrDiscard{{.title = "Cancel", .role = DialogRole::Reject},
                                              {.title = "Discard", .role = DialogRole::Destructive}};
const std::vector<DialogAnswer> saveDiscardOrCancel{{.title = "Save", .role = DialogRole::Accept},
                                                    {.title = "Discard", .role = DialogRole::Destructive},
                                                    {.title = "Cancel", .role = DialogRole::Reject}};
const std::vector<DialogAnswer> chooseOrCancel{{.title = "Choose legacy data", .role = DialogRole::Action},
                                               {.title = "Cancel", .role = DialogRole::Reject}};
const std::vector<DialogAnswer> cancelOrEnable{{.title = "Cancel", .role = DialogRole::Reject},
                                               {.title = "Enable tools", .role = DialogRole::Accept}};
const std::vector<DialogAnswer> fullAccess{
    {.title = "Cancel", .role = DialogRole::Reject},
    {.title = "Allow Full access for this chat", .role = DialogRole::Accept, .pressedByReturn = false}};
const std::vector<DialogAnswer> laterOrNow{{.title = "Later", .role = DialogRole::Action},
                                           {.title = "Now", .role = DialogRole::Accept}};
const std::vector<DialogAnswer> neither{{.title = "One", .role = DialogRole::Action}, {.title = "Two", .role = DialogRole::Action}};

// The answers as a QML list of DialogAnswers.make calls.
QByteArray qmlAnswers(const std::vector<DialogAnswer>& answers)
{
    QByteArray list = "[";
    for (const DialogAnswer& answer : answers) {
        const char* role = answer.role == DialogRole::Accept        ? "Accept"
                           : answer.role == DialogRole::Reject      ? "Reject"
                           : answer.role == DialogRole::Destructive ? "Destructive"
                                                                    : "Action";
        list += (list.size() > 1 ? ", " : "") + QByteArray("DialogAnswers.make('") + answer.title.toUtf8() + "', DialogRole." + role
              + (answer.pressedByReturn ? ")" : ", false)");
    }
    return list + "]";
}

// An owner the size of the quick chat's panel, with an alert asking `answers` that records what it
// is answered, index and role.
QByteArray alertScene(const std::vector<DialogAnswer>& answers, const QByteArray& heading = "Discard this chat?")
{
    return "Item { id: owner; anchors.fill: parent\n property var answers: []\n property var roles: []\n"
           " AlertDialog { objectName: 'alert'; owner: owner; heading: '" + heading + "';"
           "  message: 'Unsaved messages will be lost.'; answers: " + qmlAnswers(answers) + ";"
           "  onAnswered: (index, role) => { owner.answers = owner.answers.concat([index]);"
           "                                owner.roles = owner.roles.concat([role]) } } }";
}

QList<int> recorded(QuickScene& scene, const char* name)
{
    QList<int> values;
    for (const QVariant& value : scene.root()->property(name).toList())
        values << value.toInt();
    return values;
}

// The alert's buttons, shown or not, left to right.
QList<QQuickItem*> buttonsOf(SheetWindow* alert)
{
    QList<QQuickItem*> buttons;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (child->inherits("QQuickAbstractButton"))
                buttons << child;
            collect(child);
        }
    };
    collect(alert->contentItem());
    std::sort(buttons.begin(), buttons.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene(QPointF()).x() < b->mapToScene(QPointF()).x();
    });
    return buttons;
}

// The button that has the keyboard, or null.
QQuickItem* keyboardButton(SheetWindow* alert)
{
    QQuickItem* item = alert->activeFocusItem();
    return item && item->inherits("QQuickAbstractButton") ? item : nullptr;
}

// Whether `button` draws its focus ring.
bool ringShows(QQuickItem* button)
{
    QQuickItem* ring = qm::test::findItem(button, QStringLiteral("focusRing"));
    return ring && QQmlProperty::read(ring, QStringLiteral("border.color")).value<QColor>().alpha() > 0;
}

// The keys of the cases, by name.
struct NamedKey {
    QLatin1String name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = {};
};
const NamedKey keys[] = {{QLatin1String("Tab"), Qt::Key_Tab},       {QLatin1String("Backtab"), Qt::Key_Tab, Qt::ShiftModifier},
                         {QLatin1String("Left"), Qt::Key_Left},     {QLatin1String("Right"), Qt::Key_Right},
                         {QLatin1String("Return"), Qt::Key_Return}, {QLatin1String("Enter"), Qt::Key_Enter, Qt::KeypadModifier},
                         {QLatin1String("Space"), Qt::Key_Space},   {QLatin1String("Escape"), Qt::Key_Escape}};

QCoro::Task<int> askAndKeep(DialogService& dialogs, DialogAlert alert, std::optional<int>& answer)
{
    answer = co_await dialogs.ask(std::move(alert));
    co_return *answer;
}

} // namespace

class tst_AlertDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qm::test::setUpQuickTests();
        SystemAppearance::instance().setReduceMotion(true);
    }

    // Which answer Return gives on the untouched question, and which Escape gives, by the roles alone:
    // the rules, the same read by a QML view from the answers it made, and a question of the dialog
    // service, which hands its asker the default on Return and the cancel answer on Escape.
    void defaultAndCancelByRole_data()
    {
        QTest::addColumn<std::vector<DialogAnswer>>("answers");
        QTest::addColumn<int>("byReturn"); // -1: none
        QTest::addColumn<int>("byEscape");
        QTest::addRow("the accepting answer, not the destructive one") << saveDiscardOrCancel << 0 << 2;
        QTest::addRow("nothing accepts: the cancel answer") << keepOrDiscard << 0 << 0;
        QTest::addRow("an ordinary answer is no default") << chooseOrCancel << 1 << 1;
        QTest::addRow("accepting after the cancel answer") << cancelOrEnable << 1 << 0;
        QTest::addRow("an accepting answer only its button gives: no default") << fullAccess << -1 << 0;
        QTest::addRow("no cancel answer") << laterOrNow << 1 << -1;
        QTest::addRow("neither") << neither << -1 << -1;
        QTest::addRow("a destructive answer alone") << std::vector<DialogAnswer>{{.title = "Delete", .role = DialogRole::Destructive}}
                                                    << -1 << -1;
        QTest::addRow("no answers") << std::vector<DialogAnswer>{} << -1 << -1;
    }
    void defaultAndCancelByRole()
    {
        QFETCH(std::vector<DialogAnswer>, answers);
        QFETCH(int, byReturn);
        QFETCH(int, byEscape);
        QCOMPARE(defaultAnswer(answers).value_or(-1), byReturn);
        QCOMPARE(cancelAnswer(answers).value_or(-1), byEscape);

        // As QML makes and reads them.
        DialogAnswers forViews;
        QVariantList made;
        for (const DialogAnswer& answer : answers) {
            made << QVariant::fromValue(forViews.make(answer.title, answer.role, answer.pressedByReturn));
            QCOMPARE(made.constLast().value<DialogAnswer>(), answer);
        }
        QCOMPARE(forViews.defaultIndex(made), byReturn);
        QCOMPARE(forViews.cancelIndex(made), byEscape);

        // Asked through the service, Return and Escape as the view passes them on.
        for (const bool escape : {false, true}) {
            DialogService dialogs;
            std::optional<int> answered;
            auto asking = askAndKeep(dialogs, DialogAlert{.message = "Question?", .answers = answers}, answered);
            QVERIFY(dialogs.current());
            QCOMPARE(dialogs.current()->answers(), made);
            const int expected = escape ? byEscape : byReturn;
            QCOMPARE(escape ? dialogs.current()->chooseCancel() : dialogs.current()->chooseDefault(), expected >= 0);
            if (expected >= 0)
                QTRY_COMPARE(answered, std::optional(expected));
        }
    }

    // An alert over an owner the size of the quick chat's panel, answered as `how` says: keys one after
    // another ("Tab", "Backtab", "Left", "Right", "Return", "Enter", "Space", "Escape"), the window
    // closed, or a click on the button at an index. Each answer draws one button, by its role; the
    // keyboard starts on the default answer with its ring showing (on none where there is no default),
    // and the question answers once, or still waits.
    void answers_data()
    {
        QTest::addColumn<std::vector<DialogAnswer>>("answers");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<int>>("expected"); // empty: it still waits

        // The quick chat's "Start a new quick chat?": "Cancel" is the default, "Discard" destroys.
        QTest::addRow("Return: the default") << keepOrDiscard << "Return" << QList<int>{0};
        QTest::addRow("Enter: the default") << keepOrDiscard << "Enter" << QList<int>{0};
        QTest::addRow("Escape: the cancel answer") << keepOrDiscard << "Escape" << QList<int>{0};
        QTest::addRow("closed by the window manager: the cancel answer") << keepOrDiscard << "close" << QList<int>{0};
        QTest::addRow("Tab to the destructive answer, Return presses it") << keepOrDiscard << "Tab Return" << QList<int>{1};
        QTest::addRow("Tab to the destructive answer, Enter presses it") << keepOrDiscard << "Tab Enter" << QList<int>{1};
        QTest::addRow("Tab to the destructive answer, Space presses it") << keepOrDiscard << "Tab Space" << QList<int>{1};
        QTest::addRow("Shift+Tab to the destructive answer, Return") << keepOrDiscard << "Backtab Return" << QList<int>{1};
        QTest::addRow("Right to the destructive answer, Return") << keepOrDiscard << "Right Return" << QList<int>{1};
        QTest::addRow("Right then Left, Return: back on the default") << keepOrDiscard << "Right Left Return" << QList<int>{0};
        QTest::addRow("Left on the first answer stays there") << keepOrDiscard << "Left Return" << QList<int>{0};
        QTest::addRow("Tab twice, Return: round to the default") << keepOrDiscard << "Tab Tab Return" << QList<int>{0};
        QTest::addRow("Tab, then Escape: the cancel answer") << keepOrDiscard << "Tab Escape" << QList<int>{0};
        QTest::addRow("a click on the destructive answer") << keepOrDiscard << "click 1" << QList<int>{1};
        QTest::addRow("a click on the cancel answer") << keepOrDiscard << "click 0" << QList<int>{0};

        // "Save your changes?": Return saves; Right reaches "Discard", Shift+Tab goes round to "Cancel".
        QTest::addRow("three answers: Return saves") << saveDiscardOrCancel << "Return" << QList<int>{0};
        QTest::addRow("three answers: Escape cancels") << saveDiscardOrCancel << "Escape" << QList<int>{2};
        QTest::addRow("three answers: closed cancels") << saveDiscardOrCancel << "close" << QList<int>{2};
        QTest::addRow("three answers: Shift+Tab round to Cancel, Return") << saveDiscardOrCancel << "Backtab Return" << QList<int>{2};
        QTest::addRow("three answers: Right to Discard, Return") << saveDiscardOrCancel << "Right Return" << QList<int>{1};
        QTest::addRow("three answers: a click") << saveDiscardOrCancel << "click 1" << QList<int>{1};

        // The legacy import: "Cancel" is the default, "Choose legacy data" only what the person moves to.
        QTest::addRow("an ordinary answer: Return cancels") << chooseOrCancel << "Return" << QList<int>{1};
        QTest::addRow("an ordinary answer: Shift+Tab to it, Return") << chooseOrCancel << "Backtab Return" << QList<int>{0};

        // Full access: no default, the keyboard on no answer; Return and Enter never allow, not even on
        // the answer, which Space or a click gives.
        QTest::addRow("full access: Return answers nothing") << fullAccess << "Return" << QList<int>{};
        QTest::addRow("full access: Enter answers nothing") << fullAccess << "Enter" << QList<int>{};
        QTest::addRow("full access: Escape cancels") << fullAccess << "Escape" << QList<int>{0};
        QTest::addRow("full access: Tab to Cancel, Return cancels") << fullAccess << "Tab Return" << QList<int>{0};
        QTest::addRow("full access: Tab to Allow, Return answers nothing") << fullAccess << "Tab Tab Return" << QList<int>{};
        QTest::addRow("full access: Tab to Allow, Enter answers nothing") << fullAccess << "Tab Tab Enter" << QList<int>{};
        QTest::addRow("full access: Right to Allow, Return answers nothing") << fullAccess << "Tab Right Return" << QList<int>{};
        QTest::addRow("full access: Tab to Allow, Space allows") << fullAccess << "Tab Tab Space" << QList<int>{1};
        QTest::addRow("full access: a click allows") << fullAccess << "click 1" << QList<int>{1};
        QTest::addRow("full access: closed cancels") << fullAccess << "close" << QList<int>{0};

        // Without a cancel answer Escape waits and the close takes the default; with neither, Return
        // waits too and the close shows the question again.
        QTest::addRow("no cancel: Escape waits") << laterOrNow << "Escape" << QList<int>{};
        QTest::addRow("no cancel: closed is the default") << laterOrNow << "close" << QList<int>{1};
        QTest::addRow("neither: Return waits") << neither << "Return" << QList<int>{};
        QTest::addRow("neither: closed shows it again") << neither << "close" << QList<int>{};
    }
    void answers()
    {
        QFETCH(std::vector<DialogAnswer>, answers);
        QFETCH(QString, how);
        QFETCH(QList<int>, expected);
        QuickScene owner(alertScene(answers), AppTheme::Light, QSize(470, 180));
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        QVERIFY(alert);
        alert->setProperty("open", true);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        // Larger than the quick-chat-sized owner, which a popup inside it could not be.
        QVERIFY(alert->width() > 370);
        QVERIFY(alert->height() > 100);

        // One button per answer, in order, drawn by its role.
        const QList<QQuickItem*> buttons = buttonsOf(alert);
        QCOMPARE(buttons.size(), qsizetype(answers.size()));
        for (std::size_t i = 0; i < answers.size(); ++i) {
            QVERIFY(buttons[qsizetype(i)]->isVisible());
            QCOMPARE(buttons[qsizetype(i)]->property("text").toString(), answers[i].title);
            QCOMPARE(buttons[qsizetype(i)]->property("kind").toInt(), answers[i].role == DialogRole::Accept ? 0 : 1); // primary, secondary
            QCOMPARE(buttons[qsizetype(i)]->property("destructive").toBool(), answers[i].role == DialogRole::Destructive);
        }

        // The keyboard starts on the default answer, its ring showing; with no default, on none.
        if (!qm::test::waitForKeyboard(alert))
            qWarning("the alert never took the keyboard");
        const int byReturn = defaultAnswer(answers).value_or(-1);
        if (byReturn >= 0) {
            QTRY_COMPARE(keyboardButton(alert), buttons[byReturn]);
            QVERIFY(ringShows(buttons[byReturn]));
        } else {
            QCOMPARE(keyboardButton(alert), nullptr);
        }
        if (QTest::currentDataTag() == QLatin1String("Return: the default") || QTest::currentDataTag() == QLatin1String("three answers: Return saves")
            || QTest::currentDataTag() == QLatin1String("full access: Return answers nothing"))
            owner.grab(alert, QStringLiteral("alert"), QStringLiteral("open-%1").arg(byReturn >= 0 ? answers[byReturn].title.toLower() : QStringLiteral("no-default")));

        if (how == QLatin1String("close")) {
            alert->close();
        } else if (how.startsWith(QLatin1String("click "))) {
            QQuickItem* button = buttons[how.section(QLatin1Char(' '), 1).toInt()];
            QTest::mouseClick(alert, Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        } else {
            for (const QString& key : how.split(u' ')) {
                QQuickItem* before = keyboardButton(alert);
                const auto named = std::find_if(std::begin(keys), std::end(keys), [&](const NamedKey& k) { return key == k.name; });
                QVERIFY2(named != std::end(keys), qPrintable(key));
                QTest::keyClick(alert, named->key, named->modifiers);
                // A button the person moves to shows its ring.
                if (key == u"Tab" || key == u"Backtab" || ((key == u"Left" || key == u"Right") && keyboardButton(alert) != before)) {
                    QVERIFY(keyboardButton(alert));
                    QVERIFY(ringShows(keyboardButton(alert)));
                }
            }
        }
        QTRY_COMPARE(recorded(owner, "answers"), expected);
        QCoreApplication::processEvents();
        QCOMPARE(recorded(owner, "answers"), expected);
        if (expected.isEmpty()) {
            // Still waiting, it stays (or comes back) on the screen.
            QTRY_VERIFY(alert->isVisible() && alert->property("open").toBool());
            return;
        }
        // Each answer comes with its role, and closes the question.
        QCOMPARE(recorded(owner, "roles"), QList<int>{int(answers[std::size_t(expected.constFirst())].role)});
        QVERIFY(!alert->isVisible());
        QVERIFY(!alert->property("open").toBool());
    }

    // Opened again, the question starts afresh: the keyboard back on its default.
    void opensAgainOnTheDefault()
    {
        QuickScene owner(alertScene(saveDiscardOrCancel), AppTheme::Light, QSize(470, 180));
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        QVERIFY(alert);
        for (int opening = 0; opening < 2; ++opening) {
            alert->setProperty("open", true);
            QVERIFY(QTest::qWaitForWindowExposed(alert));
            QVERIFY(qm::test::waitForKeyboard(alert));
            QTRY_VERIFY(keyboardButton(alert));
            QCOMPARE(keyboardButton(alert)->property("text").toString(), u"Save");
            QVERIFY(ringShows(keyboardButton(alert)));
            QTest::keyClick(alert, Qt::Key_Tab);
            QCOMPARE(keyboardButton(alert)->property("text").toString(), u"Discard");
            QTest::keyClick(alert, Qt::Key_Return);
            QTRY_COMPARE(recorded(owner, "answers").size(), opening + 1);
            QCOMPARE(recorded(owner, "answers").constLast(), 1);
            QTRY_VERIFY(!alert->isVisible());
        }
    }

    // What the window manager reads of an alert and of a sheet: a dialog (not a window of its own, with
    // minimise and maximise) for its owner's window, of fixed size, with no title bar: the content
    // carries the heading, which would otherwise show twice.
    void aDialogOfItsWindow_data()
    {
        QTest::addColumn<QByteArray>("dialog");
        QTest::addRow("alert") << QByteArray("AlertDialog { objectName: 'dialog'; owner: owner; heading: 'Delete chat?'; answers: ")
                                      + qmlAnswers({{.title = "Cancel", .role = DialogRole::Reject},
                                                    {.title = "Delete", .role = DialogRole::Destructive}})
                                      + " }";
        QTest::addRow("sheet") << QByteArray("SheetWindow { objectName: 'dialog'; owner: owner; title: 'Rename chat'\n"
                                             " Rectangle { implicitWidth: 295; implicitHeight: 160 } }");
    }
    void aDialogOfItsWindow()
    {
        QFETCH(QByteArray, dialog);
        QuickScene owner("Item { id: owner; anchors.fill: parent\n " + dialog + " }", AppTheme::Light, QSize(470, 300));
        QVERIFY(owner.show());
        auto* sheet = owner.root()->findChild<SheetWindow*>(QStringLiteral("dialog"));
        QVERIFY(sheet);
        sheet->setProperty("open", true);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        XDesk desk;
        QVERIFY2(desk.isOpen(), "no X display");
        const WId window = sheet->winId();
        QCOMPARE(desk.transientFor(window), owner.window()->winId());
        QCOMPARE(desk.windowTypes(window).value(0), QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG"));
        // Fixed: the smallest size is the largest.
        const QSize least = desk.minimumSize(window);
        QVERIFY(least.isValid());
        QCOMPARE(desk.maximumSize(window), least);
        QCOMPARE(least.width(), sheet->width());
        // The Motif hints' decorations: none, so neither a title bar nor minimise and maximise buttons.
        const auto decorations = desk.decorations(window);
        QVERIFY(decorations.has_value());
        QCOMPARE(*decorations, 0ul);
        owner.grab(sheet, QStringLiteral("dialog-frame"), QString::fromLatin1(QTest::currentDataTag()));
    }

    // Where a window asked for over another goes: centred on it, then moved the least that keeps it
    // within the screen's available area; one larger than that area keeps its top left corner in it.
    void placement_data()
    {
        QTest::addColumn<QRect>("asker");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("room");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1280, 1024);
        const QSize question(420, 226);
        QTest::addRow("centred") << QRect(100, 100, 800, 600) << QSize(300, 200) << screen << QRect(350, 300, 300, 200);
        // The quick-chat panel at the foot of the screen, asking its quit question.
        QTest::addRow("over a window at the foot") << QRect(405, 844, 470, 180) << question << screen << QRect(430, 798, 420, 226);
        QTest::addRow("over a window at the right edge") << QRect(1100, 300, 400, 300) << QSize(300, 200) << screen
                                                         << QRect(980, 350, 300, 200);
        QTest::addRow("over a window off the top left") << QRect(-300, -200, 400, 300) << QSize(300, 400) << screen
                                                        << QRect(0, 0, 300, 400);
        QTest::addRow("larger than the screen") << QRect(0, 0, 1280, 1024) << QSize(1400, 1100) << screen
                                                << QRect(0, 0, 1400, 1100);
        QTest::addRow("on a second screen") << QRect(1300, 900, 470, 180) << question << QRect(1280, 0, 1920, 1080)
                                            << QRect(1325, 854, 420, 226);
        QTest::addRow("on no known screen") << QRect(405, 844, 470, 180) << question << QRect() << QRect(430, 821, 420, 226);
    }
    void placement()
    {
        QFETCH(QRect, asker);
        QFETCH(QSize, size);
        QFETCH(QRect, room);
        QFETCH(QRect, expected);
        QCOMPARE(SheetWindow::placement(asker, size, room), expected);
    }

    // A question asked over a window at the foot of the screen (the quick-chat panel's place), and one
    // that grows while it is open there: the X server has it wholly on the screen, over its window.
    void whollyOnTheScreen_data()
    {
        QTest::addColumn<QSize>("ownerSize");
        QTest::addColumn<bool>("grows");
        QTest::addRow("asked over a low window") << QSize(300, 80) << false;
        QTest::addRow("grown while open") << QSize(470, 180) << true;
    }
    void whollyOnTheScreen()
    {
        QFETCH(QSize, ownerSize);
        QFETCH(bool, grows);
        QuickScene owner(alertScene(keepOrDiscard, "Quit with unsaved quick chat changes?"), AppTheme::Light, ownerSize);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        owner.window()->setPosition(screen.center().x() - ownerSize.width() / 2, screen.bottom() + 1 - ownerSize.height());
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        QVERIFY(alert);
        alert->setProperty("open", true);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        if (grows) {
            const int height = alert->height();
            alert->setProperty("message", QStringLiteral("Unsaved messages will be lost. ").repeated(12));
            QTRY_VERIFY(alert->height() > height + 60);
        }
        XDesk desk;
        QVERIFY2(desk.isOpen(), "no X display");
        QRect placed;
        QTRY_VERIFY2((placed = desk.frame(alert->winId())).size() == alert->size() && screen.contains(placed),
                     qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6").arg(placed.x()).arg(placed.y()).arg(placed.width())
                                    .arg(placed.height()).arg(screen.width()).arg(screen.height())));
        QVERIFY(placed.intersects(owner.window()->geometry()));
    }

    // Asked over a window that stays above the others (the quick-chat panel), the question does too,
    // and each time it opens it comes in front of that window, which may have been raised since.
    void aboveItsWindow()
    {
        QuickScene owner(alertScene(keepOrDiscard, "Start a new quick chat?"), AppTheme::Light, QSize(470, 180));
        owner.window()->setFlag(Qt::WindowStaysOnTopHint);
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        QVERIFY(alert);
        XDesk desk;
        QVERIFY2(desk.isOpen(), "no X display");
        const auto above = [&] { return desk.stackingIndex(alert->winId()) > desk.stackingIndex(owner.window()->winId()); };
        for (int opening = 0; opening < 2; ++opening) {
            alert->setProperty("open", true);
            QVERIFY(QTest::qWaitForWindowExposed(alert));
            QVERIFY2(desk.states(alert->winId()).contains(QStringLiteral("_NET_WM_STATE_ABOVE")),
                     qPrintable(desk.states(alert->winId()).join(u' ')));
            QTRY_VERIFY(above());
            alert->setProperty("open", false);
            QTRY_VERIFY(!alert->isExposed());
            // (Sent at once: Qt sends a request that nothing else follows only with the next one.)
            owner.window()->raise();
            QGuiApplication::sync();
            QTRY_VERIFY(!above());
        }
    }
};

QTEST_MAIN(tst_AlertDialog)
#include "tst_AlertDialog.moc"
