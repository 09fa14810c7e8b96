// Gives the text 2: qAbs drops the sign before the number is formatted.
QString forgetsQtHeaders() { return QString::number(qAbs(-2)); }
