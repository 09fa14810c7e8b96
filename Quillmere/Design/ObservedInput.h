#pragma once

#include <QObject>
#include <QPointer>

namespace qm::ui {

// Takes a new input object for a view model's `slot`: the object when it is a `T`, else none (an input
// still typed as a plain QObject may be handed anything). True when the input changed, so the caller
// follows the new one and notifies.
template <class T>
bool assignInput(QPointer<T>& slot, QObject* object)
{
    T* value = qobject_cast<T*>(object);
    if (slot == value)
        return false;
    slot = value;
    return true;
}

} // namespace qm::ui
