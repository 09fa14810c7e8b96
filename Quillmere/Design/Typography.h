#pragma once

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace qm::ui {

// The five shared fonts: the desktop's font at fixed pixel sizes (one design point is one logical pixel),
// and its monospaced font for code. Built once, on first use.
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

    // The desktop's font at a pixel size and weight. Many desktop fonts have no medium or semibold face;
    // then the weight comes from Inter (fonts-inter), so it is never faked by emboldening.
    static QFont systemFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont monospacedFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    // `font` with `weight`, switching to Inter when its family lacks that weight.
    Q_INVOKABLE static QFont weighted(const QFont& font, int weight);
    // For QML: the desktop's font, or its monospaced font, at a pixel size.
    Q_INVOKABLE static QFont sized(qreal pixelSize, int weight = QFont::Normal)
    {
        return systemFont(pixelSize, QFont::Weight(weight));
    }
    Q_INVOKABLE static QFont monospacedSized(qreal pixelSize) { return monospacedFont(pixelSize); }

private:
    Typography();
    QFont m_ui;
    QFont m_body;
    QFont m_caption;
    QFont m_emptyHeading;
    QFont m_code;
};

} // namespace qm::ui
