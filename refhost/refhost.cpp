/*
 * Implements an in-memory host that a component under observation can drive, with a trace of its
 * calls and injectable failures. CreateInstance turns class ids into objects through a table; the
 * component fills them through logging setters, gives items a name and kind, and adds their
 * component views to the component list. The kernel then resolves references against that list. A
 * method context runs methods against the same variables, asking the operator for answers and the
 * instrument for command results. Objects reach shared state through their RefHost, so they depend
 * on it staying alive.
 */
#include "refhost/refhost.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kvx::refhost {

namespace {

// Raises a host error with this host named as its source. Being noreturn, it lets callers use a
// pointer right after the null test that leads here, with no return statement of their own.
[[noreturn]] void Fail(std::int32_t code, std::u16string description) {
    throw host::HostError(code, u"RefHost", std::move(description));
}

// The literal does not fit a signed 32-bit integer, hence the cast; the stored value is negative,
// -2147023728.
constexpr std::int32_t kErrNotFound = static_cast<std::int32_t>(0x80070490);
constexpr std::int32_t kErrBadIndex = static_cast<std::int32_t>(0x8002000B);

// One creatable class. The views are not owned, so they must refer to text that lives as long as
// the table, such as string literals. A plain function pointer is enough for make because the host
// is passed in at each call.
struct ClassEntry {
    std::string_view id;
    std::string_view name;
    Ref<host::HostObject> (*make)(RefHost&);
};

// Gives each concrete type a factory of the same signature, converting the typed reference to the
// common base so that the functions fit in one table.
template <class T>
Ref<host::HostObject> MakeAs(RefHost& h) {
    return h.Make<T>();
}

// Read in two directions: CreateInstance goes from id to factory, ClassIdOf from name to id. A new
// creatable class needs a row here, and its name must equal the class name its constructor passes
// to RefObject; otherwise creation works but QueryInterface does not recognise the object's own
// id.
const ClassEntry kClasses[] = {
    {host::ids::DDLItemRef, "DDLItemRef", MakeAs<RefItemRef>},
    {host::ids::DDLItemRefList, "DDLItemRefList", MakeAs<RefItemRefList>},
    {host::ids::DDLVariable, "DDLVariable", MakeAs<RefVariable>},
    {host::ids::DDLVarType, "DDLVarType", MakeAs<RefVarType>},
    {host::ids::DDLClassFlags, "DDLClassFlags", MakeAs<RefClassFlags>},
    {host::ids::DDLEnumValue, "DDLEnumValue", MakeAs<RefEnumValue>},
    {host::ids::DDLBitEnumValue, "DDLBitEnumValue", MakeAs<RefBitEnumValue>},
    {host::ids::DDLStatusClass, "DDLStatusClass", MakeAs<RefStatusClass>},
    {host::ids::DDLOutputClassList, "DDLOutputClassList", MakeAs<RefOutputClassList>},
    {host::ids::DDLOutputClass, "DDLOutputClass", MakeAs<RefOutputClass>},
    {host::ids::DDLVarDefaultList, "DDLVarDefaultList", MakeAs<RefVarDefaultList>},
    {host::ids::DDLCommand, "DDLCommand", MakeAs<RefCommand>},
    {host::ids::DDLTransaction, "DDLTransaction", MakeAs<RefTransaction>},
    {host::ids::DDLTransactionList, "DDLTransactionList", MakeAs<RefTransactionList>},
    {host::ids::DDLDataItem, "DDLDataItem", MakeAs<RefDataItem>},
    {host::ids::DDLDataItemList, "DDLDataItemList", MakeAs<RefDataItemList>},
    {host::ids::DDLResponseCode, "DDLResponseCode", MakeAs<RefResponseCode>},
    {host::ids::DDLResponseCodeList, "DDLResponseCodeList", MakeAs<RefResponseCodeList>},
    {host::ids::DDLMenu, "DDLMenu", MakeAs<RefMenu>},
    {host::ids::DDLMenuItem, "DDLMenuItem", MakeAs<RefMenuItem>},
    {host::ids::DDLMenuItemList, "DDLMenuItemList", MakeAs<RefMenuItemList>},
    {host::ids::DDLArray, "DDLArray", MakeAs<RefArray>},
    {host::ids::DDLArrayElement, "DDLArrayElement", MakeAs<RefArrayElement>},
    {host::ids::DDLArrayElementList, "DDLArrayElementList", MakeAs<RefArrayElementList>},
    {host::ids::DDLCollection, "DDLCollection", MakeAs<RefCollection>},
    {host::ids::DDLCollectionMember, "DDLCollectionMember", MakeAs<RefCollectionMember>},
    {host::ids::DDLCollectionMemberList, "DDLCollectionMemberList", MakeAs<RefCollectionMemberList>},
    {host::ids::DDLRefreshRelation, "DDLRefreshRelation", MakeAs<RefRefreshRelation>},
    {host::ids::DDLUnitRelation, "DDLUnitRelation", MakeAs<RefUnitRelation>},
    {host::ids::DDLRefList, "DDLRefList", MakeAs<RefRefList>},
    {host::ids::DDLEditDisplay, "DDLEditDisplay", MakeAs<RefEditDisplay>},
    {host::ids::DDLWriteAsOneRelation, "DDLWriteAsOneRelation", MakeAs<RefWriteAsOneRelation>},
    {host::ids::DDLMethod, "DDLMethod", MakeAs<RefMethod>},
    {host::ids::DDLMethodClassFlags, "DDLMethodClassFlags", MakeAs<RefMethodClassFlags>},
    {host::ids::DDLMethodValue, "DDLMethodValue", MakeAs<RefMethodValue>},
    {host::ids::Collection, "Collection", MakeAs<RefCollectionObject>},
};

// Scans the table by name, which is short enough to need no index, then tries the classes that
// have an id without being in the table.
std::string_view ClassIdOf(std::string_view className) {
    for (const auto& entry : kClasses) {
        if (entry.name == className) return entry.id;
    }
    // These objects are handed out by the host and cannot be made through CreateInstance, yet
    // QueryInterface still has to know their ids.
    if (className == "DDLKernel") return host::ids::DDLKernel;
    if (className == "DDLComponentModel") return host::ids::DDLComponentModel;
    if (className == "DDLComponent") return host::ids::DDLComponent;
    if (className == "DDLComponentList") return host::ids::DDLComponentList;
    if (className == "DDLMessageList") return host::ids::DDLMessageList;
    if (className == "DDLMethodContext") return host::ids::DDLMethodContext;
    return {};
}

// Turns an interface reference into this host's concrete type, so that its fields can be read
// directly. Null passes through as null, which lets setters clear a link; callers that need an
// object must test for null themselves. An object of the wrong kind throws an invalid-argument
// error and is not turned into null.
template <class T>
Ref<T> Cast(const Ref<host::HostObject>& object) {
    if (!object) return nullptr;
    auto cast = std::dynamic_pointer_cast<T>(object);
    if (!cast) Fail(host::kErrInvalidArg, u"object of another host's class or kind");
    return cast;
}

// Accepts a reference to any interface type by first converting it to the common base. The call
// inside then picks the overload above, as the more specialised one for that argument, so this
// does not recurse.
template <class T, class U>
Ref<T> Cast(const Ref<U>& object) {
    return Cast<T>(std::static_pointer_cast<host::HostObject>(object));
}

}  // namespace

// ---------------------------------------------------------------------------
// Formatting

