#pragma once

#include "QuillmereKit/Support/UserDefaults.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The user defaults views read and write (the desktop's "app storage"): one shared UserDefaults for the
// process, so a write anywhere reaches every reader at once. The application model hands in its own;
// tests hand in one over a scratch file.
class AppStorage : public QObject {
    Q_OBJECT
public:
    static AppStorage& instance();
    UserDefaults& defaults();
    // Use `defaults` from now on (not owned); nullptr goes back to the standard file.
    void use(UserDefaults* defaults);

Q_SIGNALS:
    void changed(const QString& key);
    void replaced();

private:
    AppStorage() = default;
    void follow(UserDefaults* defaults);

    QPointer<UserDefaults> m_defaults;
    std::unique_ptr<UserDefaults> m_standard;
    QMetaObject::Connection m_connection;
};

// One value of the app storage, typed by its default (Boolean, text or number), followed live:
//     AppStorageValue { id: showAurora; key: "showAurora"; defaultValue: true }
// `value` is the stored value of that type, or the default when the key is absent or holds another type.
class AppStorageValue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged FINAL)
    Q_PROPERTY(QVariant defaultValue READ defaultValue WRITE setDefaultValue NOTIFY valueChanged FINAL)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged FINAL)
public:
    explicit AppStorageValue(QObject* parent = nullptr);

    QString key() const { return m_key; }
    void setKey(const QString& key);
    QVariant defaultValue() const { return m_default; }
    void setDefaultValue(const QVariant& value);
    QVariant value() const { return m_value; }
    // Stores `value` (of the default's type) under the key.
    void setValue(const QVariant& value);

Q_SIGNALS:
    void keyChanged();
    void valueChanged();

private:
    void reload();

    QString m_key;
    QVariant m_default;
    QVariant m_value;
};

} // namespace qm::ui
