// Commands: transactions, data items, response codes.
#include "refhost/host.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "refhost/detail.hpp"

namespace kvx::refhost {

using namespace detail;

// ---------------------------------------------------------------------------
// Commands

void RefDataItem::SetMask(std::int32_t m) {
    // The setters in these classes share one order: log the call with its arguments, then store
    // the value. A repeated call is logged again and replaces what was stored.
    Log("SetMask", m);
    mask = m;
}
void RefDataItem::SetIndexFlag(bool on) {
    Log("SetIndexFlag", on);
    indexFlag = on;
}
void RefDataItem::SetInfoFlag(bool on) {
    Log("SetInfoFlag", on);
    infoFlag = on;
}
void RefDataItem::SetKind(std::int32_t k) {
    Log("SetKind", k);
    kind = k;
}
void RefDataItem::SetConstant(const Variant& value) {
    Log("SetConstant", value);
    constant = value;
}
void RefDataItem::SetReference(const Ref<host::DDLItemRef>& ref) {
    Log("SetReference", ref);
    // Set by the call itself, whatever ref holds, so a reader can tell that the call was made
    // without judging by the reference.
    referenceSet = true;
    reference = Cast<RefItemRef>(ref);
}
void RefDataItemList::Add(const Ref<host::DDLDataItem>& item, std::int32_t before, std::int32_t after) {
    Log("Add", item, before, after);
    // The list stores the host's own class rather than the interface, so that readers can reach
    // the recorded fields directly.
    auto i = Cast<RefDataItem>(item);
    // A nonzero before puts the item at the very front, and 0 appends it. With A and B in the
    // list, adding C with before = 1 gives C, A, B. Repeated front insertions therefore end up in
    // reverse order of the calls.
    if (before != 0) {
        items.insert(items.begin(), i);
    } else {
        items.push_back(i);
    }
}

void RefTransaction::SetNumber(std::int32_t n) {
    Log("SetNumber", n);
    number = n;
}
Ref<host::DDLDataItemList> RefTransaction::Request() {
    Enter();
    // Hands out the list last given to SetRequest. The transaction creates none itself, and Reply
    // works the same way with SetReply.
    return LogR<Ref<host::DDLDataItemList>>("Request", request);
}
void RefTransaction::SetRequest(const Ref<host::DDLDataItemList>& list) {
    Log("SetRequest", list);
    request = Cast<RefDataItemList>(list);
}
Ref<host::DDLDataItemList> RefTransaction::Reply() {
    Enter();
    return LogR<Ref<host::DDLDataItemList>>("Reply", reply);
}
void RefTransaction::SetReply(const Ref<host::DDLDataItemList>& list) {
    Log("SetReply", list);
    reply = Cast<RefDataItemList>(list);
}
void RefTransactionList::Add(const Ref<host::DDLTransaction>& transaction) {
    Log("Add", transaction);
    // Transactions keep the order in which they were added, and adding one twice keeps both
    // entries.
    items.push_back(Cast<RefTransaction>(transaction));
}

void RefResponseCode::SetCode(std::int32_t c) {
    Log("SetCode", c);
    code = c;
}
void RefResponseCode::SetDescription(const Text& text) {
    Log("SetDescription", text);
    description = text;
}
void RefResponseCode::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
void RefResponseCode::SetType(std::int32_t t) {
    Log("SetType", t);
    type = t;
}
void RefResponseCodeList::Add(const Ref<host::DDLResponseCode>& code) {
    Log("Add", code);
    items.push_back(Cast<RefResponseCode>(code));
}

// The transaction list is made together with the command, so Transactions() can be filled straight
// away. The response codes get no list here and wait for SetResponseCodes.
RefCommand::RefCommand(RefHost& h)
    : RefItem(h, HostClass::DDLCommand), transactions(h.Make<RefTransactionList>()) {}

void RefCommand::SetNumber(std::int32_t n) {
    Log("SetNumber", n);
    number = n;
}
Ref<host::DDLTransactionList> RefCommand::Transactions() {
    Enter();
    // Returns the shared list and not a copy: what the caller adds to it becomes part of this
    // command.
    return LogR<Ref<host::DDLTransactionList>>("Transactions", transactions);
}
Ref<host::DDLResponseCodeList> RefCommand::ResponseCodes() {
    Enter();
    return LogR<Ref<host::DDLResponseCodeList>>("ResponseCodes", responseCodes);
}
void RefCommand::SetResponseCodes(const Ref<host::DDLResponseCodeList>& list) {
    Log("SetResponseCodes", list);
    responseCodes = Cast<RefResponseCodeList>(list);
}
void RefCommand::SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) {
    Log("SetItemRef", ref, first, second);
    // The reference and its two numbers are replaced together, so they stem from the same call.
    itemRef = Cast<RefItemRef>(ref);
    itemRefFirst = first;
    itemRefSecond = second;
}
void RefCommand::SetOperation(std::int32_t op) {
    Log("SetOperation", op);
    operation = op;
}
Ref<host::DDLComponent> RefCommand::Component() {
    Enter();
    // Obtained from ComponentView at the time of the call; this class keeps no component field of
    // its own.
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

}  // namespace kvx::refhost
