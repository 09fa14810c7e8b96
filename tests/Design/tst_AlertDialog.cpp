// test-needs: desktop
// The modal alert: a window of its own over a smaller owner, answering exactly once per question. The
// two-answer form gives 1000 for the first button and Return, 1001 for the second button, Escape and the
// window's close button; a destructive first answer leaves Return and Enter to the second, and a
// question with a risky first answer has no default at all. Tab moves the keyboard between the answers,
// Space presses the one it is on, and so does Return unless that one destroys. The list form answers
// with the chosen button's index or code. On the X server, what the window manager reads of a
// sheet: a dialog of its owner's window, of fixed size, without a title bar of its own, above other
// windows where its owner's window is; and where it is: centred on that window, moved the least that
// keeps it wholly on the screen, when it opens and when it grows while open, and above its owner's
// window each time it opens.
#include "Quillmere/Design/SheetWindow.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Tools/ToolExecutor.h"

#include "common/app/QuickScene.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QQuickItem>
#include <QRect>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace qm::ui;
using qm::test::QuickScene;

namespace {

const QByteArray scene = "Item { id: owner; anchors.fill: parent\n property var answers: []\n"
                         " AlertDialog { objectName: 'alert'; owner: owner; heading: 'Discard this chat?';"
                         "  message: 'Unsaved messages will be lost.'; firstButton: 'Discard'; secondButton: 'Cancel';"
                         "  firstIsDestructive: true; onAnswered: (code) => owner.answers = owner.answers.concat([code]) } }";

QList<int> answersOf(QuickScene& scene)
{
    QList<int> codes;
    for (const QVariant& code : scene.root()->property("answers").toList())
        codes << code.toInt();
    return codes;
}

// Answers with Return, Escape or the window's close, as `how` says; false for a click.
bool answerByKeyOrClose(SheetWindow* alert, const QString& how)
{
    // On the X server the keys reach the alert once it holds the keyboard, as a person waits for it.
    if ((how == QLatin1String("return") || how == QLatin1String("enter") || how == QLatin1String("escape"))
        && !qm::test::waitForKeyboard(alert))
        qWarning("the alert never took the keyboard");
    if (how == QLatin1String("return"))
        QTest::keyClick(alert, Qt::Key_Return);
    else if (how == QLatin1String("enter"))
        QTest::keyClick(alert, Qt::Key_Enter, Qt::KeypadModifier);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(alert, Qt::Key_Escape);
    else if (how == QLatin1String("close"))
        alert->close();
    else
        return false;
    return true;
}

// The alert's shown buttons, left to right.
QList<QQuickItem*> shownButtons(SheetWindow* alert)
{
    QList<QQuickItem*> buttons;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (child->inherits("QQuickAbstractButton") && child->isVisible())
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

// What a program of x11-utils prints.
QString x11Utility(const QString& program, const QStringList& arguments)
{
    QProcess utility;
    utility.start(program, arguments);
    if (!utility.waitForFinished(10000))
        return program + QStringLiteral(" did not answer");
    return QString::fromUtf8(utility.readAllStandardOutput());
}

// The properties of `window` as xprop prints them, one per line.
QString windowProperties(const QWindow* window)
{
    return x11Utility(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("WM_TRANSIENT_FOR"),
                                                QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("_MOTIF_WM_HINTS"),
                                                QStringLiteral("WM_NORMAL_HINTS"), QStringLiteral("_NET_WM_STATE")});
}

// Where the X server has `window` on the screen (a null rectangle when it cannot tell).
QRect placeOnScreen(const QWindow* window)
{
    const QString info = x11Utility(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
    const auto number = [&](const char* label) {
        const QRegularExpression line(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)"));
        const auto match = line.match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

// The X server's stacking order of the top-level windows, lowest first.
QList<WId> stackingOrder()
{
    QList<WId> order;
    const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-f]+) "), QRegularExpression::MultilineOption);
    auto matches = child.globalMatch(x11Utility(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}));
    while (matches.hasNext())
        order.prepend(WId(matches.next().captured(1).toULongLong(nullptr, 16)));
    return order;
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

    void answers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::addRow("Return") << "return" << 1000;
        QTest::addRow("Enter") << "enter" << 1000;
        // The keyboard starts on the default: Tab takes it to "Cancel", where Return presses "Cancel".
        QTest::addRow("Tab then Return") << "tab return" << 1001;
        QTest::addRow("Tab then Space") << "tab space" << 1001;
        // A destructive first answer is no default: Return and Enter answer "Cancel" instead, where
        // the keyboard starts.
        QTest::addRow("Return on a destructive answer") << "return" << 1001;
        QTest::addRow("Enter on a destructive answer") << "enter" << 1001;
        // Tab takes the keyboard to the destructive answer: Space presses it, Return leaves it waiting.
        QTest::addRow("Tab then Space on a destructive answer") << "tab space" << 1000;
        QTest::addRow("Tab then Return on a destructive answer") << "tab return" << -1;
        QTest::addRow("Tab, Tab then Return on a destructive answer") << "tab tab return" << 1001;
        QTest::addRow("Escape") << "escape" << 1001;
        QTest::addRow("closed by the window manager") << "close" << 1001;
        QTest::addRow("first button") << "first" << 1000;
        QTest::addRow("second button") << "second" << 1001;
    }
    void answers()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        const bool destructive = QByteArray(QTest::currentDataTag()).contains("destructive");
        QuickScene owner(destructive ? scene : QByteArray(scene).replace("firstIsDestructive: true", "firstIsDestructive: false"),
                         AppTheme::Light, QSize(470, 180));
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        QVERIFY(alert);
        alert->setProperty("open", true);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        // The keyboard starts on the default answer, or on "Cancel" when the first answer destroys.
        QTRY_VERIFY(alert->activeFocusItem());
        QCOMPARE(alert->activeFocusItem()->property("text").toString(), destructive ? u"Cancel" : u"Discard");
        if (how.contains(u' ')) {
            if (!qm::test::waitForKeyboard(alert))
                qWarning("the alert never took the keyboard");
            for (const QString& key : how.split(u' ')) {
                QTest::keyClick(alert, key == u"tab" ? Qt::Key_Tab : key == u"space" ? Qt::Key_Space : Qt::Key_Return);
            }
            if (code < 0) {
                // Return left the destructive answer waiting for its button.
                QCoreApplication::processEvents();
                QCOMPARE(answersOf(owner), QList<int>{});
                QVERIFY(alert->isVisible());
                QCOMPARE(alert->activeFocusItem()->property("text").toString(), u"Discard");
                QTest::keyClick(alert, Qt::Key_Escape);
                code = 1001;
            }
        } else if (!answerByKeyOrClose(alert, how)) {
            // Larger than the quick-chat-sized owner, which a popup inside it could not be.
            QVERIFY(alert->width() > 370);
            QVERIFY(alert->height() > 100);
            owner.grab(alert, QStringLiteral("alert"), destructive ? QStringLiteral("open-destructive") : QStringLiteral("open"));
            const QList<QQuickItem*> buttons = shownButtons(alert);
            QCOMPARE(buttons.size(), 2);
            QQuickItem* button = buttons[how == QLatin1String("first") ? 1 : 0];
            QTest::mouseClick(alert, Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        }
        QTRY_COMPARE(answersOf(owner), QList<int>{code});
        QVERIFY(!alert->isVisible());
        QVERIFY(!alert->property("open").toBool());
        // Nothing answers twice.
        QCoreApplication::processEvents();
        QCOMPARE(answersOf(owner), QList<int>{code});
    }

