#pragma once

#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The keyboard rules of PillSegments: Left and Right move the selection (and the focus) among the
// enabled options, wrapping around. Options are ControlOption records: objects or maps with "value",
// "title", optional "subtitle" and "enabled" (true when absent).
class PillSegmentsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList options READ options WRITE setOptions NOTIFY optionsChanged FINAL)
    Q_PROPERTY(QVariant selection READ selection WRITE setSelection NOTIFY selectionChanged FINAL)
    // The pill holding the keyboard focus, or -1 while the focus is outside the control.
    Q_PROPERTY(int focusedIndex READ focusedIndex WRITE setFocusedIndex NOTIFY focusedIndexChanged FINAL)
public:
    explicit PillSegmentsModel(QObject* parent = nullptr);

    QVariantList options() const { return m_options; }
    void setOptions(const QVariantList& options);
    QVariant selection() const { return m_selection; }
    void setSelection(const QVariant& selection);
    int focusedIndex() const { return m_focusedIndex; }
    void setFocusedIndex(int index);

    Q_INVOKABLE bool isEnabled(int index) const;
    Q_INVOKABLE QVariant valueAt(int index) const;
    Q_INVOKABLE QString titleAt(int index) const;

    // Moves by `step` (-1 or +1). Returns the index now selected and focused, or -1 when no option is
    // enabled (then nothing changes).
    Q_INVOKABLE int move(int step);
    // A click on a pill: selects it unless it is disabled.
    Q_INVOKABLE void choose(int index);

Q_SIGNALS:
    void optionsChanged();
    void selectionChanged();
    void focusedIndexChanged();
    // The user chose a value (by click or arrow key); the owner of the selection stores it.
    void chosen(const QVariant& value);

private:
    QVariantList m_options;
    QVariant m_selection;
    int m_focusedIndex = -1;
};

} // namespace qm::ui
