#include "describe.hpp"

#include <sstream>

namespace kvx::tool {

using refhost::Utf8;

ordered_json VariantJson(const host::Variant& v) {
    using T = host::Variant::Type;
    switch (v.type()) {
        case T::Empty: return Members("type", "empty", "value", nullptr);
        case T::UI1: return Members("type", "ui1", "value", v.asUI1());
        case T::I2: return Members("type", "i2", "value", v.asI2());
        case T::I4: return Members("type", "i4", "value", v.asI4());
        case T::R8: return Members("type", "r8", "value", v.asR8());
        case T::Bool: return Members("type", "bool", "value", v.asBool());
        case T::Str: return Members("type", "str", "value", Utf8(v.asText()));
        case T::Object: return Members("type", "object", "value", refhost::FormatArg(v.asObject()));
        case T::I4Array: return Members("type", "array", "value", v.asI4Array());
    }
    return Object(2);
}

ordered_json TextJson(const std::optional<host::Text>& text) {
    if (!text) return nullptr;
    return Utf8(*text);
}

ordered_json Object(std::size_t keys) {
    ordered_json j = ordered_json::object();
    j.get_ref<ordered_json::object_t&>().reserve(keys);
    return j;
}

namespace {

template <class T>
ordered_json Opt(const std::optional<T>& v) {
    if (!v) return nullptr;
    return *v;
}

ordered_json RefJson(const Ref<refhost::RefItemRef>& ref) {
    if (!ref) return nullptr;
    return Members("name", Utf8(ref->name), "kind", KindName(ref->kind));
}

ordered_json Flags(const refhost::FlagMap& flags) {
    ordered_json list = ordered_json::array();
    for (const auto& [index, on] : flags) {
        if (on) list.push_back(index);
    }
    return list;
}

ordered_json ItemBinding(const refhost::RefItem& item) {
    ordered_json j = RefJson(item.itemRef);
    return j;
}

}  // namespace

ordered_json Describe(const refhost::RefVariable& v) {
    ordered_json j = Object(22);
    Put(j, "item", ItemBinding(v));
    Put(j, "label", TextJson(v.label));
    Put(j, "help", TextJson(v.help));
    Put(j, "classFlags", Flags(v.classFlags->flags));
    ordered_json handling = ordered_json::array();
    if (v.handlingRead) handling.push_back("READ");
    if (v.handlingWrite) handling.push_back("WRITE");
    Put(j, "handling", std::move(handling));
    const auto& t = *v.varType;
    Put(j, "type", Members("code", Opt(t.typeCode), "size", Opt(t.size)));
    Put(j, "scalingFactor", t.scalingFactor ? VariantJson(*t.scalingFactor) : ordered_json(nullptr));
    Put(j, "displayFormat", TextJson(t.displayFormat));
    Put(j, "editFormat", TextJson(t.editFormat));
    Put(j, "rangeUpperIndex", Opt(t.rangeUpperIndex));
    Put(j, "min", t.minValues.count(0) ? VariantJson(t.minValues.at(0)) : ordered_json(nullptr));
    Put(j, "max", t.maxValues.count(0) ? VariantJson(t.maxValues.at(0)) : ordered_json(nullptr));
    Put(j, "enumUpperValue", Opt(t.enumUpperValue));
    ordered_json entries = ordered_json::array();
    for (const auto& [value, e] : t.enumValues) {
        entries.push_back(Members("value", value, "description", Utf8(e->description), "help", TextJson(e->help)));
    }
    Put(j, "entries", t.enumValues.empty() && !t.enumUpperValue ? ordered_json(nullptr) : std::move(entries));
    Put(j, "bitEnumUpperValue", Opt(t.bitEnumUpperValue));
    if (!t.bitEnumValues.empty() || t.bitEnumUpperValue) {
        ordered_json bits = ordered_json::array();
        for (const auto& [bit, e] : t.bitEnumValues) {
            ordered_json b = Members("bit", bit, "description", Utf8(e->description), "help", TextJson(e->help));
            if (e->statusClass) {
                ordered_json outputs = ordered_json::array();
                if (e->statusClass->outputClasses) {
                    for (const auto& o : e->statusClass->outputClasses->items) {
                        outputs.push_back(Members("kind", Opt(o->kind), "manual", o->flags.count(0) ? ordered_json(o->flags.at(0)) : nullptr,
                                                  "bad", o->flags.count(1) ? ordered_json(o->flags.at(1)) : nullptr));
                    }
                }
                Put(b, "statusClass", Members("flags", Flags(e->statusClass->flags), "outputClasses",
                                           e->statusClass->outputClasses ? std::move(outputs) : ordered_json(nullptr)));
            } else {
                Put(b, "statusClass", nullptr);
            }
            bits.push_back(std::move(b));
        }
        Put(j, "bitEntries", std::move(bits));
    } else {
        Put(j, "bitEntries", nullptr);
    }
    Put(j, "indexedArray", t.indexedArray ? RefJson(t.indexedArray->itemRef) : ordered_json(nullptr));
    if (t.indexValues) {
        ordered_json values = ordered_json::array();
        for (const auto& value : t.indexValues->values) values.push_back(VariantJson(value));
        Put(j, "indexValues", std::move(values));
    } else {
        Put(j, "indexValues", nullptr);
    }
    Put(j, "unit", TextJson(v.constantUnit));
    if (v.actions) {
        ordered_json actions = ordered_json::array();
        for (const auto& r : v.actions->refs) actions.push_back(RefJson(r));
        Put(j, "actions", Members("methods", std::move(actions), "kind", v.actionKind, "second", v.actionSecond));
    } else {
        Put(j, "actions", nullptr);
    }
    Put(j, "valid", v.valid);
    Put(j, "value", VariantJson(v.value));
    return j;
}

namespace {
ordered_json DataItems(const Ref<refhost::RefDataItemList>& list) {
    if (!list) return nullptr;
    ordered_json items = ordered_json::array();
    for (const auto& d : list->items) {
        items.push_back(Members("kind", Opt(d->kind), "reference", d->referenceSet ? RefJson(d->reference) : ordered_json(nullptr),
                                "constant", d->constant ? VariantJson(*d->constant) : ordered_json(nullptr), "mask", Opt(d->mask), "info",
                                Opt(d->infoFlag), "index", Opt(d->indexFlag)));
    }
    return items;
}
}  // namespace

ordered_json Describe(const refhost::RefCommand& c) {
    ordered_json j = Object(5);
    Put(j, "item", ItemBinding(c));
    Put(j, "number", Opt(c.number));
    Put(j, "operation", Opt(c.operation));
    ordered_json transactions = ordered_json::array();
    for (const auto& t : c.transactions->items) {
        transactions.push_back(Members("number", Opt(t->number), "request", DataItems(t->request), "reply", DataItems(t->reply)));
    }
    Put(j, "transactions", std::move(transactions));
    if (c.responseCodes) {
        ordered_json codes = ordered_json::array();
        for (const auto& r : c.responseCodes->items) {
            codes.push_back(Members("code", Opt(r->code), "type", Opt(r->type), "description", TextJson(r->description), "help",
                                    TextJson(r->help)));
        }
        Put(j, "responseCodes", std::move(codes));
    } else {
        Put(j, "responseCodes", nullptr);
    }
    return j;
}

ordered_json Describe(const refhost::RefMenu& m) {
    ordered_json j = Object(3);
    Put(j, "item", ItemBinding(m));
    Put(j, "label", TextJson(m.label));
    ordered_json items = ordered_json::array();
    if (m.items) {
        for (const auto& i : m.items->items) {
            items.push_back(Members("item", i->itemRefSet ? RefJson(i->itemRef) : ordered_json(nullptr), "qualifiers", Flags(i->qualifiers)));
        }
    }
    Put(j, "items", std::move(items));
    return j;
}

ordered_json Describe(const refhost::RefArray& a) {
    ordered_json j = Object(2);
    Put(j, "item", ItemBinding(a));
    ordered_json elements = ordered_json::array();
    if (a.elements) {
        for (const auto& e : a.elements->items) {
            elements.push_back(Members("index", e->index, "description", TextJson(e->description), "help", TextJson(e->help), "item",
                                       RefJson(e->itemRef)));
        }
    }
    Put(j, "elements", std::move(elements));
    return j;
}

ordered_json Describe(const refhost::RefCollection& c) {
    ordered_json j = Object(3);
    Put(j, "item", ItemBinding(c));
    Put(j, "label", TextJson(c.label));
    ordered_json members = ordered_json::array();
    if (c.members) {
        for (const auto& m : c.members->items) {
            members.push_back(Members("name", TextJson(m->name), "description", TextJson(m->description), "help", TextJson(m->help), "item",
                                      RefJson(m->itemRef)));
        }
    }
    Put(j, "members", std::move(members));
    return j;
}

namespace {
ordered_json RefListJson(const Ref<refhost::RefRefList>& list) {
    if (!list) return nullptr;
    ordered_json refs = ordered_json::array();
    for (const auto& r : list->refs) refs.push_back(RefJson(r));
    return refs;
}
}  // namespace

ordered_json Describe(const refhost::RefRefreshRelation& r) {
    ordered_json j = Object(3);
    Put(j, "item", ItemBinding(r));
    Put(j, "dependents", RefListJson(r.dependents));
    Put(j, "triggers", RefListJson(r.triggers));
    return j;
}

ordered_json Describe(const refhost::RefUnitRelation& r) {
    ordered_json j = Object(3);
    Put(j, "item", ItemBinding(r));
    Put(j, "unit", RefJson(r.unit));
    Put(j, "dependents", RefListJson(r.dependents));
    return j;
}

ordered_json Describe(const refhost::RefMethod& m) {
    ordered_json j = Object(6);
    Put(j, "item", ItemBinding(m));
    Put(j, "label", TextJson(m.label));
    Put(j, "help", TextJson(m.help));
    Put(j, "classFlags", Flags(m.classFlags->flags));
    Put(j, "valid", m.valid);
    return j;
}

namespace {
std::string Scalar(const ordered_json& v) {
    if (v.is_null()) return "(not set)";
    if (v.is_string()) return "\"" + v.get<std::string>() + "\"";
    if (v.is_object() && v.contains("type") && v.contains("value") && v.size() == 2) {
        return v["type"].get<std::string>() + ":" + (v["value"].is_string() ? v["value"].get<std::string>() : v["value"].dump());
    }
    if (v.is_object() && v.contains("name") && v.contains("kind") && v.size() == 2) {
        return v["name"].get<std::string>() + " (" + v["kind"].get<std::string>() + ")";
    }
    return v.dump();
}

bool IsScalar(const ordered_json& v) {
    if (!v.is_structured()) return true;
    if (v.is_object() && v.size() == 2 &&
        ((v.contains("type") && v.contains("value")) || (v.contains("name") && v.contains("kind")))) {
        return true;
    }
    if (v.is_array()) {
        for (const auto& x : v) {
            if (x.is_structured()) return false;
        }
        return true;
    }
    return false;
}
}  // namespace

std::string Pretty(const ordered_json& value, int indent) {
    std::ostringstream out;
    std::string pad(static_cast<std::size_t>(indent), ' ');
    if (value.is_object()) {
        for (const auto& [key, v] : value.items()) {
            if (IsScalar(v)) {
                out << pad << key << ": " << Scalar(v) << "\n";
            } else if (v.is_array() && v.empty()) {
                out << pad << key << ": (none)\n";
            } else {
                out << pad << key << ":\n" << Pretty(v, indent + 2);
            }
        }
    } else if (value.is_array()) {
        std::size_t n = 0;
        for (const auto& v : value) {
            if (IsScalar(v)) {
                out << pad << "[" << n << "] " << Scalar(v) << "\n";
            } else {
                out << pad << "[" << n << "]\n" << Pretty(v, indent + 2);
            }
            ++n;
        }
    } else {
        out << pad << Scalar(value) << "\n";
    }
    return out.str();
}

}  // namespace kvx::tool
