#pragma once

#include "QuillmereKit/Async/EndsWithObject.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// The main window's error banner: the application's error sentence, else the catalog's, and the one
// button that goes with it: "Retry" opening the chat that failed to open, else "Retry" loading the
// catalog while it has an error, else "Dismiss" clearing the application's sentence. The message and
// the button follow separate rules, so the message can be the application's while the button serves
// the catalog.
class ErrorBanner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::ui::ApplicationModel* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    // Empty: no banner.
    Q_PROPERTY(QString message READ message NOTIFY changed FINAL)
    // "Retry" or "Dismiss".
    Q_PROPERTY(QString action READ action NOTIFY changed FINAL)

public:
    // Its catalog retry ends at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    using QObject::QObject;

    ApplicationModel* model() const { return m_model; }
    void setModel(ApplicationModel* model);
    QString message() const;
    QString action() const;

    // What the button does; returns at once.
    Q_INVOKABLE void act();

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    QCoro::Task<void> refreshCatalog();

    QPointer<ApplicationModel> m_model;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace qm::ui