std::string Utf8(std::u16string_view text) {
    // Decodes UTF-16 and encodes UTF-8 in one pass. D83D DE00 is joined to 0x1F600 and comes out
    // as F0 9F 98 80; a half without its partner is replaced. Needed because the trace and the
    // scripted answers use byte strings while host texts are UTF-16.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // The bounds test comes before text[i + 1] is read, so a high surrogate at the very end
        // falls through to the unpaired case.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half has been used up; without this step it would be visited again and come
            // out as an unpaired surrogate.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    // There is no increment in the loop header because the step depends on the lead byte: len is
    // one to four, and at least one, so the loop always advances.
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t c = 0xFFFD;
        std::size_t len = 1;
        // The tests look at the leading bits: 110 for two bytes, 1110 for three, 11110 for four.
        // Each also requires that the whole sequence lies inside the text, so no byte past the end
        // is read.
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 6 && i + 1 < text.size()) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((b >> 4) == 14 && i + 2 < text.size()) {
            // The bytes E2 82 AC give 0x2000 | 0x80 | 0x2C = 0x20AC.
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((b >> 3) == 30 && i + 3 < text.size()) {
            c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            len = 4;
        }
        i += len;
        // Only four-byte sequences can get here, since three bytes reach at most 0xFFFF; such a
        // value is split into a high and a low surrogate of ten bits each.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string JsonQuote(std::u16string_view text) {
    // Keeps one trace entry on one line: line breaks and other control characters are escaped,
    // while printable non-ASCII text stays readable as UTF-8. For example, a text of A, a line
    // feed and B becomes "A\nB" with the quotes included.
    std::string out = "\"";
    char buf[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        bool pairedHigh = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        if (c == u'"') {
            out += "\\\"";
        } else if (c == u'\\') {
            out += "\\\\";
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF && !pairedHigh)) {
            // The cast matters because %x expects an unsigned int. Four digits are enough for one
            // UTF-16 unit, so the result always fits in buf.
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else if (pairedHigh) {
            // Both units go to Utf8 together, and the extra increment keeps the low half from
            // being handled a second time.
            out += Utf8(text.substr(i, 2));
            ++i;
        } else {
            out += Utf8(text.substr(i, 1));
        }
    }
    out += "\"";
    return out;
}

std::string FormatDouble(double value) {
    // These are tested first to give not-a-number and the infinities fixed spellings, with no sign
    // on not-a-number.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string FormatVariant(const Variant& v) {
    // Objects go on to FormatArg, which prints their identity and not their contents, so an object
    // inside a variant looks the same in the trace as one passed directly.
    switch (v.type()) {
        case Variant::Type::Empty: return "empty";
        case Variant::Type::UI1: return "ui1:" + std::to_string(v.asUI1());
        case Variant::Type::I2: return "i2:" + std::to_string(v.asI2());
        case Variant::Type::I4: return "i4:" + std::to_string(v.asI4());
        case Variant::Type::R8: return "r8:" + FormatDouble(v.asR8());
        case Variant::Type::Bool: return v.asBool() ? "bool:true" : "bool:false";
        case Variant::Type::Str: return JsonQuote(v.asText());
        case Variant::Type::Object: return FormatArg(v.asObject());
        case Variant::Type::I4Array: {
            std::string out = "array(";
            bool first = true;
            for (auto x : v.asI4Array()) {
                // The separator belongs to the elements after the first, so no trailing comma has
                // to be removed.
                out += (first ? "i4:" : ", i4:") + std::to_string(x);
                first = false;
            }
            return out + ")";
        }
    }
    // Reached only if the type is none of the listed enumerators; it also gives the function a
    // result on every path.
    return "empty";
}

// The overloads let the logging templates format an argument by its static type. The width shows
// in the trace: a 16-bit 7 is i2:7 and a 32-bit 7 is i4:7.
std::string FormatArg(const Variant& v) { return FormatVariant(v); }
std::string FormatArg(const Text& v) { return JsonQuote(v); }
std::string FormatArg(std::int32_t v) { return "i4:" + std::to_string(v); }
std::string FormatArg(std::int16_t v) { return "i2:" + std::to_string(v); }
std::string FormatArg(bool v) { return v ? "bool:true" : "bool:false"; }
std::string FormatArg(const Ref<host::HostObject>& v) { return FormatArg(v.get()); }
// The dynamic cast finds out whether the object belongs to this implementation, as only those have
// a class name and number to print.
std::string FormatArg(const host::HostObject* v) {
    if (v == nullptr) return "nothing";
    if (auto* object = dynamic_cast<const RefObject*>(v)) return object->Id();
    return "object";
}

// ---------------------------------------------------------------------------
// Base objects

RefObject::RefObject(RefHost& host, std::string_view className)
    : host_(host), className_(className), number_(host.NextNumber(className_)) {}

// Supports the id of the object's own class plus the ids in extraInterfaces. Success returns this
// same object under its base type, not a new one. The call is traced with its outcome before a
// failure is thrown, so a refused query is visible in the trace.
Ref<host::HostObject> RefObject::QueryInterface(std::string_view iid) {
    Enter();
    bool known = iid == ClassIdOf(className_);
    for (auto extra : extraInterfaces) known = known || iid == extra;
    // The object reaches itself through a weak link, which gives out a shared reference without
    // keeping the object alive.
    Ref<host::HostObject> result = known ? self.lock() : nullptr;
    if (host_.recorder().On()) {
        host_.recorder().Line(Id() + ".QueryInterface(" + JsonQuote(Utf16(iid)) + ") -> " +
                              (result ? Id() : std::string("nothing")));
    }
    if (!result) Fail(host::kErrNoInterface, u"interface not supported");
    return result;
}

// Makes the component for an item on first request and keeps it, so repeated calls of the various
// Component methods return the same object. The component gets a link back to the item, which is
// how RefComponent::ItemRef and the As methods find it.
Ref<RefComponent> RefItem::ComponentView() {
    if (!component) {
        component = Host().Make<RefComponent>();
        component->item = std::dynamic_pointer_cast<RefItem>(self.lock());
    }
    return component;
}

Text RefItemRef::ItemName() {
    Enter();
    return LogR<Text>("ItemName", name);
}
std::int32_t RefItemRef::ItemKind() {
    Enter();
    return LogR<std::int32_t>("ItemKind", kind);
}
// Name and kind together form the key under which items are looked up. RefComponentList::Add
// copies both when the component is added, so a later SetItem on the same reference does not move
// the entry.
void RefItemRef::SetItem(const Text& n, std::int32_t k) {
    Log("SetItem", n, k);
    name = n;
    kind = k;
}

// Yields null both when the component has no item and when the item has not been given a reference
// yet.
Ref<host::DDLItemRef> RefComponent::ItemRef() {
    Enter();
    auto it = Item();
    return LogR<Ref<host::DDLItemRef>>("ItemRef", it ? it->itemRef : nullptr);
}

namespace {
// Narrows a component to one kind of item. A mismatch, or a component without an item, is reported
// as an unsupported interface, unlike Cast, which reports an invalid argument.
template <class T>
Ref<T> ViewAs(RefComponent& c) {
    auto item = std::dynamic_pointer_cast<T>(c.Item());
    if (!item) Fail(host::kErrNoInterface, u"the component is an item of another kind");
    return item;
}
}  // namespace

// The view is resolved while the arguments of LogR are evaluated, so a component of another kind
// throws before a result is logged. The three methods below follow the same order.
Ref<host::DDLVariable> RefComponent::AsVariable() {
    Enter();
    return LogR<Ref<host::DDLVariable>>("AsVariable", ViewAs<RefVariable>(*this));
}
Ref<host::DDLMethod> RefComponent::AsMethod() {
    Enter();
    return LogR<Ref<host::DDLMethod>>("AsMethod", ViewAs<RefMethod>(*this));
}
Ref<host::DDLArray> RefComponent::AsArray() {
    Enter();
    return LogR<Ref<host::DDLArray>>("AsArray", ViewAs<RefArray>(*this));
}
Ref<host::DDLCollection> RefComponent::AsCollection() {
    Enter();
    return LogR<Ref<host::DDLCollection>>("AsCollection", ViewAs<RefCollection>(*this));
}

// The kind is part of the key, so a variable and a menu may share a name without hiding each
// other. Matching is exact and no match gives null, leaving it to the caller whether that is an
// error.
Ref<RefComponent> RefComponentList::Find(std::u16string_view name, std::int32_t kind) const {
    auto it = index_.find({kind, Text(name)});
    return it == index_.end() ? nullptr : it->second;
}

// A null reference is handled like an unknown name: it finds nothing and ends in the not-found
// error.
Ref<host::DDLComponent> RefComponentList::Item(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto r = Cast<RefItemRef>(ref);
    Ref<RefComponent> found = r ? Find(r->name, r->kind) : nullptr;
    // The null result is logged before the exception, so that the trace also shows the lookup that
    // failed.
    auto result = LogR<Ref<host::DDLComponent>>("Item", found, ref);
    if (!found) Fail(kErrNotFound, u"no registered item of that name and kind");
    return result;
}

