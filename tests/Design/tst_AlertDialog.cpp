// The modal alert: a window of its own over a smaller owner, answering exactly once per question. The
// two-answer form gives 1000 for the first button and Return, 1001 for the second button, Escape and the
// window's close button, and a question with a risky first answer has no default at all; the list form
// answers with the chosen button's index or code.
#include "Quillmere/Design/SheetWindow.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Tools/ToolExecutor.h"

#include "common/app/QuickScene.h"

#include <QSignalSpy>
#include <QQuickItem>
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
    if (how == QLatin1String("return"))
        QTest::keyClick(alert, Qt::Key_Return);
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
        QTest::addRow("Escape") << "escape" << 1001;
        QTest::addRow("closed by the window manager") << "close" << 1001;
        QTest::addRow("first button") << "first" << 1000;
        QTest::addRow("second button") << "second" << 1001;
    }
    void answers()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        QuickScene owner(scene, AppTheme::Light, QSize(470, 180));
        QVERIFY(owner.show());
        auto* alert = owner.root()->findChild<SheetWindow*>(QStringLiteral("alert"));
        QVERIFY(alert);
        alert->setProperty("open", true);
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        // Larger than the quick-chat-sized owner, which a popup inside it could not be.
        QVERIFY(alert->width() > 370);
        QVERIFY(alert->height() > 100);
        if (!answerByKeyOrClose(alert, how)) {
            owner.grab(alert, QStringLiteral("alert"), QStringLiteral("open"));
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
