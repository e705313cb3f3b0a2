// The 38 HART commands: registration and the one builder that declares a
// command to the host from its catalogue row.
#include <array>
#include <cstddef>

#include "model/catalog.hpp"
#include "model/commands/catalogue.hpp"
#include "model/commands/command_row.hpp"
#include "support/items.hpp"
#include "support/resolve.hpp"
#include "support/texts.hpp"

namespace kvx::model {

namespace {

using namespace commands;
using host::Create;

constexpr bool NamesAndNumbersUnique() {
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        for (std::size_t j = i + 1; j < kCommandCount; ++j) {
            if (kCatalogue[i].name == kCatalogue[j].name || kCatalogue[i].number == kCatalogue[j].number) return false;
        }
    }
    return true;
}
static_assert(NamesAndNumbersUnique(), "a command name or number occurs twice");

// Every indexed item carries its own diagnostic line; member items also the
// line for a member that is not a variable. Qualifiers: index only with info.
constexpr bool ItemsWellFormed() {
    for (const CommandRow& row : kCatalogue) {
        for (auto list : {row.request, row.reply}) {
            for (const DataItemRow& item : list) {
                if (item.index && !item.info) return false;
                bool indexed = item.form == ItemForm::Element || item.form == ItemForm::Member;
                if (indexed && item.site.nothing.empty()) return false;
                if (item.form == ItemForm::Member && item.site.kind.empty()) return false;
                if (item.form != ItemForm::Constant && item.name.empty()) return false;
            }
        }
    }
    return true;
}
static_assert(ItemsWellFormed(), "a data item lacks its name, its diagnostic lines or the info qualifier");

// The two status bytes in front of every reply's data.
constexpr DataItemRow kStatusBytes[] = {Var(u"response_code"), Var(u"device_status")};

// ---------------------------------------------------------------------------
// The builder

// Declares one data item and inserts it in front of the list that `list`
// fetches from the transaction. Indexed items are resolved now, against the
// current value of their index variable; a failed resolution leaves the item
// in place with an empty reference.
template <class ListOf>
void AddDataItem(const DataItemRow& row, const Call& call, ListOf list) {
    auto item = Create<host::DDLDataItem>();
    switch (row.form) {
        case ItemForm::Constant:
            item->SetKind(0);
            item->SetConstant(host::Variant::i2(row.constant));
            list()->Add(item, 1, 0);
            return;
        case ItemForm::Variable:
            item->SetKind(1);
            item->SetReference(support::MakeItemRef(row.name, host::kKindVariable));
            break;
        case ItemForm::Element:
            item->SetKind(1);
            item->SetReference(support::ResolveElement(call.kernel, call.model, row.name, row.element, row.site));
            break;
        case ItemForm::Member:
            item->SetKind(1);
            item->SetReference(support::ResolveMember(call.kernel, call.model, row.name, row.element, row.member,
                                                      support::KindCheck::Variable, row.site));
            break;
    }
    item->SetMask(row.mask);
    if (row.info) item->SetInfoFlag(true);
    if (row.index) item->SetIndexFlag(true);
    list()->Add(item, 1, 0);
}

// Hands the items to the list from the last wire position to the first;
// each lands in front, so the list ends in wire order.
template <class ListOf>
void AddDataItems(std::span<const DataItemRow> items, const Call& call, ListOf list) {
    for (auto row = items.rbegin(); row != items.rend(); ++row) AddDataItem(*row, call, list);
}

Ref<host::DDLCommand> BuildCommand(const CommandRow& row, const Call& call, Ref<host::DDLCommand> obj) {
    obj->SetNumber(row.number);
    obj->SetOperation(static_cast<std::int32_t>(row.operation));

    auto transaction = Create<host::DDLTransaction>();
    transaction->SetNumber(0);

    transaction->SetRequest(Create<host::DDLDataItemList>());
    auto request = [&] { return transaction->Request(); };
    AddDataItems(row.request, call, request);

    transaction->SetReply(Create<host::DDLDataItemList>());
    auto reply = [&] { return transaction->Reply(); };
    AddDataItems(row.reply, call, reply);
    AddDataItems(kStatusBytes, call, reply);

    obj->Transactions()->Add(transaction);

    obj->SetResponseCodes(Create<host::DDLResponseCodeList>());
    for (const ResponseCodeRow& code : row.codes) {
        auto entry = Create<host::DDLResponseCode>();
        entry->SetCode(code.code);
        entry->SetType(code.type);
        entry->SetDescription(support::SetterText({code.english, code.french, code.german, code.japanese}));
        entry->SetHelp(support::SetterText(u""));
        obj->ResponseCodes()->Add(entry);
    }
    return obj;
}

}  // namespace

Names CommandNames() { return kCommandNames; }

void InitCommands(const Ref<host::DDLComponentModel>& model, const Ref<host::DDLItemRefList>& commandList) {
    for (const CommandRow& row : kCatalogue) {
        auto ref = support::MakeItemRef(row.name, host::kKindCommand);
        commandList->Add(ref);
        auto command = Create<host::DDLCommand>();
        command->SetItemRef(ref, 0, 0);
        support::AddComponent(model, command);
    }
}

Ref<host::DDLCommand> ComputeCommandAttrs(std::size_t row, const Call& call, Ref<host::DDLCommand> obj) {
    if (row >= kCatalogue.size()) return obj;
    return BuildCommand(kCatalogue[row], call, std::move(obj));
}

}  // namespace kvx::model
