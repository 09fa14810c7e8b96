#include "Quillmere/QmlEngineSetup.h"

#include "Quillmere/Design/DesktopSettingsPortal.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Design/ThemeScope.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setDesktopFileName(QStringLiteral("com.quillmere.Quillmere"));

    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption gallery(QStringLiteral("gallery"), QStringLiteral("Show the design system's gallery."));
    options.addOption(gallery);
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the first window as a PNG image, then quit."),
                                        QStringLiteral("file"));
    options.addOption(screenshot);
    const QCommandLineOption theme(QStringLiteral("theme"),
                                   QStringLiteral("Show the gallery in a theme: System, Light, Dark or Red."),
                                   QStringLiteral("theme"));
    options.addOption(theme);
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Open the window at this size, e.g. 960x1200."),
                                  QStringLiteral("WxH"));
    options.addOption(size);
    options.process(application);

    qm::ui::setUpQmlProcess();
    qm::ui::DesktopSettingsPortal portal(QDBusConnection::sessionBus(), qm::ui::SystemAppearance::instance());
    portal.start();

    QQmlApplicationEngine engine;
    qm::ui::setUpQmlEngine(engine);
    // The application's own window arrives with its App module; until then the gallery is the window.
    const QString main = QStringLiteral(":/qt/qml/Quillmere/App/Main.qml");
    const bool showGallery = options.isSet(gallery) || !QFile::exists(main);
    engine.load(showGallery ? QUrl(QStringLiteral("qrc:/qt/qml/Quillmere/Design/GalleryWindow.qml"))
                            : QUrl(QLatin1String("qrc") + main));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (window && options.isSet(theme)) {
        if (auto* scope = qm::ui::ThemeScope::of(window))
            scope->setTheme(qm::ui::AppTheme::fromStored(options.value(theme)));
    }
    if (window && options.isSet(size)) {
        const QStringList parts = options.value(size).split(QLatin1Char('x'));
        if (parts.size() == 2)
            window->resize(parts[0].toInt(), parts[1].toInt());
    }
    if (window && options.isSet(screenshot)) {
        // After the first frame, give layout and images a moment to settle, then save what a person would see.
        QObject::connect(window, &QQuickWindow::frameSwapped, &application, [window, path = options.value(screenshot)] {
            QTimer::singleShot(400, window, [window, path] {
                const bool saved = window->grabWindow().save(path);
                QApplication::exit(saved ? 0 : 1);
            });
        }, Qt::SingleShotConnection);
    }
    return QApplication::exec();
}
