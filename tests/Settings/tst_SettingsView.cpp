// test-needs: secret-service
// test-needs: desktop
// The settings screen over the main window's root view, bound to the application model against the
// development service: the sections' table, opening it from the menu's command and with Ctrl+, (and the
// account load that opening makes), the section list and menu at 719 and 720 points, the sections as a
// screen reader reads them, the theme following the Appearance section in the window, signing out from the Account
// section, and the General section's stored settings. With QM_SCREENSHOT_DIR set, every section is
// written signed in and signed out at 719 and 720 points in Light, Dark and Red.

#include "App/AppFixture.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/App/ApplicationDelegate.h"
#include "Quillmere/App/MainCommands.h"
#include "Quillmere/Design/AppStorage.h"
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Design/SymbolGlyph.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Design/ThemeScope.h"
#include "Quillmere/Settings/SettingsPane.h"
#include "Quillmere/Settings/SettingsText.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaEnum>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTranslator>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;

namespace {

const QByteArray rootScene = "import Quillmere.App\nRootView { anchors.fill: parent }";
// The root view with the window's keyboard shortcuts, as the main window holds them.
const QByteArray shortcutScene = "import Quillmere.App\nRootView { id: view; anchors.fill: parent\n"
                                 "  MainShortcuts { model: view.model } }";
constexpr QSize defaultSize(1280, 820);
// The sections' titles in order, as the table names them.
const QStringList paneTitles = [] {
    QStringList titles;
    for (const ui::SettingsSection& section : ui::settingsSections)
        titles << QString::fromLatin1(section.title);
    return titles;
}();

// Brackets every text of the context "SettingsText".
class BracketingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        return qstrcmp(context, "SettingsText") == 0 ? QStringLiteral("[%1]").arg(QString::fromUtf8(sourceText)) : QString();
    }
};

QQuickItem* visibleItem(QQuickItem* root, const char* name)
{
    QQuickItem* item = findItem(root, QString::fromLatin1(name));
    return item && item->isVisible() ? item : nullptr;
}

void click(QQuickWindow* window, QQuickItem* item)
{
    QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// The root view over a model built against the development service, signed in when asked, with the
// settings screen open on `pane`.
struct SettingsScreen {
    AppFixture fixture;
    ui::ApplicationModel* model = nullptr;
    std::unique_ptr<QuickScene> scene;

    bool open(bool signIn, ui::SettingsPane::Value pane, QSize size = defaultSize)
    {
        model = &fixture.build();
        if (signIn) {
            if (!fixture.signIn())
                return false;
            fixture.settle();
        }
        scene = std::make_unique<QuickScene>(rootScene, AppTheme::Light, size,
                                             QVariantMap{{QStringLiteral("model"), QVariant::fromValue(model)}});
        if (!scene->show())
            return false;
        model->setSettingsPane(pane);
        model->setSettingsPresented(true);
        return QTest::qWaitFor([&] { return visibleItem(scene->root(), "settingsView") != nullptr; });
    }
    QQuickItem* item(const char* name) const { return findItem(scene->root(), QString::fromLatin1(name)); }
    ~SettingsScreen()
    {
        if (model)
            model->setSettingsPresented(false);
        scene.reset();
        if (model)
            fixture.settle();
    }
};

} // namespace