    // The full-access question: Return and Enter answer nothing, the keyboard starts on "Cancel",
    // and only a click allows.
    void riskyFirstAnswerHasNoDefault()
    {
        const QByteArray risky =
            "Item { id: owner; anchors.fill: parent\n property var answers: []\n"
            " AlertDialog { objectName: 'alert'; owner: owner; heading: 'Allow Full access?'; returnAnswers: false;"
            "  message: '" + QByteArray(qm::ToolExecutor::fullAccessDisclosure.data(), qsizetype(qm::ToolExecutor::fullAccessDisclosure.size())) + "';"
            "  firstButton: 'Allow full access for this chat'; secondButton: 'Cancel'; firstIsDestructive: true;"
            "  onAnswered: (code) => owner.answers = owner.answers.concat([code]) } }";
        QuickScene owner(risky, AppTheme::Light, QSize(470, 180));
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        alert->setProperty("open", true);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        QTRY_VERIFY(alert->activeFocusItem() && alert->activeFocusItem()->property("text").toString() == u"Cancel");
        owner.grab(alert, QStringLiteral("full-access-confirmation"), QStringLiteral("open"));
        QTest::keyClick(alert, Qt::Key_Return);
        QTest::keyClick(alert, Qt::Key_Enter);
        QCoreApplication::processEvents();
        QCOMPARE(answersOf(owner), QList<int>{});
        QVERIFY(alert->isVisible());
        QTest::keyClick(alert, Qt::Key_Escape);
        QTRY_COMPARE(answersOf(owner), QList<int>{1001});
    }

