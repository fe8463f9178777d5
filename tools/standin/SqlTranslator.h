// Translates the T-SQL subset the clients send into SQLite: select [top N]
// from [db.]dbo.TABLE with where, group by, having and order by; SET and USE.
// Anything else is refused with error 102.
#pragma once

#include <string>

#include "SqlFailure.h"
#include "SqlLexer.h"

namespace standin {

struct TranslationContext {
    std::string currentDatabase;
    int spid = 0;
};

struct TranslatedStatement {
    enum class Kind { Select, Set, Use };
    Kind kind = Kind::Select;
    std::string sql;              // SQLite text of a select
    std::string useDatabase;      // the target of a use
    std::string otherDatabase;    // a select from another database, to be attached under this name
    std::string objectAsWritten;  // the table as the statement names it, for error 208
    bool readsDatabaseList = false;
};

// Throws SqlFailure for what the stand-in refuses.
TranslatedStatement translate(const Statement& statement, const TranslationContext& context);

// Maps an SQLite error while preparing or running a select to SQL Server's error.
SqlFailure failureFromSqlite(const std::string& sqliteMessage,
                             const TranslatedStatement& statement);

// The schema name under which a database other than the current one is attached.
std::string attachedSchemaName(const std::string& database);

}  // namespace standin
