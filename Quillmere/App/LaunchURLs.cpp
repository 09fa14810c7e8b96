/*
 * Filters launch arguments down to a bounded list of addresses with the application's scheme.
 * from() sorts a whole list and counts what it drops by reason, while accepts() applies the same
 * tests to one argument, without the count limit.
 */
#include "LaunchURLs.h"

namespace qm::ui {

namespace {

constexpr QLatin1StringView scheme("quillmere:");

// Covers the ranges 0x00 to 0x1f, 0x7f, and 0x80 to 0x9f.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            return true;
    }
    return false;
}

// UTF-8 length without building the bytes: a QString of n UTF-16 units is at most 3n bytes.
std::size_t utf8Length(const QString& text)
{
    std::size_t bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // A surrogate pair is two units but four bytes, so the extra step skips its second
            // half. A lone surrogate counts as three.
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

bool LaunchURLs::accepts(const QString& argument)
{
    // The size first, so a huge argument costs no more than its length.
    return utf8Length(argument) <= maximumBytes && argument.startsWith(scheme, Qt::CaseInsensitive)
        && !hasControlCharacter(argument);
}

LaunchURLs LaunchURLs::from(const QStringList& arguments)
{
    LaunchURLs sorted;
    // The first reason that fits is the one counted, so each argument lands in exactly one place.
    // Eighteen acceptable addresses give sixteen in urls and a beyondLimit of 2.
    for (const QString& argument : arguments) {
        if (!argument.startsWith(scheme, Qt::CaseInsensitive) || hasControlCharacter(argument))
            ++sorted.otherArguments;
        else if (utf8Length(argument) > maximumBytes)
            ++sorted.oversized;
        else if (sorted.urls.size() >= maximumCount)
            ++sorted.beyondLimit;
        else
            sorted.urls.append(argument);
    }
    return sorted;
}

QString LaunchURLs::ignoredSummary() const
{
    if (ignored() == 0)
        return {};
    // Each arg() fills the lowest-numbered marker left, so the calls must follow the numbering.
    return QStringLiteral("Ignored %1 launch argument(s): %2 not a quillmere: address, %3 over %4 bytes, "
                          "%5 beyond the first %6 addresses")
        .arg(ignored())
        .arg(otherArguments)
        .arg(oversized)
        .arg(maximumBytes)
        .arg(beyondLimit)
        .arg(maximumCount);
}

} // namespace qm::ui
