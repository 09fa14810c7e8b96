#pragma once

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Support/Uuid.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qm::ui {

class ApplicationModel;

// Where a collection's items are in the application model, which of them the model has selected, and
// how one is deleted: what each collection screen gives its base once.
template <class Item>
struct CollectionKind {
    using Signal = void (ApplicationModel::*)();

    const std::vector<Item>& (*items)(const ApplicationModel&);
    const std::optional<Uuid>& (*selectedID)(const ApplicationModel&);
    void (*select)(ApplicationModel&, std::optional<Uuid>);
    Signal selectionChanged;
    QCoro::Task<void> (*remove)(ApplicationModel&, Item);
};

// The state a master-detail collection screen (the agents, the projects) keeps over the application
// model: the selection (the model's, so it survives leaving the section), the selected item's name and
// instructions, and the delete confirmation with the delete that follows it. Each screen adds its own
// details and actions; its QML lays them out in a MasterDetailView.
class MasterDetailScreen : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("Quillmere/App/ApplicationModel.h")
    QML_ELEMENT
    QML_UNCREATABLE("The base of the collection screens.")
    Q_PROPERTY(qm::ui::ApplicationModel* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY changed FINAL)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedInstructions READ selectedInstructions NOTIFY changed FINAL)
    Q_PROPERTY(bool deleting READ deleting NOTIFY deletingChanged FINAL)
public:
    using CoroutineLifetime = EndsWithObject;

    ~MasterDetailScreen() override;

    ApplicationModel* model() const;
    void setModel(ApplicationModel* model);
    QString selection() const;
    void setSelection(const QString& id);
    bool hasSelection() const;
    QString selectedName() const;
    QString selectedInstructions() const;
    bool deleting() const { return m_collection->deleting(); }

    // Ends the delete question and deletes its item; the selection is cleared once the call has
    // returned, whether it stored or failed (the model's banner shows a failure).
    QCoro::Task<void> confirmDelete();

public Q_SLOTS:
    void create();
    virtual void edit() = 0;
    // Asks about deleting the selected item; nothing without one.
    void requestDelete();
    void startDelete();
    void cancelDelete();

Q_SIGNALS:
    void modelChanged();
    void changed();
    void deletingChanged();

protected:
    template <class Item>
    MasterDetailScreen(CollectionKind<Item> kind, QObject* parent)
        : QObject(parent), m_collection(std::make_unique<Kind<Item>>(kind))
    {
    }

    // The selected item, or none (an identifier no listed item has counts as none).
    template <class Item>
    const Item* selected() const
    {
        const ApplicationModel* current = model();
        return current ? static_cast<const Kind<Item>&>(*m_collection).selected(*current) : nullptr;
    }
    // The item the delete question is about, or none.
    template <class Item>
    const Item* deletingItem() const
    {
        return static_cast<const Kind<Item>&>(*m_collection).pending();
    }

    // Follows the signals of the model the screen shows besides its items and its selection.
    virtual void follow(ApplicationModel& model, std::vector<QMetaObject::Connection>& connections) = 0;
    // The model was set (or unset), before `changed` is told.
    virtual void modelSet() {}

    QPointer<ApplicationModel> m_model;

private:
    // The kind's part, without its item type.
    class AnyKind {
    public:
        virtual ~AnyKind() = default;
        virtual const std::optional<Uuid>& selectedID(const ApplicationModel& model) const = 0;
        virtual void select(ApplicationModel& model, std::optional<Uuid> id) const = 0;
        using Signal = void (ApplicationModel::*)();
        virtual Signal selectionChanged() const = 0;
        virtual bool hasSelected(const ApplicationModel& model) const = 0;
        virtual QString selectedName(const ApplicationModel& model) const = 0;
        virtual QString selectedInstructions(const ApplicationModel& model) const = 0;
        virtual bool deleting() const = 0;
        // Asks about the selected item; false without one.
        virtual bool request(const ApplicationModel& model) = 0;
        // Ends the question; false when none was asked.
        virtual bool cancel() = 0;
        // Ends the question; gives the delete of its item, which then clears the selection.
        virtual std::function<QCoro::Task<void>(ApplicationModel*)> takeDelete() = 0;
    };

    template <class Item>
    class Kind final : public AnyKind {
    public:
        explicit Kind(CollectionKind<Item> kind) : m_kind(kind) {}

        const Item* selected(const ApplicationModel& model) const
        {
            const std::optional<Uuid>& id = m_kind.selectedID(model);
            if (!id)
                return nullptr;
            const auto& items = m_kind.items(model);
            const auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == *id; });
            return found == items.end() ? nullptr : &*found;
        }
        const Item* pending() const { return m_pending ? &*m_pending : nullptr; }

        const std::optional<Uuid>& selectedID(const ApplicationModel& model) const override { return m_kind.selectedID(model); }
        void select(ApplicationModel& model, std::optional<Uuid> id) const override { m_kind.select(model, id); }
        Signal selectionChanged() const override { return m_kind.selectionChanged; }
        bool hasSelected(const ApplicationModel& model) const override { return selected(model) != nullptr; }
        QString selectedName(const ApplicationModel& model) const override
        {
            const Item* item = selected(model);
            return item ? QString::fromStdString(item->name) : QString();
        }
        QString selectedInstructions(const ApplicationModel& model) const override
        {
            const Item* item = selected(model);
            return item ? QString::fromStdString(item->instructions) : QString();
        }
        bool deleting() const override { return m_pending.has_value(); }
        bool request(const ApplicationModel& model) override
        {
            const Item* item = selected(model);
            if (!item)
                return false;
            m_pending = *item;
            return true;
        }
        bool cancel() override { return std::exchange(m_pending, std::nullopt).has_value(); }
        std::function<QCoro::Task<void>(ApplicationModel*)> takeDelete() override
        {
            return [item = std::exchange(m_pending, std::nullopt), kind = m_kind](ApplicationModel* model) {
                return removeThenDeselect(item, model, kind);
            };
        }

    private:
        // What the delete touches after its call is passed by value, so it does not depend on this
        // object or the screen outliving it.
        static QCoro::Task<void> removeThenDeselect(std::optional<Item> item, QPointer<ApplicationModel> model,
                                                    CollectionKind<Item> kind)
        {
            if (!item || !model)
                co_return;
            co_await kind.remove(*model, std::move(*item));
            if (model)
                kind.select(*model, std::nullopt);
        }

        CollectionKind<Item> m_kind;
        std::optional<Item> m_pending;
    };

    std::unique_ptr<AnyKind> m_collection;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace qm::ui
