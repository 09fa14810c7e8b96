#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace qm::ui {

// What the kit's separate windows (popovers, sheets) have in common: they show and hide with `open`
// and take the size of their first child item, following its implicit size. Closed from outside,
// they emit `dismissed` and `open` becomes false, so the owner can mark itself closed.
class FittedWindow : public QQuickWindow, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged FINAL)
public:
    ~FittedWindow() override;

    bool isOpen() const { return m_open; }
    void setOpen(bool open);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void openChanged();
    // Closed by anything but `open` being set to false.
    void dismissed();

protected:
    explicit FittedWindow(QWindow* parent);

    // Shows the window once `open` is true and the component is complete.
    virtual void present() = 0;
    // Gives the keys back after `open` was set to false.
    virtual void returnFocus() = 0;
    // The window has just taken its content's new size.
    virtual void contentResized(QSize size) { Q_UNUSED(size) }

    // Follows the first child item (a new one may have come) and takes its size.
    void followContent();
    void fitContent();
    // Closed from outside: `open` becomes false and `dismissed` is emitted; `hide` hides the window
    // first, when the platform has not hidden it already.
    void dismiss(bool hide = true);
    void hideOnPurpose();
    // True while the window hides because it was told to, so its hide and close events are not
    // taken for a dismissal.
    bool hidingOnPurpose() const { return m_hidingOnPurpose; }

private:
    QPointer<QQuickItem> m_content;
    bool m_open = false;
    bool m_complete = false;
    bool m_hidingOnPurpose = false;
    QMetaObject::Connection m_contentWidth;
    QMetaObject::Connection m_contentHeight;
};

} // namespace qm::ui
