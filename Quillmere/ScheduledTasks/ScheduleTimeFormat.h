#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// How the task editor's time picker writes a time of day in a locale: a 12- or 24-hour clock, the
// day-period menu before or after the hour, and the labels of its three menus. The time itself stays
// in 24-hour form (hour 0 to 23) in the draft; the picker's choices go through hourAfterHourChoice
// and hourAfterPeriodChoice. Nothing is cached: every property follows the pattern and the locale.
class ScheduleTimeFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A date-format pattern in the CLDR letters ("h:mm a", "HH:mm", "a h:mm", "k:mm"). Empty takes
    // the locale's short time format.
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY formatChanged)
    // The locale's name ("de_DE"); empty is the user's locale.
    Q_PROPERTY(QString localeName READ localeName WRITE setLocaleName NOTIFY formatChanged)
    Q_PROPERTY(QString effectivePattern READ effectivePattern NOTIFY formatChanged)
    Q_PROPERTY(bool twelveHour READ twelveHour NOTIFY formatChanged)
    Q_PROPERTY(bool periodFirst READ periodFirst NOTIFY formatChanged)
    // Each { value, title }, in menu order.
    Q_PROPERTY(QVariantList hourOptions READ hourOptions NOTIFY formatChanged)
    Q_PROPERTY(QVariantList minuteOptions READ minuteOptions NOTIFY formatChanged)
    Q_PROPERTY(QVariantList periodOptions READ periodOptions NOTIFY formatChanged)
public:
    struct Option {
        int value = 0;
        QString title;
        friend bool operator==(const Option&, const Option&) = default;
    };

    explicit ScheduleTimeFormat(QObject* parent = nullptr);

    QString pattern() const { return m_pattern; }
    void setPattern(const QString& pattern);
    QString localeName() const { return m_localeName; }
    void setLocaleName(const QString& name);

    QLocale locale() const;
    // The pattern in effect, in CLDR letters: the given one, else the locale's (Qt's "AP"/"ap"
    // written as "a"), else "HH:mm".
    QString effectivePattern() const;
    bool twelveHour() const;
    bool periodFirst() const;

    std::vector<Option> hours() const;
    std::vector<Option> minutes() const;
    std::vector<Option> periods() const;
    QVariantList hourOptions() const;
    QVariantList minuteOptions() const;
    QVariantList periodOptions() const;

    // What the hour menu shows as chosen for `hour` (0 to 23).
    Q_INVOKABLE int hourSelection(int hour) const;
    // 0 for a morning hour, 1 for an afternoon one.
    Q_INVOKABLE int periodSelection(int hour) const { return hour / 12; }
    // The stored hour after choosing the hour entry `value`: a 12-hour clock keeps the half of the day.
    Q_INVOKABLE int hourAfterHourChoice(int hour, int value) const;
    // The stored hour after choosing the day period `period`, keeping the hour within the half day.
    Q_INVOKABLE int hourAfterPeriodChoice(int hour, int period) const { return hour % 12 + 12 * period; }

    // The CLDR form of a Qt time format ("h:mm AP" → "h:mm a").
    static QString cldrPattern(const QString& qtFormat);

Q_SIGNALS:
    void formatChanged();

private:
    static QVariantList toVariant(const std::vector<Option>& options);

    QString m_pattern;
    QString m_localeName;
};

} // namespace qm::ui
