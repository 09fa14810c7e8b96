#pragma once

#include <QCollator>
#include <QString>

namespace qm {

// Names ordered as a file manager orders file names: by the user's locale, ignoring case, with runs
// of digits compared by value ("File 9" before "File 10").
QCollator localizedStandardCollator();

// The form in which a search looks for text: decomposed, combining marks dropped and case folded, so
// "resume" finds "Résumé". A search matches when the key of the text contains the key of the query.
QString localizedSearchKey(const QString& text);

} // namespace qm