// Registers an item with the host. The component is kept in arrival order and, where possible,
// also indexed for Find; the kernel and the host's own lookups depend on that index.
void RefComponentList::Add(const Ref<host::DDLComponent>& component) {
    Log("Add", component);
    auto c = Cast<RefComponent>(component);
    if (!c) Fail(host::kErrInvalidArg, u"nothing cannot be added to the component list");
    components.push_back(c);
    // An item is indexed only if it has its reference by now. Calling SetItemRef after Add leaves
    // it in components but out of reach of Find, so the order is SetItemRef first, then Add.
    if (auto item = c->Item(); item && item->itemRef) {
        // The first item under a kind and name keeps the entry: try_emplace does nothing for a
        // duplicate, although the duplicate has been added to components.
        index_.try_emplace({item->itemRef->kind, item->itemRef->name}, c);
    }
}

void RefMessageList::Add(const Text& message) {
    Log("Add", message);
    messages.push_back(message);
}

void RefItemRefList::Add(const Ref<host::DDLItemRef>& ref) {
    Log("Add", ref);
    // Cast runs before the list changes, so a foreign object throws and leaves refs as it was.
    refs.push_back(Cast<RefItemRef>(ref));
}
std::int32_t RefItemRefList::Count() {
    Enter();
    return LogR<std::int32_t>("Count", static_cast<std::int32_t>(refs.size()));
}
Ref<host::DDLItemRef> RefItemRefList::Item(std::int32_t position) {
    Enter();
    // Positions count from zero, so a list of three accepts 0 to 2. The sign is tested first
    // because the cast to an unsigned size is meaningful only for non-negative values.
    if (position < 0 || static_cast<std::size_t>(position) >= refs.size()) {
        // Logs a null result for the rejected position; the exception that follows would otherwise
        // leave the call without its result line.
        LogR<Ref<host::DDLItemRef>>("Item", nullptr, position);
        Fail(kErrBadIndex, u"position outside the list");
    }
    return LogR<Ref<host::DDLItemRef>>("Item", refs[static_cast<std::size_t>(position)], position);
}

RefComponentModel::RefComponentModel(RefHost& h)
    : RefObject(h, "DDLComponentModel"),
      components(h.Make<RefComponentList>()),
      messages(h.Make<RefMessageList>()) {}

// Creates a fresh context at each call, so the abort state and abort list of one method run do not
// leak into the next. The object argument only appears in the trace; the context keeps the name.
Ref<host::DDLMethodContext> RefComponentModel::MethodContext(const Ref<host::DDLComponent>& obj, const Text& name) {
    Enter();
    // Built by hand because the constructor also takes the method name. The self link has to be
    // set here, since QueryInterface returns the object through it.
    auto context = std::make_shared<RefMethodContext>(Host(), name);
    context->self = context;
    // Lets QueryInterface accept a second id for this object in addition to the one of its class.
    context->extraInterfaces.push_back(host::ids::DDLMethodContextSecond);
    // Must be set before the context is handed out: AddAbortMethod and RemoveAbortMethod use the
    // list without testing it.
    context->abortMethods = Host().Make<RefItemRefList>();
    // Hands the context to the host, as it was not made through Make.
    Host().Adopt(context);
    return LogR<Ref<host::DDLMethodContext>>("MethodContext", context, obj, name);
}
Ref<host::DDLComponentList> RefComponentModel::Components() {
    Enter();
    return LogR<Ref<host::DDLComponentList>>("Components", components);
}
Ref<host::DDLMessageList> RefComponentModel::Messages() {
    Enter();
    return LogR<Ref<host::DDLMessageList>>("Messages", messages);
}

// ---------------------------------------------------------------------------
// Kernel

namespace {
// Shared by the four typed kernel lookups. A null reference is an invalid argument, while a name
// without a registered item of the wanted kind is a not-found error. The kind comes from the
// calling method, so the kind stored in the reference is not consulted.
template <class T>
Ref<T> Lookup(RefHost& host, const Ref<host::DDLItemRef>& ref, std::int32_t kind) {
    auto r = Cast<RefItemRef>(ref);
    if (!r) Fail(host::kErrInvalidArg, u"no item reference given");
    auto item = host.Find<T>(r->name, kind);
    if (!item) Fail(kErrNotFound, u"no registered item named " + r->name);
    return item;
}
}  // namespace

// A failed lookup throws before LogR is reached, so only a successful one gets a result line here.
Ref<host::DDLVariable> RefKernel::Variable(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto found = Lookup<RefVariable>(Host(), ref, host::kKindVariable);
    return LogR<Ref<host::DDLVariable>>("Variable", found, ref);
}
Ref<host::DDLArray> RefKernel::Array(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto found = Lookup<RefArray>(Host(), ref, host::kKindArray);
    return LogR<Ref<host::DDLArray>>("Array", found, ref);
}
Ref<host::DDLCollection> RefKernel::Collection(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto found = Lookup<RefCollection>(Host(), ref, host::kKindCollection);
    return LogR<Ref<host::DDLCollection>>("Collection", found, ref);
}
Ref<host::DDLMethod> RefKernel::Method(const Ref<host::DDLItemRef>& ref) {
    Enter();
    auto found = Lookup<RefMethod>(Host(), ref, host::kKindMethod);
    return LogR<Ref<host::DDLMethod>>("Method", found, ref);
}

// Finds the item behind one array element. The steps are element by index, its reference, the
// registered item, then the item's component view. If any step yields nothing the result is null
// and not an exception, unlike the typed lookups above.
Ref<host::DDLComponent> RefKernel::ArrayElement(const Ref<host::DDLArray>& array, const Variant& index) {
    Enter();
    auto a = Cast<RefArray>(array);
    Ref<RefComponent> found;
    double wanted = 0;
    if (a && a->elements && index.toNumber(wanted)) {
        for (const auto& element : a->elements->items) {
            // The 16-bit index is compared as a double, so 2 matches the element with index 2
            // while 2.5 matches none. An element without a reference is passed over and the search
            // goes on.
            if (element->index == wanted && element->itemRef) {
                auto item = Host().Registered(element->itemRef->name, element->itemRef->kind);
                if (item) found = item->ComponentView();
                // Stops at the first element with that index and a reference, even if its item is
                // not registered; a later duplicate is not tried.
                break;
            }
        }
    }
    return LogR<Ref<host::DDLComponent>>("ArrayElement", found, array, index);
}

Ref<host::DDLComponent> RefKernel::CollectionMember(const Ref<host::DDLCollection>& collection,
                                                    const Variant& member) {
    Enter();
    auto c = Cast<RefCollection>(collection);
    Ref<RefComponent> found;
    // Only a text can name a member; a variant of another type skips the search and gives null.
    if (c && c->members && member.type() == Variant::Type::Str) {
        for (const auto& m : c->members->items) {
            // The presence of the name is tested before it is dereferenced. Comparison is exact,
            // including case, and the first match decides the result, as in ArrayElement.
            if (m->name && *m->name == member.asText() && m->itemRef) {
                auto item = Host().Registered(m->itemRef->name, m->itemRef->kind);
                if (item) found = item->ComponentView();
                break;
            }
        }
    }
    return LogR<Ref<host::DDLComponent>>("CollectionMember", found, collection, member);
}

// ---------------------------------------------------------------------------
// Variables

bool RefClassFlags::IsSet(std::int32_t index) const {
    // Uses find so that asking about a flag does not create an entry. A flag that was never set
    // and one set to false both read as false.
    auto it = flags.find(index);
    return it != flags.end() && it->second;
}
void RefClassFlags::SetFlag(std::int32_t index, bool on) {
    Log("SetFlag", index, on);
    // Storing false as well keeps a record that the flag was set explicitly, and a later call for
    // the same index overwrites the earlier one.
    flags[index] = on;
}

// Sets the entry's own value. RefVarType files entries under a separate argument, so calling this
// does not change where the entry is found.
void RefEnumValue::SetValue(std::int32_t v) {
    Log("SetValue", v);
    value = v;
}
Text RefEnumValue::Description() {
    Enter();
    return LogR<Text>("Description", description);
}
void RefEnumValue::SetDescription(const Text& text) {
    Log("SetDescription", text);
    description = text;
}
void RefEnumValue::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}

void RefOutputClass::SetFlag(std::int32_t index, bool on) {
    Log("SetFlag", index, on);
    flags[index] = on;
}
void RefOutputClass::SetKind(std::int32_t k) {
    Log("SetKind", k);
    kind = k;
}
void RefOutputClassList::Add(const Ref<host::DDLOutputClass>& output) {
    Log("Add", output);
    // Keeps arrival order and does not look for duplicates; the same output class added twice
    // appears twice.
    items.push_back(Cast<RefOutputClass>(output));
}

