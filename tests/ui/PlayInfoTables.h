// The tables of a game database as the character detail window reads them,
// for the tests of that window.
#pragma once

#include <string>

namespace playinfotables {

inline const std::string kCharacterTable =
    "create table TBL_CHARACTER (FLD_ID int, FLD_CHARACTER nvarchar(30), FLD_ACCOUNT "
    "nvarchar(30), FLD_USERID nvarchar(30), FLD_SEX int, FLD_JOB int, FLD_LEVEL int, "
    "FLD_PKPOINT int, FLD_EXP int, FLD_MAPNAME nvarchar(30), FLD_CX int, FLD_CY int, "
    "FLD_MONEY varbinary(2000), FLD_SYSVAR varbinary(2000), FLD_UVAR varbinary(2000));\n";

inline std::string itemTable(const std::string& name) {
    return "create table " + name +
           " (FLD_USERID nvarchar(30), FLD_INDEX int, FLD_MAKEINDEX int, FLD_OVERLAP int, "
           "FLD_DURA int, FLD_DURAMAX int, FLD_BTVALUE varbinary(100), FLD_AddVale "
           "varbinary(100), FLD_ADDVALUE varbinary(100));\n";
}

inline std::string magicTable(const std::string& name) {
    return "create table " + name +
           " (FLD_USERID nvarchar(30), FLD_MAGICID int, FLD_LEVEL int, FLD_CURTRAIN int);\n";
}

inline const std::string kHeroTable =
    "create table TBL_HERO (FLD_HEROMASTERUSERID nvarchar(30), FLD_USERID nvarchar(30), "
    "FLD_CHARACTER nvarchar(30), FLD_JOB int, FLD_MAPNAME nvarchar(30), FLD_CX int, FLD_CY int, "
    "FLD_LEVEL int, FLD_HP int, FLD_MP int);\n";

// The tables every game database holds, with one character U0 holding a
// bag item: enough for the hero-table variants.
inline std::string baseTables() {
    return kCharacterTable + magicTable("TBL_MAGIC") +
           "create table TBL_VAR (FLD_USERID nvarchar(30), FLD_VAR_NAME nvarchar(50), "
           "FLD_VAR_VALUE nvarchar(100), FLD_TYPE int, tUpdateTime datetime);\n" +
           itemTable("TBL_ITEM_BODY") + itemTable("TBL_ITEM_BAG") + itemTable("TBL_ITEM_STORAGE") +
           itemTable("TBL_ITEM_PAIMAI") +
           "insert into TBL_CHARACTER (FLD_ID, FLD_CHARACTER, FLD_USERID, FLD_JOB) values "
           "(1, 'Zero', 'U0', 0);\n"
           "insert into TBL_ITEM_BAG (FLD_USERID, FLD_INDEX) values ('U0', 7);\n";
}

}  // namespace playinfotables
