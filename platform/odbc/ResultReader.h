// Reads the result of an executed statement into ResultSets, a block of rows
// at a time: bound columns fetched in row arrays, the way the driver is
// fastest; columns without a bounded size (varchar(max), text, image) fall
// back to SQLGetData row by row.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/odbc/OdbcCall.h"
#include "platform/odbc/ResultSet.h"

namespace db::odbc {

// How many rows one fetch asks the driver for.
struct RowsetSize {
    std::size_t first;    // the first fetch; doubled while full rowsets keep coming
    std::size_t largest;  // upper bound, lowered further so a rowset stays near 1 MB
};

// A fetch loop over one statement's first result that has columns. The
// statement must outlive the reader.
class ResultReader {
public:
    // Describes the columns and binds them. Throws DbError.
    ResultReader(const Handle& statement, RowsetSize size);
    ~ResultReader();
    ResultReader(const ResultReader&) = delete;
    ResultReader& operator=(const ResultReader&) = delete;

    const std::vector<ResultColumn>& columns() const;

    // Appends the next rowset to `block`; false when no row was left. After a
    // partial rowset it reads on to the end, so atEnd() is known at once.
    // Throws DbError.
    bool fetchInto(ResultSet& block);
    bool atEnd() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The whole first result of the statement that has columns; a result without
// columns when the statement produced none. Starts with small row arrays, so
// a one-row lookup does not pay for large buffers. Throws DbError.
std::unique_ptr<ResultSet> readResult(const Handle& statement);

}  // namespace db::odbc
