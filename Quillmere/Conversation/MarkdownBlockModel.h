#pragma once

#include "QuillmereKit/Markdown/MarkdownStream.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

// The blocks of one reply, one row per block, for the markdown view. A block keeps its row (and its
// delegate) while later blocks or its own content change; a streamed update touches only the rows
// whose content changed, and costs the same early and late in a long reply.
class MarkdownBlockModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The reply's markdown; setting a text that extends the current one reads only the new end.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "paragraph", "heading", "code", "list", "quote", "table" or "rule"
        TextRole,                    // paragraph, heading and quote: inline markdown; code: the code as typed
        LevelRole,                   // heading: 1 to 6
        LanguageRole,                // code: the fence's language word, maybe empty
        MarkersRole,                 // list: each item's marker ("7." or "•")
        ItemsRole,                   // list: each item's inline markdown
        HeadersRole,                 // table: the header cells
        RowsRole,                    // table: the body rows, each cut or padded to the header's cell count
    };

    explicit MarkdownBlockModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString text() const { return text_; }
    void setText(const QString& text);
    // The streaming path: appends what arrived, without comparing the text that came before.
    Q_INVOKABLE void appendText(const QString& more);

Q_SIGNALS:
    void textChanged();

private:
    struct Row {
        QString kind;
        QString text;
        std::string source; // `text` as the block holds it, so a grown text converts only its new end
        int level = 0;
        QString language;
        QStringList markers;
        QStringList items;
        QStringList headers;
        QVariantList rows;
    };

    static Row rowOf(const qm::MarkdownBlock& block);
    // Brings `row` up to `block` (of the same kind) and says which roles changed.
    static QList<int> refresh(Row& row, const qm::MarkdownBlock& block);
    void update(std::size_t firstChanged);

    qm::MarkdownStream stream_;
    QString text_;
    std::vector<Row> rows_;
};
