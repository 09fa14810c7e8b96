#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// Tab and Shift+Tab for the main window: one cycle through every control under `root` in the order
// they are drawn (the children of a list's or a scroll area's content by position, not by the order
// the view happened to build them), with each of `groups` (the saved-chat list) as one stop whose
// members are chosen with the arrow keys. From no control at all (nothing is focused after sign-in or
// a new chat) Tab starts at the first control and Shift+Tab at the last. F6 and Shift+F6 move to the
// first control of the next or previous of `panes` (sidebar, header, section), as on the common Linux
// desktops. Watches the key presses of root's window ahead of its items, so a text field's Tab moves
// on too, while that window has the keyboard. Main thread only.
class TabChain : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* root READ root WRITE setRoot NOTIFY rootChanged FINAL)
    // Items, as a list (QML arrays become QVariantList reliably in Qt 6.4).
    Q_PROPERTY(QVariantList groups READ groups WRITE setGroups NOTIFY groupsChanged FINAL)
    Q_PROPERTY(QVariantList panes READ panes WRITE setPanes NOTIFY panesChanged FINAL)

public:
    using QObject::QObject;
    ~TabChain() override;

    QQuickItem* root() const { return m_root; }
    void setRoot(QQuickItem* root);
    QVariantList groups() const { return items(m_groups); }
    void setGroups(const QVariantList& groups);
    QVariantList panes() const { return items(m_panes); }
    void setPanes(const QVariantList& panes);

    // The stops, in order.
    QList<QQuickItem*> stops() const;
    // Whether `item` is `ancestor` or lies under it.
    Q_INVOKABLE static bool within(const QQuickItem* item, const QQuickItem* ancestor);
    // Moves the focus one stop on; false when there is no stop.
    Q_INVOKABLE bool move(bool forward);
    // Moves the focus to the first stop of the next pane that has one; false when none has.
    Q_INVOKABLE bool movePane(bool forward);

Q_SIGNALS:
    void rootChanged();
    void groupsChanged();
    void panesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Adds the stops under `item`; each group as one stop while `grouped`.
    void collect(QQuickItem* item, QList<QQuickItem*>& stops, bool grouped) const;
    // The one stop that stands for `group`.
    QQuickItem* groupStop(QQuickItem* group) const;
    void watch(QWindow* window);
    static QVariantList items(const QList<QPointer<QQuickItem>>& list);
    static QList<QPointer<QQuickItem>> pointers(const QVariantList& list);

    QPointer<QQuickItem> m_root;
    QList<QPointer<QQuickItem>> m_groups;
    QList<QPointer<QQuickItem>> m_panes;
    QPointer<QWindow> m_window;
};

} // namespace qm::ui