    // What the window manager reads of an alert and of a sheet: a dialog (not a window of its own, with
    // minimise and maximise) for its owner's window, of fixed size, with no title bar: the content
    // carries the heading, which would otherwise show twice.
    void aDialogOfItsWindow_data()
    {
        QTest::addColumn<QByteArray>("dialog");
        QTest::addRow("alert") << QByteArray("AlertDialog { objectName: 'dialog'; owner: owner; heading: 'Delete chat?';"
                                             " firstButton: 'Delete'; secondButton: 'Cancel' }");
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
        const QString properties = windowProperties(sheet);
        const QString owned = QStringLiteral("window id # 0x%1").arg(owner.window()->winId(), 0, 16);
        QVERIFY2(properties.contains(QStringLiteral("WM_TRANSIENT_FOR(WINDOW): ") + owned), qPrintable(properties));
        QVERIFY2(properties.contains(QStringLiteral("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG")), qPrintable(properties));
        // Fixed: the smallest size is the largest.
        const QRegularExpression smallest(QStringLiteral("minimum size: (\\d+) by (\\d+)"));
        const QRegularExpression largest(QStringLiteral("maximum size: (\\d+) by (\\d+)"));
        const auto least = smallest.match(properties);
        const auto most = largest.match(properties);
        QVERIFY2(least.hasMatch() && most.hasMatch(), qPrintable(properties));
        QCOMPARE(most.captured(1) + u'x' + most.captured(2), least.captured(1) + u'x' + least.captured(2));
        QCOMPARE(least.captured(1).toInt(), sheet->width());
        // The Motif hints' decorations (flags, functions, decorations, ...): none, so neither a title
        // bar nor minimise and maximise buttons.
        const QRegularExpression motif(QStringLiteral("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)"));
        const auto hints = motif.match(properties);
        QVERIFY2(hints.hasMatch(), qPrintable(properties));
        QVERIFY2(hints.captured(1).toUInt(nullptr, 16) & 0x2, qPrintable(properties)); // decorations given
        QCOMPARE(hints.captured(3).toUInt(nullptr, 16), 0u);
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
        QuickScene owner("Item { id: owner; anchors.fill: parent\n"
                         " AlertDialog { objectName: 'alert'; owner: owner; heading: 'Quit with unsaved quick chat changes?';"
                         "  message: 'Your quick chat will be lost.'; firstButton: 'Quit'; secondButton: 'Cancel' } }",
                         AppTheme::Light, ownerSize);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        owner.window()->setPosition(screen.center().x() - ownerSize.width() / 2, screen.bottom() + 1 - ownerSize.height());
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        QVERIFY(alert);
        alert->setProperty("open", true);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        if (grows) {
            const int height = alert->height();
            alert->setProperty("message", QStringLiteral("Your quick chat will be lost. ").repeated(12));
            QTRY_VERIFY(alert->height() > height + 60);
        }
        QRect placed;
        QTRY_VERIFY2((placed = placeOnScreen(alert)).size() == alert->size() && screen.contains(placed),
                     qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6").arg(placed.x()).arg(placed.y()).arg(placed.width())
                                    .arg(placed.height()).arg(screen.width()).arg(screen.height())));
        QVERIFY(placed.intersects(owner.window()->geometry()));
    }

    // Asked over a window that stays above the others (the quick-chat panel), the question does too,
    // and each time it opens it comes above that window, which may have been raised since it last did.
    void aboveItsWindow()
    {
        QuickScene owner("Item { id: owner; anchors.fill: parent\n"
                         " AlertDialog { objectName: 'alert'; owner: owner; heading: 'Start a new quick chat?';"
                         "  firstButton: 'New chat'; secondButton: 'Cancel' } }",
                         AppTheme::Light, QSize(470, 180));
        owner.window()->setFlag(Qt::WindowStaysOnTopHint);
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        QVERIFY(alert);
        const auto above = [&] {
            const QList<WId> order = stackingOrder();
            return order.indexOf(alert->winId()) > order.indexOf(owner.window()->winId());
        };
        for (int opening = 0; opening < 2; ++opening) {
            alert->setProperty("open", true);
            QVERIFY(QTest::qWaitForWindowExposed(alert));
            QVERIFY2(windowProperties(alert).contains(QStringLiteral("_NET_WM_STATE_ABOVE")), qPrintable(windowProperties(alert)));
            QTRY_VERIFY(above());
            alert->setProperty("open", false);
            QTRY_VERIFY(!alert->isExposed());
            // (Sent at once: Qt sends a request that nothing else follows only with the next one.)
            owner.window()->raise();
            QGuiApplication::sync();
            QTRY_VERIFY(!above());
        }
    }

    // A question given as a list of answers: each button answers with its index (or its code), Return
    // with the default, Escape and the window's close with the cancel, the close with the default when
    // there is no cancel; a key with no button to answer leaves the question waiting, and a close with
    // neither shows it again.
    void listOfAnswers_data()
    {
        QTest::addColumn<QByteArray>("buttons");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<int>>("expected");
        const QByteArray three = "[{ title: 'Don\\'t save' }, { title: 'Cancel', isCancel: true },"
                                 " { title: 'Save', isDefault: true }]";
        const QByteArray noCancel = "[{ title: 'Later' }, { title: 'Now', isDefault: true, code: 7 }]";
        const QByteArray neither = "[{ title: 'One' }, { title: 'Two' }]";
        QTest::addRow("Return: the default") << three << "return" << QList<int>{2};
        const QByteArray destructiveDefault = "[{ title: 'Cancel', isCancel: true },"
                                              " { title: 'Discard', isDefault: true, isDestructive: true }]";
        QTest::addRow("a destructive default: Return is the cancel") << destructiveDefault << "return" << QList<int>{0};
        QTest::addRow("a destructive default: Enter is the cancel") << destructiveDefault << "enter" << QList<int>{0};
        QTest::addRow("Escape: the cancel") << three << "escape" << QList<int>{1};
        QTest::addRow("closed: the cancel") << three << "close" << QList<int>{1};
        QTest::addRow("a click: its index") << three << "click 0" << QList<int>{0};
        QTest::addRow("a click: its code") << noCancel << "click 1" << QList<int>{7};
        QTest::addRow("no cancel: Escape waits") << noCancel << "escape" << QList<int>{};
        QTest::addRow("no cancel: closed is the default") << noCancel << "close" << QList<int>{7};
        QTest::addRow("neither: Return waits") << neither << "return" << QList<int>{};
        QTest::addRow("neither: closed shows it again") << neither << "close" << QList<int>{};
    }
    void listOfAnswers()
    {
        QFETCH(QByteArray, buttons);
        QFETCH(QString, how);
        QFETCH(QList<int>, expected);
        QuickScene owner("Item { id: owner; anchors.fill: parent\n property var answers: []\n"
                         " AlertDialog { objectName: 'alert'; owner: owner; heading: 'Keep this chat?';"
                         "  buttons: " + buttons + "; onAnswered: (code) => owner.answers = owner.answers.concat([code]) } }",
                         AppTheme::Light, QSize(470, 180));
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        QVERIFY(alert);
        alert->setProperty("open", true);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        if (!answerByKeyOrClose(alert, how)) {
            const QList<QQuickItem*> shown = shownButtons(alert);
            QCOMPARE(shown.size(), alert->property("buttons").toList().size());
            QQuickItem* button = shown[how.section(QLatin1Char(' '), 1).toInt()];
            QTest::mouseClick(alert, Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        }
        QTRY_COMPARE(answersOf(owner), expected);
        QCoreApplication::processEvents();
        QCOMPARE(answersOf(owner), expected);
        // Answered, it closes; still waiting, it stays (or comes back) on the screen.
        if (expected.isEmpty())
            QTRY_VERIFY(alert->isVisible() && alert->property("open").toBool());
        else
            QVERIFY(!alert->isVisible());
    }
};

QTEST_MAIN(tst_AlertDialog)
#include "tst_AlertDialog.moc"