Ref<host::DDLOutputClassList> RefStatusClass::OutputClasses() {
    Enter();
    return LogR<Ref<host::DDLOutputClassList>>("OutputClasses", outputClasses);
}
void RefStatusClass::SetOutputClasses(const Ref<host::DDLOutputClassList>& list) {
    Log("SetOutputClasses", list);
    // Replaces the whole list. Null is accepted and clears it, after which OutputClasses returns
    // null.
    outputClasses = Cast<RefOutputClassList>(list);
}
void RefStatusClass::SetFlag(std::int32_t index, bool on) {
    Log("SetFlag", index, on);
    flags[index] = on;
}

void RefBitEnumValue::SetValue(std::int32_t bit) {
    Log("SetValue", bit);
    value = bit;
}
void RefBitEnumValue::SetDescription(const Text& text) {
    Log("SetDescription", text);
    description = text;
}
void RefBitEnumValue::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
// Records both the flags and the fact that they were given.
void RefBitEnumValue::SetFunctionalClass(const Ref<host::DDLClassFlags>& flags) {
    Log("SetFunctionalClass", flags);
    // Keeps a null passed on purpose distinct from a setter that was never called, as
    // functionalClass is null in either case. It is set before Cast, so it stays true even if Cast
    // then throws.
    functionalClassSet = true;
    functionalClass = Cast<RefClassFlags>(flags);
}
Ref<host::DDLStatusClass> RefBitEnumValue::StatusClass() {
    Enter();
    return LogR<Ref<host::DDLStatusClass>>("StatusClass", statusClass);
}
void RefBitEnumValue::SetStatusClass(const Ref<host::DDLStatusClass>& status) {
    Log("SetStatusClass", status);
    // Same rule as for the functional class: the marker says that the setter was called, the
    // reference says with what.
    statusClassSet = true;
    statusClass = Cast<RefStatusClass>(status);
}
void RefBitEnumValue::SetAction(const Ref<host::DDLItemRef>& a) {
    Log("SetAction", a);
    // Marks the action as given even when the reference is null.
    actionSet = true;
    action = Cast<RefItemRef>(a);
}

void RefVarDefaultList::Add(const Variant& value) {
    Log("Add", value);
    // The variant is stored with the type it arrived in; nothing is converted to the type of the
    // variable that uses the list.
    values.push_back(value);
}

void RefVarType::SetTypeCode(std::int32_t code) {
    Log("SetTypeCode", code);
    typeCode = code;
}
void RefVarType::SetSize(std::int16_t s) {
    Log("SetSize", s);
    size = s;
}
void RefVarType::SetRangeUpperIndex(std::int16_t index) {
    Log("SetRangeUpperIndex", index);
    // Stored on its own: SetMinValue and SetMaxValue do not compare their index with it, so the
    // calls may come in either order.
    rangeUpperIndex = index;
}
void RefVarType::SetMinValue(std::int32_t index, const Variant& value) {
    Log("SetMinValue", index, value);
    // Each range is addressed by its index, so a second call for the same index replaces the
    // limit. The matching upper limit sits in maxValues under the same index.
    minValues[index] = value;
}
void RefVarType::SetMaxValue(std::int32_t index, const Variant& value) {
    Log("SetMaxValue", index, value);
    maxValues[index] = value;
}
void RefVarType::SetScalingFactor(const Variant& factor) {
    Log("SetScalingFactor", factor);
    scalingFactor = factor;
}
void RefVarType::SetDisplayFormat(const Text& format) {
    Log("SetDisplayFormat", format);
    displayFormat = format;
}
void RefVarType::SetEditFormat(const Text& format) {
    Log("SetEditFormat", format);
    editFormat = format;
}
void RefVarType::SetEnumUpperValue(std::int32_t value) {
    Log("SetEnumUpperValue", value);
    // Only records the announced upper value. Entries are added through SetEnumValue, which does
    // not check against it.
    enumUpperValue = value;
}
void RefVarType::SetBitEnumUpperValue(std::int32_t bit) {
    Log("SetBitEnumUpperValue", bit);
    bitEnumUpperValue = bit;
}
// Looks up an entry by the value it was filed under. A missing entry is logged as null and then
// reported as not found.
Ref<host::DDLEnumValue> RefVarType::EnumValue(std::int32_t value) {
    Enter();
    auto it = enumValues.find(value);
    // An entry stored as null ends up the same as a missing one, so it also leads to the not-found
    // error.
    Ref<RefEnumValue> found = it == enumValues.end() ? nullptr : it->second;
    auto result = LogR<Ref<host::DDLEnumValue>>("EnumValue", found, value);
    if (!found) Fail(kErrNotFound, u"no enumeration entry under that value");
    return result;
}
void RefVarType::SetEnumValue(std::int32_t value, const Ref<host::DDLEnumValue>& entry) {
    Log("SetEnumValue", value, entry);
    // The key is the value argument, not the value field of the entry; the two are not compared. A
    // second entry under the same key replaces the first.
    enumValues[value] = Cast<RefEnumValue>(entry);
}
void RefVarType::SetBitEnumValue(std::int32_t bit, const Ref<host::DDLBitEnumValue>& entry) {
    Log("SetBitEnumValue", bit, entry);
    // Bit entries live in their own map, so a bit and an enumeration value with the same number do
    // not collide.
    bitEnumValues[bit] = Cast<RefBitEnumValue>(entry);
}
Ref<host::DDLArray> RefVarType::IndexedArray() {
    Enter();
    return LogR<Ref<host::DDLArray>>("IndexedArray", indexedArray);
}
void RefVarType::SetIndexedArray(const Ref<host::DDLArray>& array) {
    Log("SetIndexedArray", array);
    // Links to the array object directly and not by name; passing null removes the link.
    indexedArray = Cast<RefArray>(array);
}
Ref<host::DDLVarDefaultList> RefVarType::IndexValues() {
    Enter();
    return LogR<Ref<host::DDLVarDefaultList>>("IndexValues", indexValues);
}
void RefVarType::SetIndexValues(const Ref<host::DDLVarDefaultList>& values) {
    Log("SetIndexValues", values);
    indexValues = Cast<RefVarDefaultList>(values);
}

// Both parts exist from the start, so a component can fill the flags and the type in place through
// ClassFlags and VarType without assigning them first.
RefVariable::RefVariable(RefHost& h)
    : RefItem(h, "DDLVariable"), classFlags(h.Make<RefClassFlags>()), varType(h.Make<RefVarType>()) {}

Ref<host::DDLClassFlags> RefVariable::ClassFlags() {
    Enter();
    return LogR<Ref<host::DDLClassFlags>>("ClassFlags", classFlags);
}
void RefVariable::SetConstantUnit(const Text& unit) {
    Log("SetConstantUnit", unit);
    constantUnit = unit;
}
void RefVariable::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
void RefVariable::SetLabel(const Text& text) {
    Log("SetLabel", text);
    label = text;
}
// The references and the two numbers are replaced together. Cast comes first, so a foreign list
// throws before any of the three has changed.
void RefVariable::SetActions(const Ref<host::DDLItemRefList>& refs, std::int32_t kind, std::int32_t second) {
    Log("SetActions", refs, kind, second);
    actions = Cast<RefItemRefList>(refs);
    actionKind = kind;
    actionSecond = second;
}
Ref<host::DDLVarType> RefVariable::VarType() {
    Enter();
    return LogR<Ref<host::DDLVarType>>("VarType", varType);
}
void RefVariable::SetVarType(const Ref<host::DDLVarType>& type) {
    Log("SetVarType", type);
    auto t = Cast<RefVarType>(type);
    // Unlike most reference setters here this one refuses null, so a variable keeps a type
    // descriptor. The current one stays in place on failure, because the assignment comes after
    // the test.
    if (!t) Fail(host::kErrInvalidArg, u"a variable needs a type descriptor");
    varType = t;
}
bool RefVariable::Valid() {
    Enter();
    return LogR<bool>("Valid", valid);
}
void RefVariable::SetValid(bool v) {
    Log("SetValid", v);
    valid = v;
}
void RefVariable::SetHandling(std::int32_t index, bool on) {
    Log("SetHandling", index, on);
    // Index 0 switches writing and index 1 reading. The two are independent, so a variable may
    // allow both or neither.
    if (index == 0) {
        handlingWrite = on;
    } else if (index == 1) {
        handlingRead = on;
    } else {
        // Any other index throws after the call has been logged and with both flags unchanged.
        Fail(host::kErrInvalidArg, u"handling index must be 0 or 1");
    }
}
void RefVariable::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    // Gives the variable the identity under which RefComponentList::Add indexes it, so it belongs
    // before registration.
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefVariable::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}
// Returns what RefHost::SetValue or RefMethodContext::EditVariableValue last stored, with the
// variant type used there.
Variant RefVariable::Value() {
    Enter();
    return LogR<Variant>("Value", value);
}

