#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Desktop/ModelPickerState.h"
#include "QuillmereKit/Service/CatalogStore.h"

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::ui {

// One row of the model picker's list: a catalog model as the list shows it.
struct ModelPickerRowData {
    std::string id;
    std::string name;
    // The line under the name: the description, after "Currently unavailable · " for a model the
    // service marks unavailable.
    std::string caption;
    // The tooltip and screen-reader hint: description, exact prices and context, capabilities, and
    // "Currently unavailable".
    std::string details;
    bool available = false;
    bool selected = false;
    bool highlighted = false;
    // The "Unavailable" heading goes before this row.
    bool startsUnavailable = false;

    friend bool operator==(const ModelPickerRowData&, const ModelPickerRowData&) = default;
};

// The model picker's list: the catalog filtered by the search text (available models first), the one
// highlight shared by the arrow keys, the pointer and the keyboard focus, which only ever rests on an
// available model, the commit rule and the list's height. Rows change one by one as the query, the
// highlight or the catalog change.
class ModelPickerListModel : public KeyedListModel<ModelPickerRowData> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::CatalogStore* catalog READ catalog WRITE setCatalog NOTIFY catalogChanged FINAL)
    // The chat's current model; set once, when the popover's list is made.
    Q_PROPERTY(QString selectedID READ selectedID WRITE setSelectedID NOTIFY selectedIDChanged FINAL)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)
    Q_PROPERTY(QString highlightedID READ highlightedID NOTIFY highlightedIDChanged FINAL)
    Q_PROPERTY(int highlightedRow READ highlightedRow NOTIFY highlightedIDChanged FINAL)
    // The height of the available screen area the popover opens on; negative when there is no screen.
    Q_PROPERTY(qreal screenHeight READ screenHeight WRITE setScreenHeight NOTIFY screenHeightChanged FINAL)
    Q_PROPERTY(qreal listHeight READ listHeight NOTIFY listHeightChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY listHeightChanged FINAL)
    // "No matching models" or "No models available" while nothing is listed; empty otherwise.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY listHeightChanged FINAL)
    Q_PROPERTY(bool hasModels READ hasModels NOTIFY listHeightChanged FINAL)

public:
    enum Role {
        ModelIdRole = Qt::UserRole + 1, ///< the model's identifier
        NameRole,                       ///< display name
        CaptionRole,                    ///< the line under the name
        DetailsRole,                    ///< tooltip and accessible hint
        AvailableRole,                  ///< can be chosen
        SelectedRole,                   ///< the chat's current model (checkmark)
        HighlightedRole,                ///< holds the highlight
        StartsUnavailableRole,          ///< the "Unavailable" heading goes before it
        AccessibleValueRole,            ///< "Selected", "Available" or "Currently unavailable"
    };
    Q_ENUM(Role)

    static constexpr qreal rowHeight = 56;
    static constexpr qreal headerHeight = 32;
    static constexpr qreal maximumHeight = 424;
    static constexpr qreal minimumHeight = 64;
    static constexpr qreal screenAllowance = 290;
    static constexpr qreal heightWithoutScreen = 190;

    explicit ModelPickerListModel(QObject* parent = nullptr);

    // max(64, min(natural, 424, ceiling)), natural = header + 56 per row + 8, the ceiling the screen's
    // height less 290 (190 without a screen).
    static qreal listHeightFor(int visibleRows, bool hasUnavailable, std::optional<qreal> screenHeight);
    // The tooltip text of one model.
    static std::string details(const CatalogModel& model);

    // Given as an object: QML knows the core's types only as such.
    CatalogStore* catalog() const { return m_catalog; }
    void setCatalog(CatalogStore* catalog);
    QString selectedID() const { return QString::fromStdString(m_selectedID); }
    void setSelectedID(const QString& id);
    QString query() const { return QString::fromStdString(m_state.query); }
    void setQuery(const QString& query);
    QString highlightedID() const;
    int highlightedRow() const;
    qreal screenHeight() const { return m_screenHeight; }
    void setScreenHeight(qreal height);
    qreal listHeight() const;
    int count() const { return rowCount(); }
    QString emptyText() const;
    bool hasModels() const { return !models().empty(); }

    // Up (-1) and Down (+1) over the available rows, wrapping.
    Q_INVOKABLE void move(int step);
    // Return: commits the highlighted model when it is a listed available one; nothing otherwise.
    Q_INVOKABLE void commit();
    // A click or a row's default action: commits an available listed model.
    Q_INVOKABLE void choose(const QString& id);
    // The pointer entered a row, or the keyboard focus moved onto one: an available row takes the highlight.
    Q_INVOKABLE void hover(const QString& id);
    Q_INVOKABLE void cancel();

    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void catalogChanged();
    void selectedIDChanged();
    void queryChanged();
    void highlightedIDChanged();
    void screenHeightChanged();
    void listHeightChanged();
    void committed(const QString& id);
    void cancelled();

protected:
    QVariant roleData(const ModelPickerRowData& row, int role) const override;

private:
    const std::vector<CatalogModel>& models() const;
    void catalogModelsChanged();
    void rebuild();

    QPointer<CatalogStore> m_catalog;
    std::string m_selectedID;
    ModelPickerState m_state;
    qreal m_screenHeight = -1;
    QMetaObject::Connection m_modelsConnection;
    std::vector<CatalogModel> m_models;
};

} // namespace qm::ui
