#include "Typography.h"

#include <QFontDatabase>
#include <QHash>
#include <QQmlEngine>

namespace qm::ui {

namespace {

const QString fallbackFamily = QStringLiteral("Inter");

bool familyHasWeight(const QString& family, int weight)
{
    static QHash<QString, QList<int>> weightsByFamily;
    auto found = weightsByFamily.find(family);
    if (found == weightsByFamily.end()) {
        QList<int> weights;
        const QStringList styles = QFontDatabase::styles(family);
        for (const QString& style : styles)
            weights.append(QFontDatabase::weight(family, style));
        found = weightsByFamily.insert(family, weights);
    }
    return found->contains(weight);
}

} // namespace

Typography::Typography()
    : m_ui(systemFont(13))
    , m_body(systemFont(14))
    , m_caption(systemFont(12))
    , m_emptyHeading(systemFont(28))
    , m_code(monospacedFont(13))
{
}

Typography& Typography::instance()
{
    static Typography typography;
    return typography;
}

Typography* Typography::create(QQmlEngine*, QJSEngine*)
{
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

QFont Typography::systemFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(qRound(pixelSize));
    return weighted(font, weight);
}

QFont Typography::monospacedFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

QFont Typography::weighted(const QFont& font, int weight)
{
    QFont result = font;
    result.setWeight(QFont::Weight(weight));
    const bool standardWeight = weight == QFont::Normal || weight == QFont::Bold;
    if (!standardWeight && !familyHasWeight(font.family(), weight) && familyHasWeight(fallbackFamily, weight))
        result.setFamilies({fallbackFamily});
    return result;
}

} // namespace qm::ui
