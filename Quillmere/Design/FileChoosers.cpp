#include "FileChoosers.h"

#include "FileChooser.h"

#include "QuillmereKit/Desktop/FileChooserPortal.h"

#include <chrono>
#include <cstring>

namespace qm::ui {

namespace {

constexpr const char* themeVariable = "QT_QPA_PLATFORMTHEME";

bool portalThemeChosen = false;
bool portalAnswered = false;

} // namespace

QString FileChoosers::unavailableSentence()
{
    return QStringLiteral("Couldn\u2019t open a file chooser: the desktop offers none, and Qt\u2019s own could not be "
                          "shown.");
}

bool FileChoosers::choosePortalTheme(int argc, const char* const* argv)
{
    // Qt takes the portal's chooser by itself only inside Flatpak and Snap; a theme the user named
    // (the variable or -platformtheme) is theirs to keep.
    if (!qEnvironmentVariableIsEmpty(themeVariable))
        return false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platformtheme") == 0 || std::strcmp(argv[i], "--platformtheme") == 0)
            return false;
    }
    qputenv(themeVariable, "xdgdesktopportal");
    portalThemeChosen = true;
    return true;
}

void FileChoosers::findPortal()
{
    // A running portal answers at once; one the bus has to start takes longer.
    if (portalThemeChosen)
        portalAnswered = fileChooserPortalReachable(std::chrono::milliseconds(2000));
}

bool FileChoosers::portalMissing()
{
    return portalThemeChosen && !portalAnswered;
}

QString FileChoosers::open(FileChooser* chooser)
{
    return chooser && chooser->open() ? QString() : unavailableSentence();
}

} // namespace qm::ui
