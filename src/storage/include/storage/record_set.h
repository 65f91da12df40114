// RecordSet: one record source's rows in delivery order, a current position, an edit buffer.
#pragma once

// moc cannot parse the standard library's concepts that the engine header pulls in.
#ifndef Q_MOC_RUN
#include "jet/database.h"
#endif

#include <QObject>
#include <QString>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace storage {

// Validate action codes, as the data control passes them to its validate event.
namespace action {
constexpr std::int16_t Cancel = 0;
constexpr std::int16_t MoveFirst = 1;
constexpr std::int16_t MovePrevious = 2;
constexpr std::int16_t MoveNext = 3;
constexpr std::int16_t MoveLast = 4;
constexpr std::int16_t AddNew = 5;
constexpr std::int16_t Update = 6;
constexpr std::int16_t Delete = 7;
constexpr std::int16_t Find = 8;
constexpr std::int16_t Bookmark = 9;
constexpr std::int16_t Close = 10;
constexpr std::int16_t Unload = 11;
} // namespace action

// Keeps only the bookmarks of the rows in order; field values are read by bookmark when asked for,
// through a small cache, so that a large log opens at once and a grid reads only its visible rows.
//
// Every failure of the engine comes out as jet::Error. A RecordSet that has no record source
// open (the file could not be opened) is empty: moves do nothing, AddNew, Update and Delete throw.
// It raises no events of its own: the data control validates and stores before it moves the set,
// and fills its boxes after; the signals below are for views of the rows (the grid).
class RecordSet : public QObject {
    Q_OBJECT
public:
    explicit RecordSet(QObject* parent = nullptr);
    ~RecordSet() override;

    // Opens `source` (a table or a stored query) of `db`, which must outlive the record set or the
    // next open/close; the first row becomes current. Throws jet::Error (3078 for a missing
    // source). Raises no events: the data control does that.
    void open(jet::Database& db, const QString& source);
    void close();
    bool isOpen() const;
    QString source() const;
    bool readOnly() const;

    // Fields of the record source, in order; -1 where there is none (names match exactly).
    const std::vector<jet::Column>& columns() const;
    int fieldIndex(const QString& name) const;

    int recordCount() const { return static_cast<int>(order_.size()); }
    // The rows that could not be read at the last open or requery: they are not in the set, so
    // that one damaged row leaves the others to work with.
    const std::vector<jet::DamagedRow>& damagedRows() const { return damaged_; }
    bool hasCurrent() const { return current_ >= 0; }
    // True with no rows, and after a move tried to go before the first (BOF) or past the last (EOF)
    // record; such a move leaves the first or last record current.
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    // Zero-based position of the current record; -1 with none (empty, after Delete, while adding).
    int absolutePosition() const { return current_; }
    bool isAdding() const { return adding_; }
    bool isEditing() const { return !buffer_.empty(); }

    // Each move drops the edit buffer and an AddNew in progress (what was not stored is left
    // behind with the record); then the record becomes current, clamped to the first or last.
    void moveFirst();
    void movePrevious();
    void moveNext();
    void moveLast();
    void moveTo(int position); // clamped; for a grid's selection (a Bookmark move)

    // Throws 3021 with no current record.
    jet::Bookmark bookmark() const;
    // Makes that record current (a move); throws 3021 where it is not in the set.
    void setBookmark(jet::Bookmark bm);
    bool contains(jet::Bookmark bm) const;
    // The bookmark of the record stored last through this set; throws 3021 before any.
    jet::Bookmark lastModified() const;
    std::optional<jet::Bookmark> lastModifiedIfAny() const { return lastModified_; }

    // The value of a field of the current record (the edit buffer's value where one was set).
    // Throws 3265 for an unknown field, 3021 with no current record.
    jet::Value field(const QString& name) const;
    // Sets a value into the edit buffer; Update stores it. Throws 3265, and 3021 with no current
    // record and no AddNew.
    void setField(const QString& name, const jet::Value& value);

