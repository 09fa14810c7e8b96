// test-needs: secret-service
// test-needs: desktop
// The scheduled-tasks screen and the task editor on screen, bound to a started scheduling model on
// the development service: which columns show at 899 and 900 points, the row and detail texts, the
// time picker's menus for 12- and 24-hour patterns, and what a screen reader reads over AT-SPI. With
// QM_SCREENSHOT_DIR set, every state is written in Light, Dark and Red.
#include "SchedulingRig.h"

#include "Quillmere/Design/SystemAppearance.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"

#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;

namespace {

const QByteArray pageScene = "import Quillmere.ScheduledTasks\n"
                             "SchedulingPage { anchors.fill: parent }";
const QByteArray editorScene = "import Quillmere.ScheduledTasks\n"
                               "TaskEditor { anchors.fill: parent }";

const AppTheme::Value themes[] = {AppTheme::Light, AppTheme::Dark, AppTheme::Red};

bool shown(QuickScene& scene, const char* name)
{
    QQuickItem* item = findItem(scene.root(), QString::fromLatin1(name));
    return item && item->isVisible();
}

// Every theme's picture of the scene in its present state.
void grabAll(QuickScene& scene, const QString& control, const QString& state)
{
    for (AppTheme::Value theme : themes) {
        scene.setTheme(theme);
        scene.grab(control, state);
    }
    scene.setTheme(AppTheme::Light);
}

} // namespace

