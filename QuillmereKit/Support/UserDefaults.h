#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The user's preferences, one INI file under the XDG config home. Values are kept as text so the file
// stays readable and editable; typed reads parse that text and answer nullopt when the key is absent or
// its value is not of the asked kind (an empty string is a present string). `changed(key)` is emitted
// after every write that really changes a value, so live readers can follow.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // <XDG config home>/Quillmere/Quillmere.conf
    explicit UserDefaults(QObject* parent = nullptr);
    explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);
    static QString standardFilePath();

    QString filePath() const { return m_settings.fileName(); }

    bool contains(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    // "true"/"false" (as written by setBool), also "1"/"0".
    std::optional<bool> boolean(std::string_view key) const;
    // The platform's Boolean reading: absent or unreadable reads as false.
    bool boolValue(std::string_view key) const { return boolean(key).value_or(false); }
    std::optional<std::int64_t> integer(std::string_view key) const;
    // Finite numbers only.
    std::optional<double> number(std::string_view key) const;

    void setString(std::string_view key, std::string_view value);
    void setBool(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setNumber(std::string_view key, double value); // a non-finite number is not stored
    void remove(std::string_view key);

    // Re-reads the file, for changes made by another process.
    void sync();

Q_SIGNALS:
    void changed(const QString& key);

private:
    std::optional<QString> text(std::string_view key) const;
    void write(std::string_view key, const QString& value);

    QSettings m_settings;
};

} // namespace qm
