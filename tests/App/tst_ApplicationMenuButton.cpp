// test-needs: secret-service
// The application menu button bound to the application model: its rows follow the commands' rules
// and show their keys, choosing a row runs its command, and the open menu is drawn in each theme.

#include "AppFixture.h"

#include "Quillmere/Design/ControlMenuModel.h"

#include "common/app/QuickScene.h"

#include <QRegularExpression>
#include <QTest>

using namespace qm;
using namespace qm::test;

class tst_ApplicationMenuButton : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpQuickTests(); }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("\\.qml|QML|Binding loop"))); }
    void rowsAndCommands();
};

void tst_ApplicationMenuButton::rowsAndCommands()
{
    AppFixture app;
    auto& model = app.build();
    QuickScene scene(R"qml(
import Quillmere.App
Item {
    id: root
    required property ApplicationModel appModel
    ApplicationMenuButton { objectName: "button"; x: 8; y: 8; model: root.appModel }
}
)qml", ui::AppTheme::Light, QSize(360, 480), {{QStringLiteral("appModel"), QVariant::fromValue(&model)}});
    QVERIFY(scene.show());
    QQuickItem* button = scene.item("button");
    auto* menu = findItem(button, QStringLiteral("applicationMenu"));
    QVERIFY(menu);
    auto* rows = menu->property("model").value<ui::ControlMenuModel*>();
    QVERIFY(rows);

    // Signed out: the commands that need an account are there but off; each shows its key.
    const auto row = [&](const QString& title) -> int {
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->data(rows->index(i), ui::ControlMenuModel::TitleRole).toString() == title)
                return i;
        return -1;
    };
    const auto enabled = [&](const QString& title) {
        return rows->data(rows->index(row(title)), ui::ControlMenuModel::EnabledRole).toBool();
    };
    for (const char* title : {"About Quillmere", "Settings…", "New chat", "Save chat", "Stop response", "Toggle sidebar",
                                 "Make text bigger", "Make text normal size", "Make text smaller", "Scheduled tasks",
                                 "Agents", "Quillmere documentation", "Quit Quillmere"})
        QVERIFY2(row(QString::fromUtf8(title)) >= 0, title);
    QVERIFY(!enabled("New chat"));
    QVERIFY(!enabled("Agents"));
    QVERIFY(enabled("Make text bigger"));
    QCOMPARE(rows->data(rows->index(row("New chat")), ui::ControlMenuModel::ShortcutRole).toString(), QStringLiteral("Ctrl+N"));

    // Opening and choosing a row runs its command and closes the menu.
    QTest::mouseClick(scene.window(), Qt::LeftButton, {}, button->mapToScene(QPointF(10, 10)).toPoint());
    QVERIFY(QTest::qWaitFor([&] { return menu->property("presented").toBool(); }, 5000));
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window != scene.window() && window->isVisible())
            if (auto* popover = qobject_cast<QQuickWindow*>(window))
                scene.grab(popover, QStringLiteral("application-menu"), QStringLiteral("open"));
    }
    rows->choose(row("Make text bigger"));
    QCOMPARE(model.textSize(), std::string(ui::ApplicationModel::largeTextSize));
    QVERIFY(QTest::qWaitFor([&] { return !menu->property("presented").toBool(); }, 5000));

    // Signed in, the account's commands turn on.
    QVERIFY(app.signIn());
    QVERIFY(enabled("New chat"));
    QVERIFY(enabled("Agents"));
    rows->choose(row("Agents"));
    QCOMPARE(model.destination(), ui::Destination::Agents);
}

QTEST_MAIN(tst_ApplicationMenuButton)
#include "tst_ApplicationMenuButton.moc"
