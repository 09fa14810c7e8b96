#include "Quillmere/QmlEngineSetup.h"

#include "Quillmere/App/AppState.h"
#include "Quillmere/App/ApplicationDelegate.h"
#include "Quillmere/App/LaunchURLs.h"
#include "Quillmere/App/MainWindowController.h"
#include "Quillmere/App/SignedInSession.h"
#include "Quillmere/App/SingleInstance.h"
#include "Quillmere/App/TerminationSignals.h"
#include "Quillmere/App/TrayController.h"
#include "Quillmere/Design/ApplicationIcon.h"
#include "Quillmere/Design/DesktopSettingsPortal.h"
#include "Quillmere/Design/FileChoosers.h"
#include "Quillmere/Design/Lifecycle.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Design/ThemeScope.h"

#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Desktop/LaunchAtLogin.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <optional>

namespace {

struct Options {
    bool gallery = false;
    bool autostart = false;
    std::optional<QString> screenshot;
    std::optional<QString> theme;
    std::optional<QSize> size;
    QStringList positional;
};

// A launch is started by people, by the desktop (with a sign-in callback address) and by any program
// of the user's: an unknown option is told once and otherwise ignored, never a reason to stop.
Options readOptions()
{
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption gallery(QStringLiteral("gallery"), QStringLiteral("Show the design system's gallery."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the first window as a PNG image, then quit."),
                                        QStringLiteral("file"));
    const QCommandLineOption theme(QStringLiteral("theme"),
                                   QStringLiteral("Show the window in a theme: System, Light, Dark or Red."),
                                   QStringLiteral("theme"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Open the window at this size, e.g. 960x1200."),
                                  QStringLiteral("WxH"));
    const QCommandLineOption autostart(QString::fromLatin1(qm::AutostartEntry::launchArgument.substr(2).data(),
                                                          qsizetype(qm::AutostartEntry::launchArgument.size() - 2)),
                                       QStringLiteral("Started by the desktop at login: with \"Tray only\" set, start "
                                                      "in the tray without a window."));
    parser.addOptions({gallery, screenshot, theme, size, autostart});
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("Sign-in callback addresses (quillmere:…)."),
                                 QStringLiteral("[url...]"));
    if (!parser.parse(QApplication::arguments()))
        qCInfo(qm::ui::lifecycle) << "Ignored" << parser.unknownOptionNames().size() << "unknown option(s)";
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    Options options;
    options.gallery = parser.isSet(gallery);
    options.autostart = parser.isSet(autostart);
    if (parser.isSet(screenshot))
        options.screenshot = parser.value(screenshot);
    if (parser.isSet(theme))
        options.theme = parser.value(theme);
    if (parser.isSet(size)) {
        const QStringList parts = parser.value(size).split(QLatin1Char('x'));
        bool wide = false;
        bool tall = false;
        if (parts.size() == 2) {
            const int width = parts[0].toInt(&wide);
            const int height = parts[1].toInt(&tall);
            if (wide && tall && width > 0 && height > 0 && width <= 16384 && height <= 16384)
                options.size = QSize(width, height);
        }
    }
    options.positional = parser.positionalArguments();
    return options;
}

// --theme, --size and --screenshot, for looking at a window from the command line.
void applyViewOptions(QQuickWindow* window, const Options& options)
{
    if (options.theme) {
        if (auto* scope = qm::ui::ThemeScope::of(window))
            scope->setTheme(qm::ui::AppTheme::fromStored(*options.theme));
    }
    if (options.size)
        window->resize(*options.size);
    if (options.screenshot) {
        // After the first frame, give layout and images a moment to settle, then save what a person would see.
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, path = *options.screenshot] {
            QTimer::singleShot(400, window, [window, path] {
                const bool saved = window->grabWindow().save(path);
                QApplication::exit(saved ? 0 : 1);
            });
        }, Qt::SingleShotConnection);
    }
}

int showGallery(const Options& options)
{
    QQmlApplicationEngine engine;
    qm::ui::setUpQmlEngine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Quillmere/Design/GalleryWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst()))
        applyViewOptions(window, options);
    return QApplication::exec();
}

