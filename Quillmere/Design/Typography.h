#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace qm::ui {

// The five shared fonts: one family for every weight, and the desktop's monospaced font for code, at
// pixel sizes (one design point is one logical pixel). Built once, on first use. Qt draws every QFont
// at a whole pixel size (a point size too is rounded to whole pixels when its face is loaded), so a
// scaled size such as 17.5 would draw at 18: text at a text scale is laid out at its whole base size and
// drawn scaled, by ScaledTextFrame.
//
// The family is the desktop's when it has every weight the kit draws (regular, medium, semibold, bold);
// otherwise, as with DejaVu Sans, it is Inter (fonts-inter) for all of them, so neighbouring controls
// never mix two typefaces and no weight is faked by emboldening.
class Typography : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont ui READ ui CONSTANT FINAL)
    Q_PROPERTY(QFont body READ body CONSTANT FINAL)
    Q_PROPERTY(QFont caption READ caption CONSTANT FINAL)
    Q_PROPERTY(QFont emptyHeading READ emptyHeading CONSTANT FINAL)
    Q_PROPERTY(QFont code READ code CONSTANT FINAL)
public:
    static Typography& instance();
    static Typography* create(QQmlEngine*, QJSEngine*);

    QFont ui() const { return m_ui; }
    QFont body() const { return m_body; }
    QFont caption() const { return m_caption; }
    QFont emptyHeading() const { return m_emptyHeading; }
    QFont code() const { return m_code; }
    // The family of every font but code.
    QString family() const { return m_family; }

    // The family to draw with when the desktop's font is `desktopFamily`: itself when it has every
    // weight the kit uses, else Inter when Inter has them, else itself.
    static QString familyFor(const QString& desktopFamily);

    // The kit's font at a pixel size and weight; its monospaced font.
    static QFont systemFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont monospacedFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    // `font` with `weight`.
    Q_INVOKABLE static QFont weighted(const QFont& font, int weight);
    // For QML: the kit's font, or its monospaced font, at a pixel size.
    Q_INVOKABLE static QFont sized(qreal pixelSize, int weight = QFont::Normal)
    {
        return systemFont(pixelSize, QFont::Weight(weight));
    }
    Q_INVOKABLE static QFont monospacedSized(qreal pixelSize) { return monospacedFont(pixelSize); }

private:
    Typography();
    QString m_family;
    QFont m_ui;
    QFont m_body;
    QFont m_caption;
    QFont m_emptyHeading;
    QFont m_code;
};

} // namespace qm::ui