// ---------------------------------------------------------------------------
// Commands

void RefDataItem::SetMask(std::int32_t m) {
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
    // Distinguishes a null reference that was passed from a data item that was never given one.
    referenceSet = true;
    reference = Cast<RefItemRef>(ref);
}
void RefDataItemList::Add(const Ref<host::DDLDataItem>& item, std::int32_t before, std::int32_t after) {
    Log("Add", item, before, after);
    // Cast runs before either insertion, so a rejected item leaves the list as it was.
    auto i = Cast<RefDataItem>(item);
    // Only zero or non-zero matters: non-zero puts the item in front of everything, zero puts it
    // at the end. Three additions of A, B, C with before 1 therefore end up as C, B, A. The after
    // argument goes to the trace alone.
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
    return LogR<Ref<host::DDLDataItemList>>("Request", request);
}
void RefTransaction::SetRequest(const Ref<host::DDLDataItemList>& list) {
    Log("SetRequest", list);
    // Replaces the request list as a whole. The transaction shares the object with the caller, so
    // items added to that list later are seen here too.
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
    // Transactions stay in arrival order; their numbers are neither compared nor used for sorting.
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
    // Codes are kept in arrival order, and two entries may carry the same code.
    items.push_back(Cast<RefResponseCode>(code));
}

// Starts with an empty transaction list that the component fills through Transactions; there is no
// setter for it here.
RefCommand::RefCommand(RefHost& h)
    : RefItem(h, "DDLCommand"), transactions(h.Make<RefTransactionList>()) {}

void RefCommand::SetNumber(std::int32_t n) {
    Log("SetNumber", n);
    number = n;
}
Ref<host::DDLTransactionList> RefCommand::Transactions() {
    Enter();
    return LogR<Ref<host::DDLTransactionList>>("Transactions", transactions);
}
Ref<host::DDLResponseCodeList> RefCommand::ResponseCodes() {
    Enter();
    return LogR<Ref<host::DDLResponseCodeList>>("ResponseCodes", responseCodes);
}
void RefCommand::SetResponseCodes(const Ref<host::DDLResponseCodeList>& list) {
    Log("SetResponseCodes", list);
    // Null is accepted and leaves the command without response codes.
    responseCodes = Cast<RefResponseCodeList>(list);
}
// The form for commands carries two extra numbers next to the reference; they are stored
// unchanged. As for other items, the reference has to be set before the component view is added to
// the component list.
void RefCommand::SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) {
    Log("SetItemRef", ref, first, second);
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
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

// ---------------------------------------------------------------------------
// Menus

void RefMenuItem::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    // Set ahead of Cast, so the marker is true for any call, including one with a null reference.
    itemRefSet = true;
    itemRef = Cast<RefItemRef>(ref);
}
void RefMenuItem::SetQualifier(std::int32_t index, bool on) {
    Log("SetQualifier", index, on);
    // Qualifiers are independent of each other; setting one leaves the values of other indices
    // alone.
    qualifiers[index] = on;
}
void RefMenuItemList::Add(const Ref<host::DDLMenuItem>& item, std::int32_t before, std::int32_t after) {
    Log("Add", item, before, after);
    auto i = Cast<RefMenuItem>(item);
    // Same placement rule as for data items: non-zero before means the front, zero means the end.
    if (before != 0) {
        items.insert(items.begin(), i);
    } else {
        items.push_back(i);
    }
}

// The item list is created with the menu, so Items can be used at once.
RefMenu::RefMenu(RefHost& h) : RefItem(h, "DDLMenu"), items(h.Make<RefMenuItemList>()) {}

Ref<host::DDLMenuItemList> RefMenu::Items() {
    Enter();
    return LogR<Ref<host::DDLMenuItemList>>("Items", items);
}
void RefMenu::SetItems(const Ref<host::DDLMenuItemList>& list) {
    Log("SetItems", list);
    // The old list is only dropped by this menu. A caller that still holds it can go on using it,
    // but its items no longer show in the menu.
    items = Cast<RefMenuItemList>(list);
}
void RefMenu::SetLabel(const Text& text) {
    Log("SetLabel", text);
    label = text;
}
void RefMenu::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    // The menu's name for lookup. Changing it after registration has no effect on the index.
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefMenu::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

// ---------------------------------------------------------------------------
// Arrays and collections

std::int16_t RefArrayElement::Index() {
    Enter();
    return LogR<std::int16_t>("Index", index);
}
// Takes the 16-bit number that ArrayElement searches for. It is not checked for uniqueness, and
// with duplicates the earlier list entry is found.
void RefArrayElement::SetIndex(std::int16_t i) {
    Log("SetIndex", i);
    index = i;
}
void RefArrayElement::SetDescription(const Text& text) {
    Log("SetDescription", text);
    description = text;
}
void RefArrayElement::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
void RefArrayElement::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
void RefArrayElementList::Add(const Ref<host::DDLArrayElement>& element, std::int32_t before, std::int32_t after) {
    Log("Add", element, before, after);
    auto e = Cast<RefArrayElement>(element);
    // Placement affects Item and the search order of ArrayElement, not the element's own index.
    if (before != 0) {
        items.insert(items.begin(), e);
    } else {
        items.push_back(e);
    }
}
std::int32_t RefArrayElementList::Count() {
    Enter();
    // Counts entries, which need not equal the highest index plus one: elements with index 1 and 5
    // give a count of 2.
    return LogR<std::int32_t>("Count", static_cast<std::int32_t>(items.size()));
}
Ref<host::DDLArrayElement> RefArrayElementList::Item(std::int32_t position) {
    Enter();
    // Checks a place in the list. With two elements of index 10 and 20, Item(0) returns the first,
    // and Item(10) fails.
    if (position < 0 || static_cast<std::size_t>(position) >= items.size()) {
        LogR<Ref<host::DDLArrayElement>>("Item", nullptr, position);
        Fail(kErrBadIndex, u"position outside the list");
    }
    return LogR<Ref<host::DDLArrayElement>>("Item", items[static_cast<std::size_t>(position)], position);
}

// An array without elements has an empty list and not a null one until SetElements is called.
RefArray::RefArray(RefHost& h) : RefItem(h, "DDLArray"), elements(h.Make<RefArrayElementList>()) {}

Ref<host::DDLArrayElementList> RefArray::Elements() {
    Enter();
    return LogR<Ref<host::DDLArrayElementList>>("Elements", elements);
}
void RefArray::SetElements(const Ref<host::DDLArrayElementList>& list) {
    Log("SetElements", list);
    // Null is accepted; RefKernel::ArrayElement then finds no element and returns null.
    elements = Cast<RefArrayElementList>(list);
}
void RefArray::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefArray::Component() {
    Enter();
    // Returns the view that the item keeps, so the object handed to the component list and the one
    // that ArrayElement returns for this array are the same.
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

void RefCollectionMember::SetName(const Text& n) {
    Log("SetName", n);
    // The key for RefKernel::CollectionMember. Names are not checked for duplicates; the first
    // member in the list with a given name is the one found.
    name = n;
}
void RefCollectionMember::SetDescription(const Text& text) {
    Log("SetDescription", text);
    description = text;
}
void RefCollectionMember::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
void RefCollectionMember::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    // Points to the item by name and kind. It is resolved at each lookup, so a member may be added
    // before its item is registered.
    itemRef = Cast<RefItemRef>(ref);
}
void RefCollectionMemberList::Add(const Ref<host::DDLCollectionMember>& member) {
    Log("Add", member);
    items.push_back(Cast<RefCollectionMember>(member));
}

// The empty member list is there from the start, ready to be filled through Members.
RefCollection::RefCollection(RefHost& h)
    : RefItem(h, "DDLCollection"), members(h.Make<RefCollectionMemberList>()) {}

