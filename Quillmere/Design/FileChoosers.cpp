#include "FileChoosers.h"

#include "FileChooser.h"

#include "QuillmereKit/Desktop/FileChooserPortal.h"

#include <QApplication>
#include <QLoggingCategory>

#include <chrono>

namespace qm::ui {

namespace {

Q_LOGGING_CATEGORY(choosers, "lifecycle")

constexpr const char* themeVariable = "QT_QPA_PLATFORMTHEME";

} // namespace

QString FileChoosers::unavailableSentence()
{
    return QStringLiteral("Couldn\u2019t open a file chooser: the desktop offers none, and Qt\u2019s own could not be "
                          "shown.");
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
    return true;
}

QString FileChoosers::open(QObject* chooser)
{
    auto* fileChooser = qobject_cast<FileChooser*>(chooser);
    if (!fileChooser) {
        qCWarning(choosers) << "No file chooser can be shown: its screen did not load";
        return unavailableSentence();
    }
    // Qt's file dialog is a widget, whichever chooser it shows.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qCWarning(choosers) << "No file chooser can be shown: the application is no widget application";
        return unavailableSentence();
    }
    fileChooser->open();
    return {};
}

} // namespace qm::ui
