// The modal alert: a window of its own over a smaller owner, answering exactly once per question:
// 1000 for the first button and Return, 1001 for the second button, Escape and the window's close button;
// a question with a risky first answer has no default at all.
#include "Quillmere/Design/SheetWindow.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Tools/ToolExecutor.h"

#include "common/app/QuickScene.h"

#include <QSignalSpy>
#include <QTest>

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
        if (how == QLatin1String("return")) {
            QTest::keyClick(alert, Qt::Key_Return);
        } else if (how == QLatin1String("escape")) {
            QTest::keyClick(alert, Qt::Key_Escape);
        } else if (how == QLatin1String("close")) {
            alert->close();
        } else {
            owner.grab(alert, QStringLiteral("alert"), QStringLiteral("open"));
            QList<QQuickItem*> buttons;
            std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
                for (QQuickItem* child : item->childItems()) {
                    if (child->inherits("QQuickAbstractButton") && child->isVisible())
                        buttons << child;
                    collect(child);
                }
            };
            collect(alert->contentItem());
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
};

QTEST_MAIN(tst_AlertDialog)
#include "tst_AlertDialog.moc"
