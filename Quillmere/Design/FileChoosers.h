#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// Opens the views' file and folder choosers (`FileChooser`) only where one can be shown. The desktop's
// own chooser comes through its portal when the application chose the portal at start; otherwise Qt
// Widgets' own dialog is used, which needs the application to be a QApplication. Where no chooser can
// be shown (none was made, its screen failed to load), nothing is opened and the caller shows the
// sentence.
class FileChoosers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit FileChoosers(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    // Opens `chooser` (a FileChooser); "" when it opened, otherwise the sentence to show where the screen
    // shows its errors.
    Q_INVOKABLE QString open(QObject* chooser);

    // Called before the application object exists: makes Qt use the desktop portal's chooser when
    // the session has one and the user chose no platform theme of their own. Returns whether it did.
    static bool useDesktopChooserWherePossible();

    static QString unavailableSentence();
};

} // namespace qm::ui