Ref<host::DDLCollectionMemberList> RefCollection::Members() {
    Enter();
    return LogR<Ref<host::DDLCollectionMemberList>>("Members", members);
}
void RefCollection::SetMembers(const Ref<host::DDLCollectionMemberList>& list) {
    Log("SetMembers", list);
    members = Cast<RefCollectionMemberList>(list);
}
void RefCollection::SetLabel(const Text& text) {
    Log("SetLabel", text);
    label = text;
}
void RefCollection::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefCollection::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

// ---------------------------------------------------------------------------
// Relations

void RefRefList::Add(const Ref<host::DDLItemRef>& ref) {
    Log("Add", ref);
    // A plain ordered list of references; the items they name need not be registered at this time.
    refs.push_back(Cast<RefItemRef>(ref));
}

// Holds two separate lists from the start, one for the dependents and one for the triggers. Each
// can be filled in place or replaced without touching the other.
RefRefreshRelation::RefRefreshRelation(RefHost& h)
    : RefItem(h, "DDLRefreshRelation"), dependents(h.Make<RefRefList>()), triggers(h.Make<RefRefList>()) {}

Ref<host::DDLRefList> RefRefreshRelation::Dependents() {
    Enter();
    return LogR<Ref<host::DDLRefList>>("Dependents", dependents);
}
void RefRefreshRelation::SetDependents(const Ref<host::DDLRefList>& list) {
    Log("SetDependents", list);
    dependents = Cast<RefRefList>(list);
}
Ref<host::DDLRefList> RefRefreshRelation::Triggers() {
    Enter();
    return LogR<Ref<host::DDLRefList>>("Triggers", triggers);
}
void RefRefreshRelation::SetTriggers(const Ref<host::DDLRefList>& list) {
    Log("SetTriggers", list);
    triggers = Cast<RefRefList>(list);
}
void RefRefreshRelation::SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) {
    Log("SetItemRef", ref, first, second);
    // Cast runs before the assignments, so a foreign reference throws with the old reference and
    // both numbers still in place.
    itemRef = Cast<RefItemRef>(ref);
    itemRefFirst = first;
    itemRefSecond = second;
}
Ref<host::DDLComponent> RefRefreshRelation::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

RefUnitRelation::RefUnitRelation(RefHost& h) : RefItem(h, "DDLUnitRelation"), dependents(h.Make<RefRefList>()) {}

Ref<host::DDLRefList> RefUnitRelation::Dependents() {
    Enter();
    return LogR<Ref<host::DDLRefList>>("Dependents", dependents);
}
void RefUnitRelation::SetDependents(const Ref<host::DDLRefList>& list) {
    Log("SetDependents", list);
    dependents = Cast<RefRefList>(list);
}
// The unit is a single reference and not a list, so a second call replaces the first and null
// removes it.
void RefUnitRelation::SetUnit(const Ref<host::DDLItemRef>& u) {
    Log("SetUnit", u);
    unit = Cast<RefItemRef>(u);
}
void RefUnitRelation::SetItemRef(const Ref<host::DDLItemRef>& ref, std::int32_t first, std::int32_t second) {
    Log("SetItemRef", ref, first, second);
    itemRef = Cast<RefItemRef>(ref);
    itemRefFirst = first;
    itemRefSecond = second;
}
Ref<host::DDLComponent> RefUnitRelation::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

// ---------------------------------------------------------------------------
// Methods

void RefMethodClassFlags::SetFlag(std::int32_t index, bool on) {
    Log("SetFlag", index, on);
    flags[index] = on;
}

// Like the variable, a method has its flags object from the start, so ClassFlags can be used
// directly.
RefMethod::RefMethod(RefHost& h) : RefItem(h, "DDLMethod"), classFlags(h.Make<RefMethodClassFlags>()) {}

Ref<host::DDLMethodClassFlags> RefMethod::ClassFlags() {
    Enter();
    return LogR<Ref<host::DDLMethodClassFlags>>("ClassFlags", classFlags);
}
void RefMethod::SetLabel(const Text& text) {
    Log("SetLabel", text);
    label = text;
}
void RefMethod::SetHelp(const Text& text) {
    Log("SetHelp", text);
    help = text;
}
bool RefMethod::Valid() {
    Enter();
    return LogR<bool>("Valid", valid);
}
void RefMethod::SetValid(bool v) {
    Log("SetValid", v);
    valid = v;
}
void RefMethod::SetItemRef(const Ref<host::DDLItemRef>& ref) {
    Log("SetItemRef", ref);
    itemRef = Cast<RefItemRef>(ref);
}
Ref<host::DDLComponent> RefMethod::Component() {
    Enter();
    return LogR<Ref<host::DDLComponent>>("Component", ComponentView());
}

// Keyed collection kept as a vector, so entries stay in insertion order. The duplicate test is a
// scan over the existing entries, which costs time in proportion to their number.
void RefCollectionObject::Add(const Variant& item, const Text& key) {
    Log("Add", item, key);
    for (const auto& entry : entries) {
        // A key that is already present is an error and the stored entry is not replaced. The call
        // has been logged by then, but entries is unchanged.
        if (entry.first == key) Fail(host::kErrInvalidArg, u"key already in the collection");
    }
    entries.emplace_back(key, item);
}
std::int32_t RefCollectionObject::Count() {
    Enter();
    return LogR<std::int32_t>("Count", static_cast<std::int32_t>(entries.size()));
}

void RefMethodValue::Resize(std::int32_t count) {
    Log("Resize", count);
    // The range is tested before the cast to an unsigned size, which would turn a negative count
    // into a huge one. Zero is allowed and empties the array.
    if (count < 0 || count > 65535) Fail(host::kErrInvalidArg, u"size out of range");
    // Growing adds default variants at the end and shrinking drops the last ones; elements that
    // remain keep their values.
    items.resize(static_cast<std::size_t>(count));
}
Variant RefMethodValue::Item(std::int32_t index) {
    Enter();
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) {
        // The rejected access is logged with a default variant as its result before the error is
        // thrown.
        LogR<Variant>("Item", Variant(), index);
        Fail(kErrBadIndex, u"element outside the value array");
    }
    return LogR<Variant>("Item", items[static_cast<std::size_t>(index)], index);
}

// ---------------------------------------------------------------------------
// Scripted operator

std::optional<std::string> ScriptedOperator::Next() {
    // Hands out the prepared answers in order, one for each question. The position does not move
    // past the end, so an exhausted script keeps giving no answer.
    if (next_ >= answers_.size()) return std::nullopt;
    return answers_[next_++];
}

// Any answer but abort counts as confirmation. Running out of answers counts as an abort, so a
// script that is too short stops the method instead of confirming without end.
bool ScriptedOperator::Message(RefHost&, const Text&, const Variant&) {
    auto answer = Next();
    return answer && *answer != "abort";
}

// Turns a scripted answer into the narrowest fitting variant. For example, 42 becomes a 16-bit
// integer, 40000 a 32-bit one, 3000000000 and 1.5 doubles, and 12 V a text. No answer, or abort,
// gives no value.
std::optional<Variant> ScriptedOperator::Prompt(RefHost&, const Text&, const Variant&, const Text&) {
    auto answer = Next();
    if (!answer || *answer == "abort") return std::nullopt;
    const std::string& a = *answer;
    double number = 0;
    auto [ptr, ec] = std::from_chars(a.data(), a.data() + a.size(), number);
    // The whole answer must have been consumed, so a number followed by other characters counts as
    // text. from_chars accepts no leading plus sign or blank, so +5 is a text as well.
    if (ec == std::errc() && ptr == a.data() + a.size()) {
        // Decides by spelling and not by value: 1.0 and 1e3 stay doubles although they are whole
        // numbers, which lets a script choose the type.
        bool whole = a.find_first_of(".eE") == std::string::npos;
        if (whole && number >= -32768 && number <= 32767) return Variant::i2(static_cast<std::int16_t>(number));
        // The 32-bit limits are exactly representable as doubles, so the comparison is exact and
        // the cast cannot overflow.
        if (whole && number >= -2147483648.0 && number <= 2147483647.0) {
            return Variant::i4(static_cast<std::int32_t>(number));
        }
        return Variant::r8(number);
    }
    return Variant::text(Utf16(a));
}

