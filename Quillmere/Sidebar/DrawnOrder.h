#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace qm::ui {

// Keeps the children of `content` (a list's content item) in the order they are drawn, top to
// bottom: a list view appends each entry it builds, so an entry inserted above the others (a chat
// saved today) would otherwise come last to a screen reader, which reads the children in their order.
// Main thread only.
class DrawnOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* content READ content WRITE setContent NOTIFY contentChanged FINAL)

public:
    using QObject::QObject;

    QQuickItem* content() const { return m_content; }
    void setContent(QQuickItem* content);

    // Reorders the children now; true when they were out of order.
    bool sort();

Q_SIGNALS:
    void contentChanged();

private:
    void follow();
    void schedule();

    QPointer<QQuickItem> m_content;
    std::vector<QMetaObject::Connection> m_children;
    bool m_scheduled = false;
};

} // namespace qm::ui
