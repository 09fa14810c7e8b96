#include "QuillmereKit/Support/LocalizedStandard.h"

#include <QChar>
#include <QLocale>

namespace qm {

QCollator localizedStandardCollator()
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

QString localizedSearchKey(const QString& text)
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

} // namespace qm
