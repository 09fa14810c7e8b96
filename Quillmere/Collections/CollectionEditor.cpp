/*
 * Finds the identifier of whichever draft or project is held.
 */
#include "Quillmere/Collections/CollectionEditor.h"

namespace qm {

const Uuid& CollectionEditor::id() const
{
    return std::visit([](const auto& item) -> const Uuid& { return item.id; }, m_item);
}

} // namespace qm