// Expects a zero-based option number. With three options, 0 to 2 are valid; 3, -1 and 1x each
// count as an abort. The prompt is not looked at.
std::optional<std::int32_t> ScriptedOperator::Select(RefHost&, const Text&, const Variant&,
                                                     const std::vector<Text>& options) {
    auto answer = Next();
    if (!answer || *answer == "abort") return std::nullopt;
    std::int32_t index = 0;
    auto [ptr, ec] = std::from_chars(answer->data(), answer->data() + answer->size(), index);
    if (ec != std::errc() || ptr != answer->data() + answer->size() || index < 0 ||
        static_cast<std::size_t>(index) >= options.size()) {
        return std::nullopt;  // an answer that names no option aborts
    }
    return index;
}

// Confirms at once and takes no answer from the script, so a shown response status does not shift
// the answers meant for later questions.
bool ScriptedOperator::ResponseStatus(RefHost&, std::int32_t, std::int32_t) { return true; }

// ---------------------------------------------------------------------------
// Method context

RefMethodContext::RefMethodContext(RefHost& h, Text name) : RefObject(h, "DDLMethodContext"), methodName(std::move(name)) {}

// Reads the flag that Abort and the operator dialogs set. The methods of this context raise it but
// none clears it, so an abort lasts for the life of the context.
bool RefMethodContext::IsAborted() {
    Enter();
    return LogR<bool>("IsAborted", aborted);
}
// Returns the live list, so changes made through it are seen by AddAbortMethod and
// RemoveAbortMethod.
Ref<host::DDLItemRefList> RefMethodContext::AbortMethods() {
    Enter();
    return LogR<Ref<host::DDLItemRefList>>("AbortMethods", abortMethods);
}
void RefMethodContext::SetCodeHandling(std::int32_t code, std::int32_t action) {
    Log("SetCodeHandling", code, action);
    // Handling requests are kept as short texts in call order, shared by the four setters: code 5
    // with action 2 becomes "code 5 2". A later request does not replace an earlier one.
    handling.push_back("code " + std::to_string(code) + " " + std::to_string(action));
}
void RefMethodContext::SetGeneralHandling(std::int32_t action) {
    Log("SetGeneralHandling", action);
    handling.push_back("general " + std::to_string(action));
}
void RefMethodContext::SetMaskHandling(std::int32_t mask, std::int32_t action) {
    Log("SetMaskHandling", mask, action);
    handling.push_back("mask " + std::to_string(mask) + " " + std::to_string(action));
}
void RefMethodContext::SetSecondaryHandling(std::int32_t action) {
    Log("SetSecondaryHandling", action);
    handling.push_back("secondary " + std::to_string(action));
}
// Appends the method by name and does not check that it is registered. The result is true in every
// case, also for a name that is already in the list, which then appears twice.
bool RefMethodContext::AddAbortMethod(const Text& method) {
    Enter();
    auto ref = Host().Make<RefItemRef>();
    // The fields are filled directly and not through SetItem, because this is the host's own work
    // and must not show as a component call in the trace.
    ref->name = method;
    ref->kind = host::kKindMethod;
    abortMethods->refs.push_back(ref);
    return LogR<bool>("AddAbortMethod", true, method);
}
void RefMethodContext::DisplayMessage(std::int32_t kind, const Text& text, const Variant& ids) {
    Log("DisplayMessage", kind, text, ids);
    // The operator's refusal is passed on through the aborted flag and not through an exception,
    // so the method has to ask IsAborted afterwards.
    if (!Host().GetOperator().Display(Host(), kind, text, ids)) aborted = true;
}
void RefMethodContext::DisplayResponseStatus(std::int32_t command, std::int32_t code) {
    Log("DisplayResponseStatus", command, code);
    if (!Host().GetOperator().ResponseStatus(Host(), command, code)) aborted = true;
}
// Asks the operator for a new value and stores it in the variable. Returns 0 for an answer and 1
// for an abort, which also sets the aborted flag and leaves the variable as it was.
std::int32_t RefMethodContext::EditVariableValue(const Text& prompt, const Variant& ids, const Text& variable) {
    Enter();
    auto answer = Host().GetOperator().Prompt(Host(), prompt, ids, variable);
    std::int32_t result = 0;
    if (!answer) {
        aborted = true;
        result = 1;
    } else if (auto v = Host().Var(variable)) {
        // Stored without conversion, so the variable takes the type of the answer. If no such
        // variable is registered the answer is dropped and the result is still 0.
        v->value = *answer;
    }
    return LogR<std::int32_t>("EditVariableValue", result, prompt, ids, variable);
}
bool RefMethodContext::AssignInteger(const Text& variable, std::int16_t value) {
    Enter();
    // Reports false for an unregistered variable and does not throw, so the method can decide how
    // to go on.
    bool ok = Host().SetValue(variable, Variant::i2(value));
    return LogR<bool>("AssignInteger", ok, variable, value);
}
std::int16_t RefMethodContext::IntegerValue(const Text& variable) {
    Enter();
    // The result for a variable that is not registered; the trace shows i2:0 in that case.
    std::int16_t result = 0;
    if (auto v = Host().Var(variable)) host::toInt16(v->value, result);
    return LogR<std::int16_t>("IntegerValue", result, variable);
}
void RefMethodContext::Abort() {
    Log("Abort");
    aborted = true;
}
// Removes the first entry with that name and reports whether there was one. If a method was added
// twice, two calls are needed to remove it.
bool RefMethodContext::RemoveAbortMethod(const Text& method) {
    Enter();
    bool removed = false;
    auto& refs = abortMethods->refs;
    for (auto it = refs.begin(); it != refs.end(); ++it) {
        if ((*it)->name == method) {
            refs.erase(it);
            removed = true;
            // Leaving the loop here is required, as erase has invalidated the iterator.
            break;
        }
    }
    return LogR<bool>("RemoveAbortMethod", removed, method);
}
namespace {

// The options of a list, each as a multi-language text: every language part
// of the options text is split at ";" and option i gathers the i-th piece of
// every part under that part's tag ("YES;NO|049JA;NEIN" gives "YES|049JA"
// and "NO|049NEIN").
std::vector<Text> SplitOptions(const Text& options) {
    // A tag is four characters long: a bar with three digits, such as |049, or one of five
    // two-letter codes between bars.
    auto isTag = [&](std::size_t i) {
        // The length test comes first, so the four characters read below exist. A bar near the end
        // of the text is therefore ordinary text.
        if (i + 4 > options.size() || options[i] != u'|') return false;
        Text tag = options.substr(i, 4);
        if (tag == u"|fr|" || tag == u"|de|" || tag == u"|kt|" || tag == u"|en|" || tag == u"|it|") return true;
        auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
        return digit(tag[1]) && digit(tag[2]) && digit(tag[3]);
    };
    std::vector<std::pair<Text, std::vector<Text>>> parts;  // tag, pieces
    Text tag;
    std::size_t start = 0;
    // Ends the current language part at the given position, splits it at the semicolons and files
    // the pieces under the tag in force.
    auto close = [&](std::size_t end) {
        std::vector<Text> pieces;
        std::size_t from = start;
        for (std::size_t i = start; i <= end; ++i) {
            // The end is tested first, so options[i] is not read at the end of the text. Reaching
            // the end closes the last piece, which may be empty: A; gives A and an empty piece.
            if (i == end || options[i] == u';') {
                pieces.push_back(options.substr(from, i - from));
                from = i + 1;
            }
        }
        parts.emplace_back(tag, std::move(pieces));
    };
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (isTag(i)) {
            // The part before the tag must be closed before tag and start are overwritten, because
            // close reads both.
            close(i);
            tag = options.substr(i, 4);
            start = i + 4;
            // Together with the loop's own increment this steps over the whole tag. Otherwise the
            // closing bar of |de| could be taken as the start of another tag when three digits
            // follow it.
            i += 3;
        }
    }
    close(options.size());
    // An empty default part (a text that starts with a tag) holds no option.
    if (parts.size() > 1 && parts.front().second.size() == 1 && parts.front().second[0].empty()) {
        parts.erase(parts.begin());
    }
    // The language with the most pieces sets the number of options, so an option missing from one
    // translation is not lost.
    std::size_t count = 0;
    for (const auto& part : parts) count = std::max(count, part.second.size());
    std::vector<Text> split(count);
    for (std::size_t n = 0; n < count; ++n) {
        // A part that is too short still contributes its tag with an empty text: A;B|049X gives
        // A|049X and B|049.
        for (const auto& [t, pieces] : parts) split[n] += t + (n < pieces.size() ? pieces[n] : Text());
    }
    return split;
}

}  // namespace

