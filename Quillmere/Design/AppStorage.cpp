/*
 * Keeps a view's value in step with one key of the user defaults. The shared store forwards
 * changes from whichever UserDefaults it currently follows, and each value object listens to that
 * store. A change to its key, a swap of the defaults, a new key or a new default all end in the
 * same reload, and a write finishes there too.
 */
#include "AppStorage.h"

namespace qm::ui {

AppStorage& AppStorage::instance()
{
    static AppStorage storage;
    return storage;
}

UserDefaults& AppStorage::defaults()
{
    // The standard defaults are created at first need and then kept. m_defaults is a QPointer, so
    // it is also null again once a handed-in object has been destroyed.
    if (!m_defaults) {
        if (!m_standard)
            m_standard = std::make_unique<UserDefaults>();
        follow(m_standard.get());
    }
    return *m_defaults;
}

void AppStorage::use(UserDefaults* defaults)
{
    follow(defaults);
    // Comes after the switch because every AppStorageValue answers by reading defaults() again.
    Q_EMIT replaced();
}

void AppStorage::follow(UserDefaults* defaults)
{
    QObject::disconnect(m_connection);
    m_defaults = defaults;
    if (defaults)
        m_connection = connect(defaults, &UserDefaults::changed, this, &AppStorage::changed);
}

AppStorageValue::AppStorageValue(QObject* parent)
    : QObject(parent)
{
    connect(&AppStorage::instance(), &AppStorage::changed, this, [this](const QString& key) {
        if (key == m_key)
            reload();
    });
    connect(&AppStorage::instance(), &AppStorage::replaced, this, &AppStorageValue::reload);
}

void AppStorageValue::setKey(const QString& key)
{
    if (m_key == key)
        return;
    m_key = key;
    Q_EMIT keyChanged();
    reload();
}

void AppStorageValue::setDefaultValue(const QVariant& value)
{
    m_default = value;
    reload();
}

void AppStorageValue::reload()
{
    QVariant value = m_default;
    if (!m_key.isEmpty()) {
        UserDefaults& defaults = AppStorage::instance().defaults();
        const std::string key = m_key.toStdString();
        // The default's type picks the getter; with any other type the default itself stays the
        // value.
        switch (m_default.typeId()) {
        case QMetaType::Bool:
            if (const auto stored = defaults.boolean(key))
                value = *stored;
            break;
        case QMetaType::QString:
            if (const auto stored = defaults.string(key))
                value = QString::fromStdString(*stored);
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
            if (const auto stored = defaults.integer(key))
                value = qlonglong(*stored);
            break;
        case QMetaType::Double:
            if (const auto stored = defaults.number(key))
                value = *stored;
            break;
        default: break;
        }
    }
    // QVariant compares numbers across types: an int default of 12 equals a stored 12 read as
    // qlonglong. Checking the type as well makes that step count as a change.
    if (value == m_value && value.typeId() == m_value.typeId())
        return;
    m_value = value;
    Q_EMIT valueChanged();
}

void AppStorageValue::setValue(const QVariant& value)
{
    if (m_key.isEmpty())
        return;
    UserDefaults& defaults = AppStorage::instance().defaults();
    const std::string key = m_key.toStdString();
    switch (m_default.typeId()) {
    case QMetaType::Bool: defaults.setBool(key, value.toBool()); break;
    case QMetaType::QString: defaults.setString(key, value.toString().toStdString()); break;
    case QMetaType::Int:
    case QMetaType::LongLong: defaults.setInteger(key, value.toLongLong()); break;
    case QMetaType::Double: defaults.setNumber(key, value.toDouble()); break;
    default: return;
    }
    reload();
}

} // namespace qm::ui
