#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace qm::ui {

// Opens the views' file and folder choosers (Qt Quick Dialogs' FileDialog and FolderDialog) only
// where one can be shown. The desktop's own chooser comes through its portal when the application
// chose the portal at start; otherwise Qt's own QML dialogs are used, and Qt 6.4 opens one whose QML
// failed to load (a missing module) by crashing. So before the first opening the QML dialogs are
// loaded once here; when they cannot be, nothing is opened and the caller shows the sentence.
class FileChoosers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit FileChoosers(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    // Opens `dialog`; "" when it opened, otherwise the sentence to show where the screen shows its errors.
    Q_INVOKABLE QString open(QObject* dialog);

    // Called before the application object exists: makes Qt use the desktop portal's chooser when
    // the session has one and the user chose no platform theme of their own. Returns whether it did.
    static bool useDesktopChooserWherePossible();

    static QString unavailableSentence();

private:
    // Empty when Qt's QML dialogs load; the loader's errors otherwise.
    QString quickDialogsProblem(QObject* dialog);

    std::optional<QString> m_problem;
};

} // namespace qm::ui
