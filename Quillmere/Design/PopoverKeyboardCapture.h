#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// Drives a popover list from the keyboard whatever holds the focus inside the popover (a search field):
// while its window is the focused window, Up and Down become move(-1) and move(+1), Return and keypad
// Enter commit(), Escape cancel(), and those keys go no further. Keys held with Ctrl, Alt or Meta, keys
// typed while an input method is composing, and every other key pass untouched. Place one anywhere in
// the popover; it filters its window's key events from the moment it is in one.
class PopoverKeyboardCapture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit PopoverKeyboardCapture(QQuickItem* parent = nullptr);
    ~PopoverKeyboardCapture() override;

    enum class Action { PassThrough, MoveUp, MoveDown, Commit, Cancel };
    // The decision for one key press; `composing` is whether the focused input has preedit text.
    static Action decide(int key, Qt::KeyboardModifiers modifiers, bool composing);

Q_SIGNALS:
    void move(int step);
    void commit();
    void cancel();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach(QQuickWindow* window);

    QPointer<QQuickWindow> m_window;
};

} // namespace qm::ui
