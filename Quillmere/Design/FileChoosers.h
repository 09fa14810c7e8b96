#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class FileChooser;

// Opens the views' file and folder choosers (`FileChooser`) only where one can be shown. The desktop's
// own chooser comes through its portal when the application chose the portal at start; otherwise Qt
// Widgets' own dialog is used, which needs the application to be a QApplication. Where no chooser can
// be shown (none was made, its screen failed to load), nothing is opened and the caller shows the
// sentence.
class FileChoosers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // What the screen shows where no chooser can be shown.
    Q_PROPERTY(QString unavailableSentence READ unavailableSentence CONSTANT FINAL)
public:
    explicit FileChoosers(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    // Opens `chooser`; "" when it opened, otherwise the sentence to show where the screen shows its
    // errors.
    Q_INVOKABLE QString open(qm::ui::FileChooser* chooser);

    // Called before the application object exists, which loads the platform theme once: names the
    // desktop portal's theme, through which Qt's file dialog shows the desktop's chooser, unless the
    // user named a theme of their own (the variable or -platformtheme among `argv`). Returns whether it
    // did. It asks nothing of the portal, so a launch that only hands its addresses to the running one
    // waits for none.
    static bool choosePortalTheme(int argc, const char* const* argv);
    // Called once the launch goes on as the application, when choosePortalTheme named the portal's
    // theme: whether a portal answers. With none, the portal's theme would answer every opening with
    // "cancelled" and show nothing, so the choosers show Qt's own dialog.
    static void findPortal();
    // The portal's theme was named and no portal answered: the choosers show Qt's own dialog.
    static bool portalMissing();

    static QString unavailableSentence();
};

} // namespace qm::ui
