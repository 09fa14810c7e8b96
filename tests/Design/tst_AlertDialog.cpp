// test-needs: desktop
// The modal alert: a window of its own over a smaller owner, answering exactly once per question. The
// two-answer form gives 1000 for the first button and Return, 1001 for the second button, Escape and the
// window's close button; a destructive first answer leaves Return and Enter to the second, and a
// question with a risky first answer has no default at all. Tab moves the keyboard between the answers,
// Space presses the one it is on, and so does Return unless that one destroys. The list form answers
// with the chosen button's index or code. On the X server, what the window manager reads of a
// sheet: a dialog of its owner's window, of fixed size, without a title bar of its own.
#include "Quillmere/Design/SheetWindow.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Tools/ToolExecutor.h"

#include "common/app/QuickScene.h"
#include "common/app/XDesk.h"

#include <QSignalSpy>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace qm::ui;
using qm::test::QuickScene;
using qm::test::XDesk;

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