class tst_SettingsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }
    void init() { failOnAnyWarning(); }

    // The sections' table: a row for every SettingsPane value, each naming a symbol that is drawn and a
    // pane file of the module, its title translated.
    void sectionTable()
    {
        QCOMPARE(std::size_t(QMetaEnum::fromType<ui::SettingsPane::Value>().keyCount()), ui::settingsSections.size());
        BracketingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        const QVariantList sections = ui::SettingsText::sections();
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(std::size_t(sections.size()), ui::settingsSections.size());
        for (std::size_t index = 0; index < ui::settingsSections.size(); ++index) {
            const ui::SettingsSection& section = ui::settingsSections[index];
            const QString symbol = QString::fromLatin1(section.symbol);
            QVERIFY2(ui::SymbolGlyph::isKnown(symbol), qPrintable(symbol));
            const QString file = QStringLiteral(":/qt/qml/Quillmere/Settings/") + QString::fromLatin1(section.file);
            QVERIFY2(QFile::exists(file), qPrintable(file));
            QCOMPARE(sections[qsizetype(index)].toMap().value(QStringLiteral("title")).toString(),
                     QStringLiteral("[%1]").arg(QString::fromLatin1(section.title)));
        }
    }

    void compactBelow720_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("compact");
        QTest::addRow("0") << 0.0 << true;
        QTest::addRow("719") << 719.0 << true;
        QTest::addRow("719.5") << 719.5 << true;
        QTest::addRow("720") << 720.0 << false;
        QTest::addRow("1280") << 1280.0 << false;
        QTest::addRow("not a number") << qQNaN() << true;
    }
    void compactBelow720()
    {
        QFETCH(double, width);
        QTEST(ui::SettingsText::isCompact(width), "compact");
    }

    void amounts_data()
    {
        QTest::addColumn<QString>("usd");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("shown");
        QTest::addRow("grouped") << "1234.5" << false << "$1,234.50";
        QTest::addRow("not loaded") << "" << false << QStringLiteral("Loading\u2026");
        QTest::addRow("failed") << "" << true << "Unavailable";
        QTest::addRow("decimal comma, failed") << "12,5" << true << "Unavailable";
        QTest::addRow("decimal comma") << "12,5" << false << QStringLiteral("Loading\u2026");
        QTest::addRow("kept despite a failure") << "0.5" << true << "$0.50";
    }
    void amounts()
    {
        QFETCH(QString, usd);
        QFETCH(bool, failed);
        QTEST(ui::SettingsText::amount(usd, failed), "shown");
    }

    // Opening from the menu's command and with Ctrl+, while signed in: one account load for two
    // openings within 30 seconds, focus on the back button, the section kept across closing.
    void openAndClose()
    {
        AppFixture fixture;
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        fixture.settle();
        ui::ApplicationDelegate delegate;
        delegate.install(&model, [] {});
        QuickScene scene(shortcutScene, AppTheme::Light, defaultSize, {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(scene.show());
        QTRY_VERIFY(findItem(scene.root(), QStringLiteral("chat-sidebar")));
        QTest::qWait(50);
        // Signing in loaded the account just now; forget that, so the first opening loads it.
        model.account().clear();
        const std::size_t loads = fixture.service.requestCount("GET", "/api/account");

        // The application menu's command.
        ui::MainCommands commands;
        commands.setModel(&model);
        commands.trigger(QStringLiteral("settings"));
        QTRY_VERIFY(visibleItem(scene.root(), "settingsView"));
        QTRY_VERIFY(findItem(scene.root(), QStringLiteral("backButton"))->hasActiveFocus());
        QCOMPARE(findItem(scene.root(), QStringLiteral("paneTitle"))->property("text").toString(), QStringLiteral("General"));
        QVERIFY(!visibleItem(scene.root(), "mainLayer"));
        QTRY_COMPARE(fixture.service.requestCount("GET", "/api/account"), loads + 1);

        // Another section, then the back button.
        click(scene.window(), findItem(scene.root(), QStringLiteral("section-Account")));
        QCOMPARE(model.settingsPane(), ui::SettingsPane::Account);
        QSignalSpy paneChanges(&model, &ui::ApplicationModel::settingsPaneChanged);
        click(scene.window(), findItem(scene.root(), QStringLiteral("section-Account")));
        QCOMPARE(paneChanges.size(), 0);
        click(scene.window(), findItem(scene.root(), QStringLiteral("backButton")));
        QVERIFY(!model.settingsPresented());
        QTRY_VERIFY(!findItem(scene.root(), QStringLiteral("settingsView")));

        // Ctrl+, opens it again on the same section; no second load within 30 seconds.
        scene.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(scene.window()));
        QTest::keyClick(scene.window(), Qt::Key_Comma, Qt::ControlModifier);
        QTRY_VERIFY(visibleItem(scene.root(), "settingsView"));
        QCOMPARE(findItem(scene.root(), QStringLiteral("paneTitle"))->property("text").toString(), QStringLiteral("Account"));
        QTest::qWait(100);
        QCOMPARE(fixture.service.requestCount("GET", "/api/account"), loads + 1);

        // Asked to open while open: the section stays, the focus returns to the back button.
        QQuickItem* refresh = findItem(scene.root(), QStringLiteral("refreshBalance"));
        refresh->forceActiveFocus();
        ui::AppNotifications::instance().post(QStringLiteral("Quillmere.openSettings"));
        QVERIFY(refresh->hasActiveFocus());
        QTRY_VERIFY(findItem(scene.root(), QStringLiteral("backButton"))->hasActiveFocus());
        QCOMPARE(model.settingsPane(), ui::SettingsPane::Account);
        model.setSettingsPresented(false);
        fixture.settle();
    }

    // At 719 points the section menu stands in the bar and the list is gone; at 720 the list and
    // "Settings". Each pane, signed in and out, in the three themes at both widths.
    void widths()
    {
        SettingsScreen screen;
        QVERIFY(screen.open(false, ui::SettingsPane::General, QSize(720, 820)));
        auto& fixture = screen.fixture;
        auto& model = *screen.model;
        QuickScene& scene = *screen.scene;
        for (const bool signedIn : {false, true}) {
            if (signedIn) {
                QVERIFY(fixture.signIn());
                fixture.settle();
                QTRY_VERIFY(!findItem(scene.root(), QStringLiteral("emailRow"))
                            || findItem(findItem(scene.root(), QStringLiteral("emailRow")), QStringLiteral("settingsValue"))
                                       ->property("text").toString() != QStringLiteral("Loading\u2026"));
            }
            for (const int width : {719, 720}) {
                scene.window()->resize(width, 820);
                QTRY_COMPARE(scene.root()->width(), double(width));
                const bool compact = width < 720;
                QTRY_COMPARE(bool(visibleItem(scene.root(), "sectionMenu")), compact);
                QCOMPARE(bool(visibleItem(scene.root(), "sectionList")), !compact);
                QCOMPARE(bool(visibleItem(scene.root(), "settingsTitle")), !compact);
                for (int pane = 0; pane < paneTitles.size(); ++pane) {
                    model.setSettingsPane(ui::SettingsPane::Value(pane));
                    QTRY_COMPARE(findItem(scene.root(), QStringLiteral("paneTitle"))->property("text").toString(), paneTitles[pane]);
                    if (compact)
                        QCOMPARE(findItem(scene.root(), QStringLiteral("sectionMenu"))->property("title").toString(), paneTitles[pane]);
                    shoot(scene, QStringLiteral("settings-%1").arg(paneTitles[pane].toLower()),
                          QStringLiteral("%1-%2").arg(signedIn ? "signed-in" : "signed-out").arg(width));
                }
            }
        }
        // The compact menu chooses a section.
        scene.window()->resize(719, 820);
        QTRY_VERIFY(visibleItem(scene.root(), "sectionMenu"));
        auto* menu = findItem(scene.root(), QStringLiteral("sectionMenu"))->property("model").value<ui::ControlMenuModel*>();
        QVERIFY(menu);
        QCOMPARE(menu->count(), int(paneTitles.size()));
        menu->entries().at(1).action();
        QCOMPARE(model.settingsPane(), ui::SettingsPane::Appearance);
    }

    // What a screen reader finds: the sections as named page tabs with the selected one marked, the
    // section's heading, and each row's control named with its value.
    void screenReader()
    {
        SettingsScreen screen;
        QVERIFY(screen.open(true, ui::SettingsPane::General));
        auto& model = *screen.model;
        const AtspiObject app = m_atspi.application();

        const AtspiObject list = m_atspi.find(app, ATSPI_ROLE_PAGE_TAB_LIST, QStringLiteral("Settings sections"));
        QVERIFY2(!list.isNull(), qPrintable(m_atspi.outline(app)));
        for (const QString& title : paneTitles) {
            const AtspiObject tab = m_atspi.find(app, ATSPI_ROLE_PAGE_TAB, title);
            QVERIFY2(!tab.isNull(), qPrintable(title + "\n" + m_atspi.outline(app)));
            QCOMPARE(m_atspi.states(tab).has(ATSPI_STATE_SELECTED), title == QLatin1String("General"));
        }
        // Pressing a tab chooses its section.
        QVERIFY(m_atspi.doAction(m_atspi.find(app, ATSPI_ROLE_PAGE_TAB, QStringLiteral("Appearance")), QStringLiteral("Press")));
        QTRY_COMPARE(model.settingsPane(), ui::SettingsPane::Appearance);
        QTRY_VERIFY(!m_atspi.find(app, ATSPI_ROLE_HEADING, QStringLiteral("Appearance")).isNull());

        // Appearance: the tiles and the picker, named with their values.
        AtspiObject dark;
        QTRY_VERIFY(!(dark = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Dark appearance"))).isNull());
        const AtspiObject textSize = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Text size"));
        QVERIFY2(!textSize.isNull(), qPrintable(m_atspi.outline(app)));
        QCOMPARE(m_atspi.text(textSize), std::optional<QString>(QStringLiteral("Default")));
        const AtspiObject aurora = m_atspi.find(app, ATSPI_ROLE_CHECK_BOX, QStringLiteral("Show aurora"));
        QVERIFY(!aurora.isNull());
        QVERIFY(m_atspi.states(aurora).has(ATSPI_STATE_CHECKED));

        // About: value rows read with their titles.
        model.setSettingsPane(ui::SettingsPane::About);
        AtspiObject version;
        QTRY_VERIFY(!(version = m_atspi.find(app, QStringLiteral("Version: %1").arg(ui::SettingsText().version()))).isNull());
        // Shortcuts: one element per row, combinations joined by " or ".
        model.setSettingsPane(ui::SettingsPane::Shortcuts);
        QTRY_VERIFY(!m_atspi.find(app, QStringLiteral("Ctrl + or Ctrl \u2212")).isNull());
    }

    // Choosing the Dark tile makes the window dark at once and stores the choice; a stored name that
    // is none of the four shows the System tile as current; the text size changes the preview.
    void appearanceFollows()
    {
        SettingsScreen screen;
        QVERIFY(screen.open(true, ui::SettingsPane::Appearance));
        auto& model = *screen.model;
        model.setAppearanceText(QStringLiteral("Light"));
        QQuickWindow* window = screen.scene->window();
        QCOMPARE(ui::ThemeScope::of(window)->theme(), AppTheme::Light);

        click(window, screen.item("tile-Dark"));
        QCOMPARE(model.appearanceText(), QStringLiteral("Dark"));
        QCOMPARE(ui::ThemeScope::of(window)->theme(), AppTheme::Dark);
        QCOMPARE(AppFixture::standardDefaults().string("appearance").value_or(""), std::string("Dark"));
        const auto current = [&](const char* tile) {
            return findItem(findItem(screen.scene->root(), QStringLiteral("tile-%1").arg(QLatin1String(tile))), QStringLiteral("checkMark"))->isVisible();
        };
        QVERIFY(current("Dark") && !current("Light") && !current("System") && !current("Red"));

        model.setAppearanceText(QStringLiteral("Sepia"));
        QVERIFY(current("System") && !current("Dark"));

        QQuickItem* preview = screen.item("previewText");
        QCOMPARE(preview->property("factor").toDouble(), 1.0);
        // The sample sentence runs across the whole row under its title, and the row holds all of it.
        QQuickItem* previewRow = screen.item("previewRow");
        const QRectF sample = preview->mapRectToItem(previewRow, QRectF(0, 0, preview->width(), preview->height()));
        const QQuickItem* previewTitle = findItem(previewRow, QStringLiteral("rowTitle"));
        QCOMPARE(sample.width(), previewRow->width() - 32);
        QVERIFY(sample.top() >= previewTitle->mapRectToItem(previewRow, QRectF(0, 0, 1, previewTitle->height())).bottom());
        QVERIFY(sample.bottom() <= previewRow->height());
        model.setTextSizeText(QStringLiteral("Large"));
        QCOMPARE(preview->property("factor").toDouble(), 16.1 / 14);
        QCOMPARE(findItem(screen.item("textSizeRow"), QStringLiteral("settingsPicker"))->property("title").toString(),
                 QStringLiteral("Large"));
        model.setTextSizeText(QStringLiteral("Default"));
        model.setAppearanceText(QStringLiteral("Light"));
    }

    // "Sign out" in the Account section: the signed-out rows follow, and nothing asks for the account.
    void signOutFromAccount()
    {
        SettingsScreen screen;
        QVERIFY(screen.open(true, ui::SettingsPane::Account));
        auto& model = *screen.model;
        QTRY_VERIFY(visibleItem(screen.scene->root(), "accountGroup"));
        QTRY_COMPARE(findItem(screen.item("emailRow"), QStringLiteral("settingsValue"))->property("text").toString(),
                     model.account().emailText());

        const AtspiObject app = m_atspi.application();
        const AtspiObject signOut = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Sign out"));
        QVERIFY2(!signOut.isNull(), qPrintable(m_atspi.outline(app)));
        QVERIFY(m_atspi.doAction(signOut, QStringLiteral("Press")));
        QTRY_VERIFY_WITH_TIMEOUT(!model.auth().isSignedIn(), 30000);
        QTRY_VERIFY(visibleItem(screen.scene->root(), "signedOutGroup"));
        QVERIFY(!visibleItem(screen.scene->root(), "accountGroup"));
        QCOMPARE(screen.item("signIn")->property("text").toString(), QStringLiteral("Sign in"));
        screen.fixture.settle();

        // Reopened signed out: no account load.
        model.setSettingsPresented(false);
        const std::size_t loads = screen.fixture.service.requestCount("GET", "/api/account");
        model.setSettingsPresented(true);
        QTRY_VERIFY(visibleItem(screen.scene->root(), "settingsView"));
        QTest::qWait(100);
        QCOMPARE(screen.fixture.service.requestCount("GET", "/api/account"), loads);
    }

    // The General section writes its stored settings and the send key at once.
    void generalWrites()
    {
        SettingsScreen screen;
        QVERIFY(screen.open(false, ui::SettingsPane::General));
        auto& model = *screen.model;
        QQuickItem* sendKey = screen.item("sendKeyRow");
        QCOMPARE(findItem(sendKey, QStringLiteral("settingsPicker"))->property("title").toString(), QStringLiteral("Enter"));
        auto* menu = findItem(sendKey, QStringLiteral("settingsPicker"))->property("model").value<ui::ControlMenuModel*>();
        menu->entries().at(1).action();
        QCOMPARE(model.enterToSend(), false);
        QCOMPARE(findItem(sendKey, QStringLiteral("rowDetail"))->property("text").toString(), QStringLiteral("Enter adds a new line."));

        for (const char* row : {"showMessageCostRow", "webSearchRow", "webFetchRow"}) {
            QQuickItem* toggle = findItem(screen.item(row), QStringLiteral("settingsSwitch"));
            QVERIFY(!toggle->property("checked").toBool());
            click(screen.scene->window(), toggle);
            QVERIFY(toggle->property("checked").toBool());
        }
        auto& defaults = AppFixture::standardDefaults();
        QCOMPARE(defaults.boolean("showMessageCost"), std::optional<bool>(true));
        QCOMPARE(defaults.boolean("web.searchEnabled"), std::optional<bool>(true));
        QCOMPARE(defaults.boolean("web.fetchEnabled"), std::optional<bool>(true));
        model.setEnterToSend(true);
    }

private:
    void shoot(QuickScene& scene, const QString& screen, const QString& state)
    {
        if (qEnvironmentVariableIsEmpty("QM_SCREENSHOT_DIR"))
            return;
        for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red}) {
            scene.setTheme(theme);
            scene.grab(screen, state);
        }
        scene.setTheme(AppTheme::Light);
    }

    AtspiClient m_atspi;
};

QTEST_MAIN(tst_SettingsView)
#include "tst_SettingsView.moc"