// Offers the split options to the operator and returns the zero-based choice. Without a choice it
// returns kNoOption and marks the context as aborted; the trace shows the options as they were
// passed, unsplit.
std::int32_t RefMethodContext::SelectFromList(const Text& prompt, const Variant& ids, const Text& options) {
    Enter();
    std::vector<Text> split = SplitOptions(options);
    auto choice = Host().GetOperator().Select(Host(), prompt, ids, split);
    if (!choice) aborted = true;
    return LogR<std::int32_t>("SelectFromList", choice.value_or(kNoOption), prompt, ids, options);
}
// Sends one command and reports its outcome through the status array, while the return value is 0
// in each case that does not throw. A forced response, if there is one, takes precedence over the
// instrument's own code.
std::int32_t RefMethodContext::SendCommand(std::int32_t number, const Ref<host::DDLMethodValue>& status) {
    Enter();
    // Checked before anything is sent, so a foreign status object throws without counting as a
    // send or reaching the instrument.
    auto buffer = Cast<RefMethodValue>(status);
    CommandExchange exchange;
    exchange.command = number;
    // A forced non-zero code stands for an instrument that refused the
    // command: the instrument is not asked, so a refused write stores nothing.
    auto forced = Host().ForcedResponse(number);
    auto* instrument = Host().GetInstrument();
    // A forced zero still lets the instrument run, so its effects take place and only the code is
    // replaced below.
    if (instrument && !(forced && *forced != 0)) {
        std::tie(exchange.code, exchange.deviceStatus) = instrument->Send(Host(), number);
        // The raw request and reply are moved into the exchange record if the instrument has them,
        // so that the observer gets them.
        if (auto wire = instrument->LastWire()) {
            exchange.request = std::move(wire->request);
            exchange.reply = std::move(wire->reply);
        }
    }
    if (forced) {
        // Comes after the instrument's answer, which would otherwise overwrite the forced code.
        exchange.code = *forced;
        exchange.forced = true;
    }
    const std::int32_t code = exchange.code, deviceStatus = exchange.deviceStatus;
    // Called when the code is final but before the status array is filled, so the observer sees
    // the code and device status actually in effect.
    Host().ObserveCommand(exchange);
    if (buffer) {
        // The two results need elements 0 and 1. A longer array keeps its size and the rest of its
        // contents.
        if (buffer->items.size() < 2) buffer->items.resize(2);
        // A forced status element replaces only what the method reads in element 0; the exchange
        // already given to the observer keeps the real code.
        buffer->items[0] = Host().ForcedStatusElement().value_or(Variant::i4(code));
        buffer->items[1] = Variant::i4(deviceStatus);
    }
    return LogR<std::int32_t>("SendCommand", 0, number, status);
}
std::int16_t RefMethodContext::VariableId(const Text& variable) {
    Enter();
    // Asking for an id also assigns one if the name has none yet, so the numbering follows the
    // order of first use.
    return LogR<std::int16_t>("VariableId", Host().IdOf(variable), variable);
}
void RefMethodContext::SetLocals(const Ref<host::Collection>& l) {
    Log("SetLocals", l);
    // Shares the collection with the caller; null removes it.
    locals = Cast<RefCollectionObject>(l);
}

// ---------------------------------------------------------------------------
// Host

RefHost::RefHost() {
    // Creation order matters for the object numbers in the trace, so these lines should keep their
    // order.
    kernel_ = Make<RefKernel>();
    model_ = Make<RefComponentModel>();
    commandList_ = Make<RefItemRefList>();
    relationList_ = Make<RefItemRefList>();
    // A default operator without prepared answers here, so GetOperator has something to return
    // from the start.
    operator_ = std::make_shared<ScriptedOperator>();
    // Done last, so that component code cannot reach a host that is half built. The previous
    // factory is kept for the destructor to restore.
    previousFactory_ = host::RegisterHostFactory(this);
}

RefHost::~RefHost() {
    // Restores the previous factory only if this host is still the current one; a host registered
    // later stays in place.
    if (host::CurrentHostFactory() == this) host::RegisterHostFactory(previousFactory_);
    // Break the links between objects so that everything is released.
    for (auto& object : arena_) {
        if (auto item = std::dynamic_pointer_cast<RefItem>(object)) item->component.reset();
    }
    arena_.clear();
}

// Creates an object for the component by class id. An id without a row in the table throws, and
// only creations through here write a "new" line, not the objects the host makes for itself.
Ref<host::HostObject> RefHost::CreateInstance(std::string_view classId) {
    // Comes first, so creations count as calls for fault injection and an injected failure leaves
    // no object behind.
    BeforeCall();
    for (const auto& entry : kClasses) {
        if (entry.id == classId) {
            auto object = entry.make(*this);
            // Written after creation because the line needs the number the object has just
            // received, as in new DDLMenu#1 for the first menu.
            if (recorder_.On()) recorder_.Line("new " + FormatArg(object));
            return object;
        }
    }
    throw host::HostError(host::kErrClassNotRegistered, u"RefHost", u"class not registered: " + Utf16(classId));
}

// Goes from name and kind to the item itself, through the component it was registered under. Null
// if nothing is registered there.
Ref<RefItem> RefHost::Registered(std::u16string_view name, std::int32_t kind) const {
    auto component = model_->components->Find(name, kind);
    return component ? component->Item() : nullptr;
}

// Sets a value from the host's side, without a trace line on the variable. False means that no
// such variable is registered.
bool RefHost::SetValue(std::u16string_view variable, const Variant& value) {
    auto v = Var(variable);
    if (!v) return false;
    v->value = value;
    return true;
}

// Arms one failure at the k-th call from now, counting from one: with k = 3 two calls pass and the
// third throws. Zero disarms, and arming again restarts the count.
void RefHost::ArmFault(std::size_t k, std::int32_t code) {
    faultAt_ = k;
    faultCode_ = code;
    callsSinceArm_ = 0;
}

void RefHost::BeforeCall() {
    if (faultAt_ == 0) return;
    if (++callsSinceArm_ == faultAt_) {
        // Disarms before throwing, so the failure happens once and calls made while handling it go
        // through.
        faultAt_ = 0;
        throw host::HostError(faultCode_, u"RefHost", u"injected failure");
    }
}

Operator& RefHost::GetOperator() { return *operator_; }

// Plans a forced code for one send of a command, counted from one, or for sends in general if
// occurrence is 0.
void RefHost::Respond(std::int32_t command, std::int32_t code, std::int32_t occurrence) {
    forced_[command].push_back({code, occurrence});
}

// Counts the send and then picks a forced code. With code 5 planned for occurrence 2 and code 7
// for occurrence 0, three sends give 7, 5, 7. Because of the count it must be called exactly once
// for each send.
std::optional<std::int32_t> RefHost::ForcedResponse(std::int32_t command) {
    // Counted even if nothing is forced, so occurrences refer to sends since the host was created
    // and not since Respond was called.
    std::int32_t occurrence = ++sent_[command];
    auto it = forced_.find(command);
    if (it == forced_.end()) return std::nullopt;
    for (const auto& f : it->second) {
        if (f.occurrence == occurrence) return f.code;
    }
    // A second pass is needed so that an exact occurrence wins over the general entry, whichever
    // was planned first. Within one pass the earlier entry wins.
    for (const auto& f : it->second) {
        if (f.occurrence == 0) return f.code;
    }
    return std::nullopt;
}

// Gives a variable name a number starting at 1, in order of first use, and the same number each
// time after that. The name need not belong to a registered variable.
std::int16_t RefHost::IdOf(std::u16string_view variable) {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (ids_[i] == variable) return static_cast<std::int16_t>(i + 1);
    }
    ids_.emplace_back(variable);
    return static_cast<std::int16_t>(ids_.size());
}

Ref<RefVariable> RefHost::VariableById(std::int32_t id) const {
    // The exact range of assigned ids; the test also keeps id - 1 from going below zero.
    if (id < 1 || static_cast<std::size_t>(id) > ids_.size()) return nullptr;
    // The reverse of IdOf goes through the name, so it finds the variable registered at this
    // moment, or null if the name has an id but no variable.
    return Var(ids_[static_cast<std::size_t>(id - 1)]);
}

}  // namespace kvx::refhost
