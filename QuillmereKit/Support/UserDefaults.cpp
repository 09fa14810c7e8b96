/*
 * Keeps preferences as text in an INI file through QSettings and converts on the way in and out.
 * Typed reads go through text(), which settles whether the key holds one string, and then parse
 * it. Typed setters format their value and go through write(), which skips unchanged values, syncs
 * the file and then emits changed().
 */
#include "QuillmereKit/Support/UserDefaults.h"

#include <QLocale>
#include <QStandardPaths>

#include <cmath>

namespace qm {

namespace {
QString keyName(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }
} // namespace

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quillmere/Quillmere.conf");
}

UserDefaults::UserDefaults(QObject* parent) : UserDefaults(standardFilePath(), parent) {}

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent), m_settings(filePath, QSettings::IniFormat)
{
}

bool UserDefaults::contains(std::string_view key) const { return m_settings.contains(keyName(key)); }

std::optional<QString> UserDefaults::text(std::string_view key) const
{
    const QVariant value = m_settings.value(keyName(key));
    // An unquoted list written by hand ("a,b") reads back as a list: that is not one string.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList)
        return std::nullopt;
    // toString() would give an empty string for a value with no text form, which could not be told
    // from a stored empty string.
    if (!value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

std::optional<std::string> UserDefaults::string(std::string_view key) const
{
    const auto value = text(key);
    if (!value)
        return std::nullopt;
    return value->toStdString();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const
{
    const auto value = text(key);
    if (!value)
        return std::nullopt;
    // The comparison is exact and case-sensitive, so "True" or "yes" reads as nullopt.
    if (*value == QLatin1String("true") || *value == QLatin1String("1"))
        return true;
    if (*value == QLatin1String("false") || *value == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const
{
    const auto value = text(key);
    if (!value)
        return std::nullopt;
    bool ok = false;
    // The whole text must be a decimal integer that fits 64 bits: "12abc", "3.5" and overflowing
    // values clear `ok`.
    const qlonglong number = value->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

std::optional<double> UserDefaults::number(std::string_view key) const
{
    const auto value = text(key);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const double number = value->toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

void UserDefaults::write(std::string_view key, const QString& value)
{
    const QString name = keyName(key);
    const QVariant old = m_settings.value(name);
    // Only a stored single string can count as unchanged. A hand-written list is replaced even if
    // its text would look alike.
    if (old.isValid() && old.typeId() == QMetaType::QString && old.toString() == value)
        return;
    m_settings.setValue(name, value);
    // Synced before the signal, so a listener that reads the key back gets the new value after the
    // write to the file has been attempted.
    m_settings.sync();
    Q_EMIT changed(name);
}

void UserDefaults::setString(std::string_view key, std::string_view value)
{
    write(key, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void UserDefaults::setBool(std::string_view key, bool value)
{
    write(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value)
{
    write(key, QString::number(static_cast<qlonglong>(value)));
}

void UserDefaults::setNumber(std::string_view key, double value)
{
    if (!std::isfinite(value))
        return;
    // The shortest form that reads back as the same double: 0.1 is stored as "0.1", not with a
    // tail of rounding digits.
    write(key, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

void UserDefaults::remove(std::string_view key)
{
    const QString name = keyName(key);
    // Removing an absent key changes nothing, so no signal is sent.
    if (!m_settings.contains(name))
        return;
    m_settings.remove(name);
    m_settings.sync();
    Q_EMIT changed(name);
}

// Emits no changed() for values that another process altered; callers must read again what they
// need.
void UserDefaults::sync() { m_settings.sync(); }

} // namespace qm
