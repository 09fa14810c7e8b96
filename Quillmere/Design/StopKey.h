#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;

namespace qm::ui {

// Ctrl+., the key that stops a running answer, on the window this item is in: heard whatever item of
// the window has the keyboard, and from any popover opened from it (a popover passes the keys its
// content leaves to the window it came from, and closes when that window takes one). While the item is
// enabled the key emits `activated` and is taken (accepted, and it goes no further); disabled, it
// passes. Every window that shows a chat hears the key through one, of no size.
class StopKey : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit StopKey(QQuickItem* parent = nullptr);
    ~StopKey() override;

    // Whether `event` is the stop key: "." with Ctrl and no other of Shift, Alt and Meta.
    static bool matches(const QKeyEvent& event);

Q_SIGNALS:
    void activated();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach(QQuickWindow* window);

    QPointer<QQuickWindow> m_window;
};

} // namespace qm::ui
