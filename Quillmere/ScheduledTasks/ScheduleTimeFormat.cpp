/*
 * Derives the menus of a time picker from a date pattern and a locale. The getters start from
 * effectivePattern, directly or through twelveHour, and compute their result on each call, so the
 * two setters share one change signal. Menu entries pair a stored value with a localised title;
 * the selection and choice methods convert between those values and an hour from 0 to 23.
 */
#include "ScheduleTimeFormat.h"

#include <QVariantMap>

namespace qm::ui {

namespace {

// Writes the number in the locale's own digits and pads it with the locale's zero: 7 at width 2
// gives "07" in English. A number already wide enough stays whole.
QString digits(const QLocale& locale, int number, int width)
{
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(number).rightJustified(width, plain.zeroDigit().at(0));
}

} // namespace

ScheduleTimeFormat::ScheduleTimeFormat(QObject* parent) : QObject(parent) {}

void ScheduleTimeFormat::setPattern(const QString& pattern)
{
    if (m_pattern == pattern)
        return;
    m_pattern = pattern;
    Q_EMIT formatChanged();
}

void ScheduleTimeFormat::setLocaleName(const QString& name)
{
    if (m_localeName == name)
        return;
    m_localeName = name;
    Q_EMIT formatChanged();
}

QLocale ScheduleTimeFormat::locale() const
{
    return m_localeName.isEmpty() ? QLocale() : QLocale(m_localeName);
}

QString ScheduleTimeFormat::cldrPattern(const QString& qtFormat)
{
    QString result;
    bool inPeriod = false;
    // For "h:mm AP" the A adds one "a" and the P is swallowed, giving "h:mm a". A "p" counts as
    // part of the day period only directly after one has begun; elsewhere it is copied.
    for (const QChar c : qtFormat) {
        // Qt writes the day period as "AP", "ap", "A" or "a"; one "a" stands for all of them.
        const bool period = c == QLatin1Char('a') || c == QLatin1Char('A') || (inPeriod && (c == QLatin1Char('p') || c == QLatin1Char('P')));
        if (period) {
            if (!inPeriod)
                result += QLatin1Char('a');
            inPeriod = true;
            continue;
        }
        inPeriod = false;
        result += c;
    }
    return result;
}

QString ScheduleTimeFormat::effectivePattern() const
{
    if (!m_pattern.isEmpty())
        return m_pattern;
    const QString system = cldrPattern(locale().timeFormat(QLocale::ShortFormat));
    return system.isEmpty() ? QStringLiteral("HH:mm") : system;
}

bool ScheduleTimeFormat::twelveHour() const
{
    // The day-period letter decides, not the case of the hour letter.
    return effectivePattern().contains(QLatin1Char('a'));
}

bool ScheduleTimeFormat::periodFirst() const
{
    const QString pattern = effectivePattern();
    const qsizetype period = pattern.indexOf(QLatin1Char('a'));
    if (period < 0)
        return false;
    // The first hour letter settles the order: in "a h:mm" it stands at 2, after the period at 0,
    // so the result is true; in "h:mm a" it stands at 0, before the period at 5.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (QStringView(u"hHKk").contains(pattern[i]))
            return i > period;
    }
    return false;
}

std::vector<ScheduleTimeFormat::Option> ScheduleTimeFormat::hours() const
{
    const QLocale locale = this->locale();
    std::vector<Option> options;
    if (twelveHour()) {
        // 1 … 11, then 12, which stands for hour 0 of the half day.
        for (int n = 1; n <= 12; ++n)
            options.push_back({n % 12, digits(locale, n, 1)});
        return options;
    }
    // With "k", midnight is titled 24 but keeps value 0 and its place at the top, so the stored
    // hour stays within 0 to 23.
    const bool countsToTwentyFour = effectivePattern().contains(QLatin1Char('k'));
    for (int n = 0; n < 24; ++n)
        options.push_back({n, digits(locale, n == 0 && countsToTwentyFour ? 24 : n, 2)});
    return options;
}

std::vector<ScheduleTimeFormat::Option> ScheduleTimeFormat::minutes() const
{
    const QLocale locale = this->locale();
    std::vector<Option> options;
    for (int n = 0; n < 60; ++n)
        options.push_back({n, digits(locale, n, 2)});
    return options;
}

std::vector<ScheduleTimeFormat::Option> ScheduleTimeFormat::periods() const
{
    const QLocale locale = this->locale();
    return {{0, locale.amText()}, {1, locale.pmText()}};
}

QVariantList ScheduleTimeFormat::toVariant(const std::vector<Option>& options)
{
    QVariantList list;
    for (const Option& option : options)
        list.append(QVariantMap{{QStringLiteral("value"), option.value}, {QStringLiteral("title"), option.title}});
    return list;
}

QVariantList ScheduleTimeFormat::hourOptions() const { return toVariant(hours()); }
QVariantList ScheduleTimeFormat::minuteOptions() const { return toVariant(minutes()); }
QVariantList ScheduleTimeFormat::periodOptions() const { return toVariant(periods()); }

int ScheduleTimeFormat::hourSelection(int hour) const
{
    // On a 12-hour clock 15 selects value 3, while 0 and 12 both select value 0, the entry titled
    // 12.
    return twelveHour() ? hour % 12 : hour;
}

int ScheduleTimeFormat::hourAfterHourChoice(int hour, int value) const
{
    // Integer division keeps the half day: for 15, choosing 4 gives 12 + 4 = 16, and choosing the
    // entry titled 12, whose value is 0, gives 12.
    return twelveHour() ? hour / 12 * 12 + value : value;
}

} // namespace qm::ui
