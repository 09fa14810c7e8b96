#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// How the approval window lays out the texts it shows, kept out of QML so that it is tested: each
// text item binds its marked text through here.
class ApprovalText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The marked text with each line in the order it runs, left to right whatever its script, read
    // from the left (ToolText::inRunOrder). A screen reader reads the marked text itself.
    Q_INVOKABLE static QString inRunOrder(const QString& marked);
};

} // namespace qm::ui
