/*
 * Converts the text to UTF-8 for ToolText::inRunOrder and back again.
 */
#include "ApprovalText.h"

#include "QuillmereKit/Wire/ToolText.h"

namespace qm::ui {

QString ApprovalText::inRunOrder(const QString& marked)
{
    return QString::fromStdString(ToolText::inRunOrder(marked.toStdString()));
}

} // namespace qm::ui
