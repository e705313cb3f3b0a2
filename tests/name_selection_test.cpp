// The selection tables of DDDataModel: built from the item tables' rows, they
// hold the names the model registers, in the same order (row n of a selection
// table is row n of the item table), a registered name selects exactly its
// own row, and every other name, however close, selects nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/catalog.hpp"
#include "model/variables/var_row.hpp"
#include "shell/name_selection.hpp"

namespace {

using namespace kvx;
using host::Text;

// Adapts the eight tables (of different sizes) to one interface.
struct Table {
    const char* label;
    model::Names itemNames;  // the item table's names, registration order
    std::size_t size;
    std::size_t (*find)(std::u16string_view);
    std::u16string_view (*name)(std::size_t);
};

template <const auto& T>
std::size_t FindIn(std::u16string_view name) {
    return T.Find(name);
}
template <const auto& T>
std::u16string_view NameIn(std::size_t row) {
    return T.Name(row);
}
template <const auto& T>
Table Of(const char* label, model::Names itemNames) {
    return {label, itemNames, T.size(), &FindIn<T>, &NameIn<T>};
}

std::vector<Table> Tables() {
    return {
        Of<shell::kVariableTable>("variables", model::VariableNames()),
        Of<shell::kCommandTable>("commands", model::CommandNames()),
        Of<shell::kMenuTable>("menus", model::MenuNames()),
        Of<shell::kMethodTable>("methods", model::MethodNames()),
        Of<shell::kRefreshRelationTable>("refresh relations", model::RefreshRelationNames()),
        Of<shell::kUnitRelationTable>("unit relations", model::UnitRelationNames()),
        Of<shell::kArrayTable>("arrays", model::ArrayNames()),
        Of<shell::kCollectionTable>("collections", model::CollectionNames()),
    };
}

bool Holds(const Table& t, std::u16string_view name) {
    for (std::size_t row = 0; row < t.size; ++row) {
        if (t.name(row) == name) return true;
    }
    return false;
}

TEST(NameSelection, TablesListTheItemTablesNamesInRegistrationOrder) {
    for (const Table& t : Tables()) {
        SCOPED_TRACE(t.label);
        ASSERT_EQ(t.size, t.itemNames.size());
        for (std::size_t row = 0; row < t.size; ++row) {
            EXPECT_EQ(t.name(row), t.itemNames[row]) << "row " << row;
        }
    }
}

// The variable builder reads its rows from the registry joined at run time;
// a name must select the row the builder then reads.
TEST(NameSelection, EveryVariableRowIsSelectedByItsOwnName) {
    const auto rows = model::variables::AllVariables();
    ASSERT_EQ(rows.size(), shell::kVariableTable.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        EXPECT_EQ(shell::kVariableTable.Find(Text(rows[row].name)), row) << "row " << row;
    }
}

TEST(NameSelection, EveryNameSelectsItsOwnRow) {
    for (const Table& t : Tables()) {
        SCOPED_TRACE(t.label);
        for (std::size_t row = 0; row < t.size; ++row) {
            // A name held elsewhere than in the table (a copy): only the
            // code units count, never where they are stored.
            const Text copy(t.itemNames[row]);
            EXPECT_EQ(t.find(copy), row);
        }
    }
}

TEST(NameSelection, NearMissesSelectNothing) {
    for (const Table& t : Tables()) {
        SCOPED_TRACE(t.label);
        for (std::size_t row = 0; row < t.size; ++row) {
            const Text name(t.itemNames[row]);
            std::vector<Text> near;
            for (std::size_t i = 0; i < name.size(); ++i) {
                Text changed = name;
                const char16_t c = changed[i];
                if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
                    changed[i] = static_cast<char16_t>(c ^ 0x20);  // the other letter case
                } else {
                    changed[i] = static_cast<char16_t>(c + 1);
                }
                near.push_back(changed);
                Text high = name;
                high[i] = static_cast<char16_t>(c | 0x100);  // same low byte, another code unit
                near.push_back(high);
            }
            near.push_back(name + u" ");
            near.push_back(u" " + name);
            near.push_back(name + u'\0');
            near.push_back(name.substr(0, name.size() - 1));
            near.push_back(name.substr(1));
            near.push_back(name + name);
            for (const Text& n : near) {
                if (Holds(t, n)) continue;  // another name of the table
                EXPECT_EQ(t.find(n), shell::kNoRow) << "near miss of row " << row;
            }
        }
    }
}

TEST(NameSelection, NamesOfOtherTablesAndOddNamesSelectNothing) {
    const auto tables = Tables();
    for (const Table& t : tables) {
        SCOPED_TRACE(t.label);
        for (const Table& other : tables) {
            for (std::size_t row = 0; row < other.size; ++row) {
                const auto name = other.itemNames[row];
                EXPECT_EQ(t.find(name) != shell::kNoRow, Holds(t, name)) << Text(name).size();
            }
        }
        for (const Text& odd : {Text(), Text(u" "), Text(u"a"), Text(u"ab"), Text(u"abc"), Text(u"abcd"),
                               Text(1, u'\0'), Text(300, u'x'), Text(u"TDT_DISTANCE_1")}) {
            EXPECT_EQ(t.find(odd), shell::kNoRow);
        }
    }
}

}  // namespace