    // Throws 3021 where no record source is open, as AddNew, Update and Delete do.
    void checkOpen() const;
    // Starts a new, empty record (no position).
    void addNew();
    // How a store of the current record meets another program's change that refused the last
    // store of it: refused again (a move, closing), or stored over it, the user having been told
    // (Update pressed again). Over a record deleted meanwhile, it is stored as a new record.
    enum class Conflicts { Refuse, StoreOver };
    // Stores the edit buffer: inserts the new record (appended, it becomes current) or updates
    // the current one. Either way the row becomes LastModified. Throws on failure, buffer kept.
    // The current record is stored only where the file still holds it as it was shown (3197,
    // 3167 where it is gone; the row as found is then what is shown); while that refusal
    // stands, every store of it is refused again but one with StoreOver.
    void update(Conflicts conflicts = Conflicts::Refuse);
    // Whether another program's change to the current record refused a store that still stands.
    bool conflictStands() const;
    // Drops the edit buffer only; an AddNew stays in progress.
    void clearEdits() { buffer_.clear(); }
    // Drops the edit buffer and an AddNew in progress (the record current before it returns).
    void cancelUpdate();
    // Removes the current record from the file at once; no record is then current, and the next
    // MoveNext reaches the record after it (or the new last one), MovePrevious the one before.
    // Only the record as shown is removed: 3197 or 3167 as for update, and once told that it is
    // gone, deleting it again just takes it out of the set. Throws 3021 with no current record.
    void deleteRecord();

    // Rebuilds the row order from the file; the first row becomes current; no events.
    void requery();

    // For a grid: row `position`'s bookmark and values, read through the cache; throws 3021
    // out of range.
    jet::Bookmark bookmarkAt(int position) const;
    jet::Value valueAt(int position, int column) const;
    // Stores one field of row `position` at once (a grid cell's edit); emits rowChanged. As
    // update, only where the row is as shown: else 3197 or 3167, the row then shown as found.
    void updateAt(int position, int column, const jet::Value& value);

signals:
    void rowsReset();               // after open, close and requery
    void rowInserted(int position); // after an Update of a new record
    void rowRemoved(int position);  // after Delete
    void rowChanged(int position);  // after an Update of an existing record or updateAt
    // A store was refused because another program changed that row: it now shows as found.
    void rowFoundChanged(int position);
    void currentChanged(int position);

private:
    void leave();
    void arrive(int position);
    const std::vector<jet::Value>& row(int position) const;
    void forget(jet::Bookmark bm) const;
    // The row as shown, cached, for comparing a store with.
    std::vector<jet::Value>& shownRow(int position) const;
    // A compare-and-store that did not store: the row found is what is shown from now on, and
    // the error says what happened (3197 changed, 3167 gone).
    [[noreturn]] void refused(int position, jet::StoreResult result, std::vector<jet::Value> found,
                              bool deleting = false);
    // The record deleted elsewhere, stored again as a new one: what it showed, with the typing.
    void appendCurrent(jet::Bookmark bm);
    void storeAsNew(int position);

    mutable std::optional<jet::Table> table_; // reading a row is not a change of the set
    QString source_;
    std::vector<jet::Bookmark> order_;
    std::vector<jet::DamagedRow> damaged_;
    int current_ = -1;
    int deletedAt_ = -1; // where the deleted record stood until the next move
    int beforeAdd_ = -1; // the record current when AddNew began
    bool adding_ = false;
    bool bof_ = true;
    bool eof_ = true;
    std::optional<jet::Bookmark> lastModified_;
    jet::FieldValues buffer_;
    // The record whose store another program's change refused, until it is stored or left.
    struct Conflict {
        jet::Bookmark at;
        bool gone = false;
    };
    std::optional<Conflict> conflict_;

    // Recently read rows, the most recent first; a handful of screens of a grid.
    static constexpr std::size_t kCacheRows = 256;
    mutable std::list<std::pair<jet::Bookmark, std::vector<jet::Value>>> cache_;
};

} // namespace storage