// A launch at login with "Tray only" set starts with the tray item and the hot key and no window:
// the delegate is installed and the stored sign-in restored as the window would, and the window is
// built only when asked for. Without a tray host (or without a model, whose error only the window
// shows) the window opens after all, or nothing but the hot key would reach the application.
bool startInTray(const Options& options, qm::ui::AppState& state, qm::ui::ApplicationDelegate& delegate,
                 qm::ui::MainWindowController& mainWindow)
{
    if (!options.autostart || options.screenshot || !state.model() || !delegate.preferences().menuBarOnly())
        return false;
    delegate.install(state.model(), [&mainWindow] { mainWindow.open(); });
    if (!delegate.tray() || !delegate.tray()->available()) {
        qCInfo(qm::ui::lifecycle) << "Started at login with no tray to stay in; opening the window";
        return false;
    }
    state.model()->session()->startWindow();
    qCInfo(qm::ui::lifecycle) << "Started at login in the tray";
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before the application object, which loads the platform theme once.
    const bool portalTheme = qm::ui::FileChoosers::choosePortalTheme(argc, argv);
    QApplication application(argc, argv);
    // The programs the application starts keep the desktop's own choice of theme.
    if (portalTheme)
        qunsetenv("QT_QPA_PLATFORMTHEME");
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setDesktopFileName(QStringLiteral("com.quillmere.Quillmere"));
    QApplication::setWindowIcon(qm::ui::ApplicationIcon::icon());
    const Options options = readOptions();
    qm::ui::setUpQmlProcess();
    qm::ui::DesktopSettingsPortal portal(QDBusConnection::sessionBus(), qm::ui::SystemAppearance::instance());
    if (options.gallery) {
        portal.start();
        return showGallery(options);
    }

    // A later launch hands its sign-in callbacks to the running application and ends.
    const qm::ui::LaunchURLs launch = qm::ui::LaunchURLs::from(options.positional);
    if (launch.ignored() > 0)
        qCInfo(qm::ui::lifecycle).noquote() << launch.ignoredSummary();
    qm::ui::SingleInstance instance;
    if (!options.screenshot) {
        // The desktop's start at login while the application already runs (started by hand first)
        // brings nothing forward: it asked for no window.
        const auto request = options.autostart ? qm::ui::SingleInstance::Request::Nothing
                                               : qm::ui::SingleInstance::Request::ComeForward;
        switch (instance.claim(launch.urls, QDBusConnection::sessionBus(), request)) {
        case qm::ui::SingleInstance::Outcome::HandedOff:
            return 0;
        case qm::ui::SingleInstance::Outcome::AlreadyRunning:
            qCInfo(qm::ui::lifecycle) << "Already running; the start at login changes nothing";
            return 0;
        case qm::ui::SingleInstance::Outcome::Failed:
            return 1;
        case qm::ui::SingleInstance::Outcome::Primary:
        case qm::ui::SingleInstance::Outcome::Alone:
            break;
        }
    }

    // Only the application asks whether the desktop's chooser answers, not a launch that hands off.
    qm::ui::FileChoosers::findPortal();
    portal.start();
    // The application keeps running with its window closed; a later launch brings the window back.
    QApplication::setQuitOnLastWindowClosed(options.screenshot.has_value());
    qm::ui::AppState state;
    QQmlEngine engine;
    qm::ui::setUpQmlEngine(engine);
    qm::ui::MainWindowController mainWindow(engine, state, QUrl(QStringLiteral("qrc:/qt/qml/Quillmere/App/Main.qml")));
    qm::ui::ApplicationDelegate delegate;
    delegate.setQmlEngine(&engine);
    QObject::connect(&mainWindow, &qm::ui::MainWindowController::windowCreated, &delegate,
                     [&](QQuickWindow* window) {
                         if (state.model()) {
                             state.model()->applyAppearance();
                             delegate.install(state.model(), [&mainWindow] { mainWindow.open(); });
                         }
                         applyViewOptions(window, options);
                     });
    // SIGTERM, SIGINT and the end of the desktop session (the session manager's last call; logind's
    // stop of the session scope arrives as SIGTERM) end the application without asking anyone.
    qm::ui::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &qm::ui::TerminationSignals::received, &delegate, [&delegate](int number) {
        qCInfo(qm::ui::lifecycle) << "Quitting on signal" << number;
        delegate.quitRoutine().request(qm::ui::QuitRoutine::Mode::Unattended);
    });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate, [&delegate] {
        qCInfo(qm::ui::lifecycle) << "Quitting at the end of the session";
        delegate.quitRoutine().request(qm::ui::QuitRoutine::Mode::Unattended);
    });
    QObject::connect(&mainWindow, &qm::ui::MainWindowController::windowDestroyed, &delegate, [&state] {
        // Without a model there is no tray item, quick chat or hot key: a process left without its
        // window could not be reached or ended from the desktop.
        if (!state.model()) {
            qCInfo(qm::ui::lifecycle) << "Main window closed after a failed start; quitting";
            QApplication::quit();
            return;
        }
        // The window's close guard logs the close ("Main window closed; app remains running"), once.
    });
    QObject::connect(&instance, &qm::ui::SingleInstance::activateRequested, &delegate, [&] {
        // Without a model there is no sign-in to hand anything to, but the window still comes back.
        if (state.model())
            delegate.activate();
        else
            mainWindow.open();
    });
    QObject::connect(&instance, &qm::ui::SingleInstance::openRequested, &delegate, [&](const QStringList& urls) {
        delegate.open(urls);
        if (!state.model())
            mainWindow.open();
    });

    if (!startInTray(options, state, delegate, mainWindow)) {
        mainWindow.open();
        if (!mainWindow.window())
            return 1;
    }
    if (!launch.urls.isEmpty())
        delegate.open(launch.urls);
    return QApplication::exec();
}
