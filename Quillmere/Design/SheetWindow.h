#pragma once

#include "FittedWindow.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace qm::ui {

// A sheet: a modal dialog window over the window of its `owner` item, centred on it and sized by its
// first child item (plus a one-pixel frame), of fixed size and without a title bar. A separate window so it can be larger than its owner (the quick-chat panel).
// Closed from outside (the window manager's close button), it is dismissed; the owner decides what
// that means.
class SheetWindow : public qm::ui::FittedWindow {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* owner READ owner WRITE setOwner NOTIFY ownerChanged FINAL)
public:
    explicit SheetWindow(QWindow* parent = nullptr);

    QQuickItem* owner() const { return m_owner; }
    void setOwner(QQuickItem* owner);

Q_SIGNALS:
    void ownerChanged();

protected:
    void present() override;
    void returnFocus() override;
    void contentResized(QSize size) override;
    bool event(QEvent* event) override;

private:
    static constexpr int frameWidth = 1;
    QPointer<QQuickItem> m_owner;
};

} // namespace qm::ui