class tst_SchedulingViews : public QObject {
    Q_OBJECT
    AtspiClient m_atspi;

private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        ui::SystemAppearance::instance().setReduceMotion(true);
        QVERIFY2(m_atspi.start(), qPrintable(m_atspi.error()));
    }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // Empty, list only, two panes with and without a selection, and the detail alone, at 899 and
    // 900 points.
    void pageLayouts()
    {
        SchedulingRig rig;
        for (const int width : {899, 900}) {
            QuickScene scene(pageScene, AppTheme::Light, QSize(width, 700),
                             {{QStringLiteral("scheduling"), QVariant::fromValue<QObject*>(rig.model.get())},
                              {QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&rig.catalog)}});
            QVERIFY(scene.show());
            const QString size = QString::number(width);
            QVERIFY(shown(scene, "emptyState"));
            QVERIFY(!shown(scene, "searchField"));
            grabAll(scene, QStringLiteral("SchedulingPage"), size + QStringLiteral("-empty"));
        }
        rig.saveTask(validDraft());
        TaskDraft paused = validDraft();
        paused.id = Uuid::random();
        paused.name = "Weekly review";
        paused.enabled = false;
        rig.saveTask(paused);
        rig.model->setSelectedTaskID(std::nullopt);

        for (const int width : {899, 900}) {
            const bool wide = width >= 900;
            const QString size = QString::number(width);
            QuickScene scene(pageScene, AppTheme::Light, QSize(width, 700),
                             {{QStringLiteral("scheduling"), QVariant::fromValue<QObject*>(rig.model.get())},
                              {QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&rig.catalog)}});
            QVERIFY(scene.show());
            QVERIFY(shown(scene, "searchField") && shown(scene, "statusFilter") && shown(scene, "taskList"));
            QCOMPARE(shown(scene, "detailColumn"), wide);
            grabAll(scene, QStringLiteral("SchedulingPage"), size + (wide ? QStringLiteral("-two-panes") : QStringLiteral("-list")));

            rig.model->setSelectedTaskID(paused.id);
            QTRY_VERIFY(shown(scene, "detailPane"));
            QCOMPARE(shown(scene, "listColumn"), wide);
            QCOMPARE(shown(scene, "backButton"), !wide);
            QCOMPARE(findItem(scene.root(), QStringLiteral("pauseButton"))->property("text").toString(),
                     QStringLiteral("Resume"));
            grabAll(scene, QStringLiteral("SchedulingPage"), size + QStringLiteral("-selected"));

            // A screen reader finds the rows by their whole text and the actions by name.
            const AtspiObject app = m_atspi.application();
            const QString tree = m_atspi.outline(app);
            for (const char* action : {"Edit", "Run now", "Resume", "Delete"})
                QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QString::fromLatin1(action)).isNull(),
                         qPrintable(QString::fromLatin1(action) + QStringLiteral("\n") + tree));
            if (wide) {
                const QString rowName = QStringLiteral("Weekly review, Paused, ")
                    + QString::fromStdString(CronExpression::parse("0 9 * * *")->humanDescription())
                    + QStringLiteral(", No runs yet");
                QVERIFY2(!m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, rowName).isNull(), qPrintable(tree));
            }
            rig.model->setSelectedTaskID(std::nullopt);
        }
    }

    // The editor: new, existing, invalid and the time picker on a 12- and a 24-hour clock.
    void editorStates_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("menus");
        QTest::newRow("12-hour") << "h:mm a" << QStringList{"hourMenu", "minuteMenu", "periodLast"};
        QTest::newRow("period first") << "a h:mm" << QStringList{"periodFirst", "hourMenu", "minuteMenu"};
        QTest::newRow("24-hour") << "HH:mm" << QStringList{"hourMenu", "minuteMenu"};
    }
    void editorStates()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, menus);
        SchedulingRig rig;
        auto& editor = rig.open(newDraft());
        QuickScene scene(editorScene, AppTheme::Light, QSize(900, 1100),
                         {{QStringLiteral("editor"), QVariant::fromValue<QObject*>(&editor)},
                          {QStringLiteral("timePattern"), pattern},
                          {QStringLiteral("timeLocale"), QStringLiteral("en_US")}});
        QVERIFY(scene.show());
        QStringList visible;
        for (const char* name : {"periodFirst", "hourMenu", "minuteMenu", "periodLast"}) {
            QQuickItem* menu = findItem(scene.root(), QString::fromLatin1(name));
            if (menu && menu->isVisible())
                visible << QString::fromLatin1(name);
        }
        // In their order along the row.
        std::sort(visible.begin(), visible.end(), [&](const QString& a, const QString& b) {
            return findItem(scene.root(), a)->x() < findItem(scene.root(), b)->x();
        });
        QCOMPARE(visible, menus);
        QCOMPARE(findItem(scene.root(), QStringLiteral("hourMenu"))->property("title").toString(),
                 pattern == QStringLiteral("HH:mm") ? QStringLiteral("09") : QStringLiteral("9"));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        grabAll(scene, QStringLiteral("TaskEditor"), QStringLiteral("new-") + tag);
        if (pattern != QStringLiteral("h:mm a"))
            return;

        // One keystroke shows the first failing rule, read back with its field's name.
        editor.setName(QStringLiteral("D"));
        QTRY_VERIFY(!m_atspi.find(m_atspi.application(), QStringLiteral("Prompt: Enter a prompt.")).isNull());
        grabAll(scene, QStringLiteral("TaskEditor"), QStringLiteral("invalid"));

        // An existing task: its title, the save title and the run button.
        const ScheduledTask saved = rig.saveTask(validDraft());
        ui::TaskEditorController existing(*rig.model, rig.catalog, false, TaskDraft(saved, ""), [] {},
                                          rig.dialogs.editorPrompts());
        QuickScene edit(editorScene, AppTheme::Light, QSize(900, 1100),
                        {{QStringLiteral("editor"), QVariant::fromValue<QObject*>(&existing)},
                         {QStringLiteral("timePattern"), pattern}});
        QVERIFY(edit.show());
        QCOMPARE(findItem(edit.root(), QStringLiteral("pageTitle"))->property("text").toString(), QStringLiteral("Edit task"));
        QVERIFY(shown(edit, "runButton"));
        QCOMPARE(findItem(edit.root(), QStringLiteral("saveButton"))->property("text").toString(), QStringLiteral("Save"));
        grabAll(edit, QStringLiteral("TaskEditor"), QStringLiteral("existing"));

        // Saving: the save button reads "Saving…" and the form and "Cancel" are disabled until it ends.
        auto saving = existing.save(false);
        QVERIFY(existing.saving());
        QTRY_COMPARE(findItem(edit.root(), QStringLiteral("saveButton"))->property("text").toString(),
                     QStringLiteral("Saving\u2026"));
        QVERIFY(!findItem(edit.root(), QStringLiteral("cancelButton"))->isEnabled());
        QVERIFY(!findItem(edit.root(), QStringLiteral("nameField"))->isEnabled());
        QVERIFY(awaitTask(std::move(saving)));
        QVERIFY(!existing.saving());
    }
};

QTEST_MAIN(tst_SchedulingViews)
#include "tst_SchedulingViews.moc"
