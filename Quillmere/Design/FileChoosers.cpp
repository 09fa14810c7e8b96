#include "FileChoosers.h"

#include "QuillmereKit/Desktop/FileChooserPortal.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <array>
#include <chrono>

namespace qm::ui {

namespace {

Q_LOGGING_CATEGORY(choosers, "lifecycle")

// Set once, before the application object, and only read afterwards.
bool desktopChooser = false;

constexpr const char* themeVariable = "QT_QPA_PLATFORMTHEME";

} // namespace

QString FileChoosers::unavailableSentence()
{
    return QStringLiteral("Couldn\u2019t open a file chooser: the desktop offers none, and Qt\u2019s own could not be "
                          "loaded (it needs the Debian package qml6-module-qt-labs-folderlistmodel).");
}

bool FileChoosers::useDesktopChooserWherePossible()
{
    // Qt takes the portal's chooser by itself only inside Flatpak and Snap; a theme the user named
    // (the variable or -platformtheme) is theirs to keep.
    if (!qEnvironmentVariableIsEmpty(themeVariable))
        return false;
    // Only a reachable portal: with none, Qt's portal chooser answers every opening with "cancelled"
    // and shows nothing. A running portal answers at once; one the bus has to start takes longer.
    if (!fileChooserPortalReachable(std::chrono::milliseconds(2000)))
        return false;
    qputenv(themeVariable, "xdgdesktopportal");
    desktopChooser = true;
    return true;
}

QString FileChoosers::quickDialogsProblem(QObject* dialog)
{
    if (m_problem)
        return *m_problem;
    QQmlEngine* engine = qmlEngine(dialog);
    if (!engine)
        engine = qmlEngine(this);
    if (!engine)
        return QStringLiteral("no QML engine");
    // The files Qt Quick Dialogs loads for its own FileDialog and FolderDialog.
    static constexpr std::array implementations{
        "qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/FileDialog.qml",
        "qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/FolderDialog.qml",
    };
    QString problem;
    for (const char* implementation : implementations) {
        QQmlComponent component(engine, QUrl(QString::fromLatin1(implementation)));
        if (!component.isReady())
            problem += component.errorString();
    }
    m_problem = problem;
    return problem;
}

QString FileChoosers::open(QObject* dialog)
{
    if (!dialog)
        return unavailableSentence();
    if (!desktopChooser) {
        const QString problem = quickDialogsProblem(dialog);
        if (!problem.isEmpty()) {
            qCWarning(choosers).noquote() << "No file chooser can be shown:" << problem.trimmed();
            return unavailableSentence();
        }
    }
    QMetaObject::invokeMethod(dialog, "open");
    return {};
}

} // namespace qm::ui
