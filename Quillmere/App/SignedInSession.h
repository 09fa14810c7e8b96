#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// The signed-in account's session: sign-in and sign-out, the activation of its local data, the
// stop of its local work and the erasing of that data, with the bookkeeping views and tests follow.
// A part of the application model, which owns it and keeps the state it shows.
class SignedInSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of the application model.")
    Q_PROPERTY(bool hasLocalData READ hasLocalData NOTIFY localDataChanged)
    Q_PROPERTY(bool closingLocalWork READ closingLocalWork NOTIFY closingLocalWorkChanged)
    Q_PROPERTY(QString dataDirectory READ dataDirectory CONSTANT)
    Q_PROPERTY(bool hasClearLocalAccountHandler READ hasClearLocalAccountHandler NOTIFY onClearLocalAccountChanged)
    Q_PROPERTY(qint64 signedInGeneration READ signedInGeneration NOTIFY signedInGenerationChanged)
    Q_PROPERTY(bool activatingLocalAccount READ activatingLocalAccount NOTIFY activatingLocalAccountChanged)
    Q_PROPERTY(int activationWaiterCount READ activationWaiterCount NOTIFY activatingLocalAccountChanged)

public:
    explicit SignedInSession(ApplicationModel& model);

    bool hasLocalData() const;
    bool closingLocalWork() const;
    QString dataDirectory() const;
    bool hasClearLocalAccountHandler() const;
    qint64 signedInGeneration() const;
    bool activatingLocalAccount() const;
    int activationWaiterCount() const;

    // The main window's start-up: reads the stored sign-in, then loads the agent presets; returns at once.
    Q_INVOKABLE void restore();
    // Opens the service's sign-in page in the browser.
    Q_INVOKABLE void signIn();
    // Asks about an unsaved chat, stops local work and signs out; returns at once.
    Q_INVOKABLE void signOut();
    // Opens the signed-in account's local data; returns at once.
    Q_INVOKABLE void activate();
    // Winds the account's local work down; returns at once.
    Q_INVOKABLE void stopLocalWork();
    // Erases the account's local data (after the model's own prompt); returns at once.
    Q_INVOKABLE void forgetLocalData();

Q_SIGNALS:
    void localDataChanged();
    void closingLocalWorkChanged();
    void onClearLocalAccountChanged();
    void signedInGenerationChanged();
    void activatingLocalAccountChanged();

private:
    ApplicationModel& m_model;
};

} // namespace qm::ui
