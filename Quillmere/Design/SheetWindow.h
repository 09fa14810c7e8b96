#pragma once

#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace qm::ui {

// A sheet: a modal dialog window over the window of its `owner` item, centred on it and sized by its
// first child item. A separate window so it can be larger than its owner (the quick-chat panel).
// Closed from outside (the window manager's close button), it emits `dismissed` and `open` becomes
// false; the owner decides what that means.
class SheetWindow : public QQuickWindow, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickItem* owner READ owner WRITE setOwner NOTIFY ownerChanged FINAL)
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged FINAL)
public:
    explicit SheetWindow(QWindow* parent = nullptr);
    ~SheetWindow() override;

    QQuickItem* owner() const { return m_owner; }
    void setOwner(QQuickItem* owner);
    bool isOpen() const { return m_open; }
    void setOpen(bool open);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void ownerChanged();
    void openChanged();
    void dismissed();

protected:
    bool event(QEvent* event) override;

private:
    void present();
    void fitContent();

    QPointer<QQuickItem> m_owner;
    QPointer<QQuickItem> m_content;
    bool m_open = false;
    bool m_complete = false;
    bool m_closingOnPurpose = false;
};

} // namespace qm::ui
