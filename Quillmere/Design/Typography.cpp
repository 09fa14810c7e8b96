/*
 * Chooses one font family for the interface and builds the shared fonts from it. The choice is
 * made once, in kitFamily(), and both the constructor and later systemFont() calls use it.
 * Monospaced fonts bypass it and keep the desktop's fixed family.
 */
#include "Typography.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QQmlEngine>

#include <array>

namespace qm::ui {

namespace {

const QString interFamily = QStringLiteral("Inter");

// Regular for text, medium for buttons, semibold for headings, bold for strong text.
constexpr std::array<int, 4> kitWeights{QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold};

// True only if each kit weight has a style of exactly that weight: a family with just 400 and 700
// fails at 500. An unknown family has no styles and fails too.
bool hasKitWeights(const QString& family)
{
    const QStringList styles = QFontDatabase::styles(family);
    for (int weight : kitWeights) {
        bool found = false;
        for (const QString& style : styles)
            found = found || QFontDatabase::weight(family, style) == weight;
        if (!found)
            return false;
    }
    return true;
}

// The family the desktop's font really resolves to ("Sans Serif" is an alias, not a face).
const QString& kitFamily()
{
    // Cached for the life of the process, so a later change of desktop font has no effect. The
    // first call needs a running QGuiApplication, as font queries depend on it.
    static const QString family = Typography::familyFor(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
    return family;
}

} // namespace

Typography::Typography()
    : m_family(kitFamily())
    , m_ui(systemFont(13))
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

QString Typography::familyFor(const QString& desktopFamily)
{
    // The desktop's family also stays when Inter is incomplete or not installed, since switching
    // would gain nothing.
    if (hasKitWeights(desktopFamily) || !hasKitWeights(interFamily))
        return desktopFamily;
    return interFamily;
}

QFont Typography::systemFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setFamilies({kitFamily()});
    // Rounds to whole pixels, so 12.4 gives 12. A size below 0.5 becomes 0, which QFont rejects
    // with a warning, keeping the desktop font's size.
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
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
    return result;
}

} // namespace qm::ui
