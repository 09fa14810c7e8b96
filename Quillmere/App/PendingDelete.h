#pragma once

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

namespace qm::ui {

class ApplicationModel;

// The item a screen's delete confirmation asks about, from the request to the answer, and the delete
// that follows a confirmation: the call, then the selection cleared once it has returned, whether it
// stored or failed (the model's banner shows a failure). A member of the screen it belongs to.
template <class Item>
class PendingDelete {
public:
    using Remove = QCoro::Task<void> (*)(ApplicationModel&, Item);
    using Deselect = void (*)(ApplicationModel&);

    // `changed` is told whenever a question starts or ends.
    PendingDelete(std::function<void()> changed, Remove remove, Deselect deselect)
        : m_changed(std::move(changed)), m_remove(remove), m_deselect(deselect)
    {
    }

    bool active() const { return m_item.has_value(); }
    const Item* item() const { return m_item ? &*m_item : nullptr; }

    // Asks about `item`; nothing without one.
    void request(const Item* item)
    {
        if (!item)
            return;
        m_item = *item;
        m_changed();
    }

    void cancel()
    {
        if (std::exchange(m_item, std::nullopt))
            m_changed();
    }

    // Ends the question and deletes its item. What the delete touches after its call is passed by
    // value, so it does not depend on this object or the screen outliving it.
    QCoro::Task<void> confirm(ApplicationModel* model)
    {
        std::optional<Item> item = std::exchange(m_item, std::nullopt);
        m_changed();
        return removeThenDeselect(std::move(item), model, m_remove, m_deselect);
    }

private:
    static QCoro::Task<void> removeThenDeselect(std::optional<Item> item, QPointer<ApplicationModel> model,
                                                Remove remove, Deselect deselect)
    {
        if (!item || !model)
            co_return;
        co_await remove(*model, std::move(*item));
        if (model)
            deselect(*model);
    }

    std::function<void()> m_changed;
    Remove m_remove;
    Deselect m_deselect;
    std::optional<Item> m_item;
};

} // namespace qm::ui
