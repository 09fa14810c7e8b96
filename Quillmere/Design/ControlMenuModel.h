#pragma once

#include <QAbstractListModel>
#include <QJSValue>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace qm::ui {

// The rows of a popover menu and everything with a rule in it: the initial highlight, keyboard moves
// that wrap around the enabled rows, choosing (which always closes the menu before the row's action
// runs), section headers and the panel's height. ControlMenu and ControlMenuPanel draw it.
class ControlMenuModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The rows, as ControlMenuItem records: { itemId, title, subtitle, shortcut, symbol, selected,
    // destructive, enabled (true when absent), section, action (a function) }. A shortcut is drawn at
    // the end of the title's line.
    Q_PROPERTY(QJSValue items READ items WRITE setItems NOTIFY itemsChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged FINAL)
    // The highlighted row, or -1.
    Q_PROPERTY(int highlightedRow READ highlightedRow NOTIFY highlightedChanged FINAL)
    Q_PROPERTY(QString highlighted READ highlighted NOTIFY highlightedChanged FINAL)
    // The row that should hold the keyboard focus, or -1; the panel moves the focus there.
    Q_PROPERTY(int focusedRow READ focusedRow NOTIFY focusedRowChanged FINAL)
    Q_PROPERTY(qreal panelWidth READ panelWidthValue CONSTANT FINAL)
    Q_PROPERTY(qreal panelHeight READ panelHeight NOTIFY itemsChanged FINAL)
    // The tallest the panel may be (360 unless the menu allows more, as the room in its window).
    Q_PROPERTY(qreal maximumHeight READ maximumHeight WRITE setMaximumHeight NOTIFY itemsChanged FINAL)
    // The title of the first selected row, or empty: what a trigger without a selected value reads.
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY itemsChanged FINAL)
public:
    struct Item {
        QString id;
        QString title;
        std::optional<QString> subtitle;
        std::optional<QString> shortcut;
        std::optional<QString> symbol;
        bool selected = false;
        bool destructive = false;
        bool enabled = true;
        std::optional<QString> section;
        std::function<void()> action;
    };

    enum Role {
        IdRole = Qt::UserRole + 1, ///< the row's identifier
        TitleRole,                 ///< first line
        SubtitleRole,              ///< second, smaller line; empty when none
        SymbolRole,                ///< symbol name before the text; empty when none
        SelectedRole,              ///< the current choice (checkmark)
        DestructiveRole,           ///< drawn in the brand colour
        EnabledRole,                ///< can be highlighted, chosen and clicked
        SectionRole,               ///< the section's name; empty when none
        HeaderRole,                ///< a section header is drawn before this row
        HighlightedRole,           ///< the row is highlighted
        ShortcutRole,              ///< the key that runs the row's command; empty when none
    };

    static constexpr qreal panelWidth = 280;
    static constexpr qreal maximumPanelHeight = 360;

    explicit ControlMenuModel(QObject* parent = nullptr);

    // Replaces the rows. The highlight and the focus stay on their rows (by id) while those rows exist,
    // also while the menu is open; the rows' delegates stay when only the rows' contents changed.
    void setEntries(std::vector<Item> items);
    const std::vector<Item>& entries() const { return m_items; }
    QJSValue items() const { return m_script; }
    void setItems(const QJSValue& items);
    int count() const { return int(m_items.size()); }

    int highlightedRow() const { return m_highlighted; }
    QString highlighted() const;
    int focusedRow() const { return m_focused; }
    qreal panelWidthValue() const { return panelWidth; }
    qreal panelHeight() const;
    qreal maximumHeight() const { return m_maximumHeight; }
    void setMaximumHeight(qreal height);
    QString selectedTitle() const;
    // H = 8 + 28 x (distinct sections) + the sum of (48 with a subtitle, else 30) + 4 per row.
    static qreal naturalHeight(const std::vector<Item>& items);

    // The popover appeared: highlight the first enabled selected row, else the first enabled row, and
    // give it the focus.
    Q_INVOKABLE void open();
    // Up (-1) or Down (+1) among the enabled rows, wrapping; without a highlight Down goes to the
    // first and Up to the last.
    Q_INVOKABLE void move(int step);
    // Return: chooses the highlighted row if it is enabled.
    Q_INVOKABLE void commit();
    // A click or an assistive press: closes the menu (closeRequested), then runs the row's action.
    Q_INVOKABLE void choose(int row);
    // The pointer entered a row: highlights it when enabled (the focus does not move).
    Q_INVOKABLE void hover(int row);
    // The keyboard focus moved onto a row (Tab, click): the highlight follows.
    Q_INVOKABLE void focusMoved(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void itemsChanged();
    void highlightedChanged();
    void focusedRowChanged();
    // The menu must close (and return the focus to its trigger) now, before any action runs.
    void closeRequested();
    // A row was chosen; emitted after closeRequested and the row's action.
    void triggered(const QString& itemId);

private:
    void setHighlighted(int row);
    void setFocused(int row);
    bool available(int row) const;
    bool startsSection(int row) const;

    std::vector<Item> m_items;
    QJSValue m_script;
    std::vector<QJSValue> m_scriptActions;
    int m_highlighted = -1;
    int m_focused = -1;
    qreal m_maximumHeight = maximumPanelHeight;
};

} // namespace qm::ui
