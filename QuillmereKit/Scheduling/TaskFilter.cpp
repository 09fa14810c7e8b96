#include "QuillmereKit/Scheduling/TaskFilter.h"

#include "QuillmereKit/Support/Utf8.h"

#include <QChar>
#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>

namespace qm {

std::string_view rawValue(TaskFilter filter)
{
    switch (filter) {
    case TaskFilter::all:
        return "All";
    case TaskFilter::active:
        return "Active";
    case TaskFilter::paused:
        return "Paused";
    }
    return "All";
}

std::optional<TaskFilter> taskFilter(std::string_view text)
{
    for (TaskFilter filter : allTaskFilters) {
        if (rawValue(filter) == text)
            return filter;
    }
    return std::nullopt;
}

namespace {

// Case and diacritics folded away: decomposed, combining marks dropped, case folded.
QString folded(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        result += c;
    }
    return result.toCaseFolded();
}

QCollator nameCollator()
{
    QLocale locale;
    // The C locale collates by code point; the root collation is what a file browser would use there.
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    collator.setIgnorePunctuation(false);
    return collator;
}

} // namespace

std::vector<ScheduledTask> applyTaskFilter(TaskFilter filter, const std::vector<ScheduledTask>& tasks,
                                           std::string_view query)
{
    const QString needle = folded(utf8::toQString(utf8::trimmed(query)));
    struct Row {
        const ScheduledTask* task;
        QString name;
    };
    std::vector<Row> rows;
    for (const ScheduledTask& task : tasks) {
        if ((filter == TaskFilter::active && !task.enabled) || (filter == TaskFilter::paused && task.enabled))
            continue;
        QString name = utf8::toQString(task.name);
        if (!needle.isEmpty() && !folded(name).contains(needle))
            continue;
        rows.push_back({&task, std::move(name)});
    }
    const QCollator collator = nameCollator();
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return collator.compare(a.name, b.name) < 0; });
    std::vector<ScheduledTask> result;
    result.reserve(rows.size());
    for (const Row& row : rows)
        result.push_back(*row.task);
    return result;
}

} // namespace qm
