#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The desktop clipboard for views: copying replaces its whole content with one plain text.
class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit Clipboard(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    Q_INVOKABLE static void copyText(const QString& text);
    Q_INVOKABLE static QString text();
};

} // namespace qm::ui
