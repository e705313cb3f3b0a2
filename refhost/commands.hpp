// Commands: transactions, data items, response codes.
#pragma once

#include "refhost/variables.hpp"

namespace kvx::refhost {

// ---------------------------------------------------------------------------
// Commands

class RefDataItem final : public RefObject, public host::DDLDataItem {
public:
    explicit RefDataItem(RefHost& h) : RefObject(h, HostClass::DDLDataItem) {}
    // Empty until the matching setter runs, so a value set to 0 can be told from one that was not
    // set. The optional fields of the other classes here work the same way.
    std::optional<std::int32_t> mask, kind;
    std::optional<bool> indexFlag, infoFlag;
    // Has two levels of absence: no constant set at all, or a constant set to an empty Variant.
    std::optional<Variant> constant;
    // Turned on by SetReference and not turned off by any method here.
    bool referenceSet = false;
    Ref<RefItemRef> reference;
    void SetMask(std::int32_t mask) override;
    void SetIndexFlag(bool on) override;
    void SetInfoFlag(bool on) override;
    void SetKind(std::int32_t kind) override;
    void SetConstant(const Variant& value) override;
    void SetReference(const Ref<host::DDLItemRef>& ref) override;
};

class RefDataItemList final : public RefObject, public host::DDLDataItemList {
public:
    explicit RefDataItemList(RefHost& h) : RefObject(h, HostClass::DDLDataItemList) {}
    // Held in the order that Add builds, which can differ from the order of the calls because Add
    // may insert at the front.
    std::vector<Ref<RefDataItem>> items;
    void Add(const Ref<host::DDLDataItem>& item, std::int32_t before, std::int32_t after) override;
};

class RefTransaction final : public RefObject, public host::DDLTransaction {
public:
    explicit RefTransaction(RefHost& h) : RefObject(h, HostClass::DDLTransaction) {}
    std::optional<std::int32_t> number;
    // Unset in a new transaction; the lists arrive through SetRequest and SetReply and are shared
    // with whoever supplied them.
    Ref<RefDataItemList> request, reply;
    void SetNumber(std::int32_t number) override;
    Ref<host::DDLDataItemList> Request() override;
    void SetRequest(const Ref<host::DDLDataItemList>& list) override;
    Ref<host::DDLDataItemList> Reply() override;
    void SetReply(const Ref<host::DDLDataItemList>& list) override;
};

// Append-only through its interface; a RefCommand creates one of these in its constructor.
class RefTransactionList final : public RefObject, public host::DDLTransactionList {
public:
    explicit RefTransactionList(RefHost& h) : RefObject(h, HostClass::DDLTransactionList) {}
    std::vector<Ref<RefTransaction>> items;
    void Add(const Ref<host::DDLTransaction>& transaction) override;
};

class RefResponseCode final : public RefObject, public host::DDLResponseCode {
public:
    explicit RefResponseCode(RefHost& h) : RefObject(h, HostClass::DDLResponseCode) {}
    std::optional<std::int32_t> code, type;
    // An empty text that was set differs from a text that was not set.
    std::optional<Text> description, help;
    void SetCode(std::int32_t code) override;
    void SetDescription(const Text& text) override;
    void SetHelp(const Text& text) override;
    void SetType(std::int32_t type) override;
};

// Built separately and attached to a command through SetResponseCodes, unlike the transaction
// list, which the command makes itself. Codes are not checked for duplicates.
class RefResponseCodeList final : public RefObject, public host::DDLResponseCodeList {
public:
    explicit RefResponseCodeList(RefHost& h) : RefObject(h, HostClass::DDLResponseCodeList) {}
    std::vector<Ref<RefResponseCode>> items;
    void Add(const Ref<host::DDLResponseCode>& code) override;
};

// Records what is set on a command so that it can be read back from the public fields. The fields
// that SetItemRef fills are inherited, not declared here.
class RefCommand final : public RefItem, public host::DDLCommand {
public:
    explicit RefCommand(RefHost& h);
    std::optional<std::int32_t> number, operation;
    // Made by the constructor, and the interface has no setter for it, so callers add to this list
    // instead of replacing it.
    Ref<RefTransactionList> transactions;
    // Holds no list until SetResponseCodes is called, so test it before reading the codes.
    Ref<RefResponseCodeList> responseCodes;
    void SetNumber(std::int32_t number) override;
    Ref<host::DDLTransactionList> Transactions() override;
    Ref<host::DDLResponseCodeList> ResponseCodes() override;
    void SetResponseCodes(const Ref<host::DDLResponseCodeList>& list) override;
    void SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) override;
    void SetOperation(std::int32_t operation) override;
    Ref<host::DDLComponent> Component() override;
};

}  // namespace kvx::refhost
