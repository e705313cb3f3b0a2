/*
 * Turns a computed item into a description: an object of named members, built as an ordered_json
 * tree or written straight through a JsonWriter. DescribeItem and WriteDescription pick the Write
 * overload for the item held; Write sends keys and values to its Out through Put, ObjectOf,
 * ArrayOf and the Value overloads, so both outputs share one member order. An Out keeps its place
 * between calls: a member needs Key and then exactly one value, and each Begin needs its End.
 * Pretty works apart from this, on a finished JSON value.
 */
#include "describe.hpp"

#include <sstream>
#include <vector>

#include "json_text.hpp"

namespace kvx::tool {

using refhost::Utf8;

namespace {

// Where a description goes: one member or element at a time, into a tree
// (TreeOut) or straight into JSON text (JsonWriter). The descriptions below
// are written once, for both.

// Builds an ordered_json tree.
class TreeOut {
public:
    // Only the pointer is kept, so the text has to live until the value is placed; the
    // descriptions pass literals.
    void Key(const char* key) { key_ = key; }
    void Null() { Place(nullptr); }
    template <class V>
    void Scalar(V&& value) {
        Place(ordered_json(std::forward<V>(value)));
    }
    // Place returns the container where it now sits in the tree. Its address goes on the stack,
    // and later values land inside it until End.
    void BeginObject() { open_.push_back(&Place(ordered_json::object())); }
    void BeginArray() { open_.push_back(&Place(ordered_json::array())); }
    void End() { open_.pop_back(); }
    ordered_json Take() { return std::move(root_); }

private:
    // Returns a reference to the value in its final place. With nothing open the value becomes the
    // root; in an open object it takes the last key given; in an open array it goes at the end.
    ordered_json& Place(ordered_json value) {
        if (open_.empty()) return root_ = std::move(value);
        auto& container = *open_.back();
        if (container.is_object()) {
            // Appending to the vector underneath skips the search for an equal key. Nothing here
            // catches a duplicate, so a description must give each key once.
            auto& members = container.get_ref<ordered_json::object_t&>();
            members.emplace_back(key_, std::move(value));
            return members.back().second;
        }
        auto& elements = container.get_ref<ordered_json::array_t&>();
        elements.push_back(std::move(value));
        return elements.back();
    }
    ordered_json root_;
    std::vector<ordered_json*> open_;  // each points into its parent, which does not grow while it is open
    const char* key_ = "";
};

// Each kind of value the host's objects hold, written where it goes. A value
// with no kind of its own here is a scalar.
template <class Out>
void Value(Out& out, const std::optional<host::Text>& text);
template <class Out>
void Value(Out& out, const host::Variant& v);
template <class Out>
void Value(Out& out, const std::optional<host::Variant>& v);
template <class Out>
void Value(Out& out, const Ref<refhost::RefItemRef>& ref);
template <class Out>
void Value(Out& out, const refhost::FlagMap& flags);
template <class Out>
void Value(Out& out, const Ref<refhost::RefRefList>& list);
template <class Out>
void Value(Out& out, const Ref<refhost::RefDataItemList>& list);
template <class Out, class T>
void Value(Out& out, const std::optional<T>& value);
// Takes the types that no overload above fits. They are all declared before the first template
// that calls Value, because such a call could otherwise miss one defined further down and end up
// here.
template <class Out, class T>
void Value(Out& out, const T& scalar);

// One member: its key and its value.
template <class Out, class V>
void Put(Out& out, const char* key, const V& value) {
    out.Key(key);
    Value(out, value);
}

// An object of the members `members` writes, or null where there is none.
template <class Out, class F>
void ObjectOf(Out& out, bool present, const F& members) {
    // `members` runs only where the object is present, so its lambda may dereference the pointer
    // that `present` tests.
    if (!present) return out.Null();
    out.BeginObject();
    members();
    out.End();
}

// An array of what `element` writes for each entry of `list` (none where
// there is no list), or null where the array is not present.
template <class Out, class List, class F>
void ArrayOf(Out& out, bool present, const List* list, const F& element) {
    // `list` is worked out before this call, whatever `present` says, so callers whose pointer may
    // be null guard it with a conditional. Not present gives null; present with no list, or an
    // empty one, gives [].
    if (!present) return out.Null();
    out.BeginArray();
    if (list) {
        for (const auto& e : *list) element(e);
    }
    out.End();
}

template <class Out>
void Value(Out& out, const std::optional<host::Text>& text) {
    if (!text) return out.Null();
    out.Scalar(Utf8(*text));
}

template <class Out>
void Value(Out& out, const host::Variant& v) {
    using T = host::Variant::Type;
    // Indexed by the type's numeric value, so the order must follow host::Variant::Type. A type
    // added there needs a name here and a case in the switch below.
    static constexpr const char* kTypes[] = {"empty", "ui1", "i2", "i4", "r8", "bool", "str", "object", "array"};
    out.BeginObject();
    Put(out, "type", kTypes[static_cast<std::size_t>(v.type())]);
    out.Key("value");
    switch (v.type()) {
        case T::Empty: out.Null(); break;
        case T::UI1: out.Scalar(v.asUI1()); break;
        case T::I2: out.Scalar(v.asI2()); break;
        case T::I4: out.Scalar(v.asI4()); break;
        case T::R8: out.Scalar(v.asR8()); break;
        case T::Bool: out.Scalar(v.asBool()); break;
        case T::Str: out.Scalar(Utf8(v.asText())); break;
        case T::Object: out.Scalar(refhost::FormatArg(v.asObject())); break;
        case T::I4Array: ArrayOf(out, true, &v.asI4Array(), [&](std::int32_t n) { out.Scalar(n); }); break;
    }
    out.End();
}

template <class Out>
void Value(Out& out, const std::optional<host::Variant>& v) {
    if (!v) return out.Null();
    Value(out, *v);
}

template <class Out>
void Value(Out& out, const Ref<refhost::RefItemRef>& ref) {
    ObjectOf(out, ref != nullptr, [&] {
        Put(out, "name", Utf8(ref->name));
        Put(out, "kind", KindName(ref->kind));
    });
}

template <class Out>
void Value(Out& out, const refhost::FlagMap& flags) {
    // A flag held as false is left out just like one not held: with 0 on, 1 off and 3 on, the
    // output has 0 and 3.
    out.BeginArray();
    for (const auto& [index, on] : flags) {
        if (on) out.Scalar(index);
    }
    out.End();
}

template <class Out>
void Value(Out& out, const Ref<refhost::RefRefList>& list) {
    ArrayOf(out, list != nullptr, list ? &list->refs : nullptr, [&](const auto& r) { Value(out, r); });
}

template <class Out>
void Value(Out& out, const Ref<refhost::RefDataItemList>& list) {
    ArrayOf(out, list != nullptr, list ? &list->items : nullptr, [&](const auto& d) {
        ObjectOf(out, true, [&] {
            Put(out, "kind", d->kind);
            out.Key("reference");
            d->referenceSet ? Value(out, d->reference) : out.Null();
            Put(out, "constant", d->constant);
            Put(out, "mask", d->mask);
            Put(out, "info", d->infoFlag);
            Put(out, "index", d->indexFlag);
        });
    });
}

template <class Out, class T>
void Value(Out& out, const std::optional<T>& value) {
    if (!value) return out.Null();
    out.Scalar(*value);
}

template <class Out, class T>
void Value(Out& out, const T& scalar) {
    out.Scalar(scalar);
}

// The value a flag holds, where it is set.
std::optional<bool> Flag(const refhost::FlagMap& flags, std::int32_t index) {
    // Keeps three states apart, unlike the Value overload for a FlagMap: true, false, and not
    // held, which is written as null.
    return flags.count(index) ? std::optional<bool>(flags.at(index)) : std::nullopt;
}

template <class Map>
std::optional<host::Variant> First(const Map& values) {
    // Looks up key 0 and no other: a map holding only key 1 gives nothing, which Put writes as
    // null.
    auto it = values.find(0);
    return it == values.end() ? std::nullopt : std::optional<host::Variant>(it->second);
}

// The validity a caller asked for stands where the item's own object holds
// one, or is added after its members.
template <class Out>
void Valid(Out& out, bool own, const std::optional<bool>& asked) {
    Put(out, "valid", asked.value_or(own));
}

// An item's object: its reference first, then what `members` writes, then
// the validity asked for where the object holds none of its own.
template <class Out, class F>
void ItemObject(Out& out, const refhost::RefItem& item, const std::optional<bool>& valid, const F& members) {
    out.BeginObject();
    Put(out, "item", item.itemRef);
    members();
    // The `true` never shows, because `valid` holds a value whenever this line runs. With nothing
    // asked for, the object has no "valid" member.
    if (valid) Valid(out, true, valid);
    out.End();
}

// Does without ItemObject, because a variable holds its own validity and it is written before
// "value", not at the end. `varType` and `classFlags` are dereferenced without a test and have to
// be set; `actions`, `indexedArray` and `indexValues` may be null.
template <class Out>
void Write(Out& out, const refhost::RefVariable& v, const std::optional<bool>& valid) {
    const auto& t = *v.varType;
    out.BeginObject();
    Put(out, "item", v.itemRef);
    Put(out, "label", v.label);
    Put(out, "help", v.help);
    Put(out, "classFlags", v.classFlags->flags);
    out.Key("handling");
    out.BeginArray();
    if (v.handlingRead) out.Scalar("READ");
    if (v.handlingWrite) out.Scalar("WRITE");
    out.End();
    out.Key("type");
    ObjectOf(out, true, [&] {
        Put(out, "code", t.typeCode);
        Put(out, "size", t.size);
    });
    Put(out, "scalingFactor", t.scalingFactor);
    Put(out, "displayFormat", t.displayFormat);
    Put(out, "editFormat", t.editFormat);
    Put(out, "rangeUpperIndex", t.rangeUpperIndex);
    Put(out, "min", First(t.minValues));
    Put(out, "max", First(t.maxValues));
    Put(out, "enumUpperValue", t.enumUpperValue);
    out.Key("entries");
    // Null means that there are neither entries nor an enumUpperValue. With an enumUpperValue
    // alone the array is there and empty. The bit entries below follow the same rule.
    ArrayOf(out, !t.enumValues.empty() || t.enumUpperValue, &t.enumValues, [&](const auto& entry) {
        ObjectOf(out, true, [&] {
            Put(out, "value", entry.first);
            Put(out, "description", Utf8(entry.second->description));
            Put(out, "help", entry.second->help);
        });
    });
    Put(out, "bitEnumUpperValue", t.bitEnumUpperValue);
    out.Key("bitEntries");
    ArrayOf(out, !t.bitEnumValues.empty() || t.bitEnumUpperValue, &t.bitEnumValues, [&](const auto& entry) {
        const auto& e = entry.second;
        ObjectOf(out, true, [&] {
            Put(out, "bit", entry.first);
            Put(out, "description", Utf8(e->description));
            Put(out, "help", e->help);
            out.Key("statusClass");
            // A status class may be there without output classes; "outputClasses" is then null
            // inside an object that is present.
            ObjectOf(out, e->statusClass != nullptr, [&] {
                Put(out, "flags", e->statusClass->flags);
                const auto& outputs = e->statusClass->outputClasses;
                out.Key("outputClasses");
                ArrayOf(out, outputs != nullptr, outputs ? &outputs->items : nullptr, [&](const auto& o) {
                    ObjectOf(out, true, [&] {
                        Put(out, "kind", o->kind);
                        // With flag 0 held as false and flag 1 not held, "manual" is false and
                        // "bad" is null.
                        Put(out, "manual", Flag(o->flags, 0));
                        Put(out, "bad", Flag(o->flags, 1));
                    });
                });
            });
        });
    });
    out.Key("indexedArray");
    t.indexedArray ? Value(out, t.indexedArray->itemRef) : out.Null();
    out.Key("indexValues");
    ArrayOf(out, t.indexValues != nullptr, t.indexValues ? &t.indexValues->values : nullptr,
            [&](const host::Variant& value) { Value(out, value); });
    Put(out, "unit", v.constantUnit);
    out.Key("actions");
    // No `actions` gives null for the whole member; `actions` without refs gives an object whose
    // "methods" is [].
    ObjectOf(out, v.actions != nullptr, [&] {
        out.Key("methods");
        ArrayOf(out, true, &v.actions->refs, [&](const auto& r) { Value(out, r); });
        Put(out, "kind", v.actionKind);
        Put(out, "second", v.actionSecond);
    });
    Valid(out, v.valid, valid);
    Put(out, "value", v.value);
    out.End();
}

template <class Out>
void Write(Out& out, const refhost::RefCommand& c, const std::optional<bool>& valid) {
    ItemObject(out, c, valid, [&] {
        Put(out, "number", c.number);
        Put(out, "operation", c.operation);
        out.Key("transactions");
        // `transactions` is dereferenced without a test and must be set. `responseCodes` may be
        // null and is then written as null, not as [].
        ArrayOf(out, true, &c.transactions->items, [&](const auto& t) {
            ObjectOf(out, true, [&] {
                Put(out, "number", t->number);
                Put(out, "request", t->request);
                Put(out, "reply", t->reply);
            });
        });
        out.Key("responseCodes");
        ArrayOf(out, c.responseCodes != nullptr, c.responseCodes ? &c.responseCodes->items : nullptr,
                [&](const auto& r) {
                    ObjectOf(out, true, [&] {
                        Put(out, "code", r->code);
                        Put(out, "type", r->type);
                        Put(out, "description", r->description);
                        Put(out, "help", r->help);
                    });
                });
    });
}

template <class Out>
void Write(Out& out, const refhost::RefMenu& m, const std::optional<bool>& valid) {
    ItemObject(out, m, valid, [&] {
        Put(out, "label", m.label);
        out.Key("items");
        // Passing true makes the array present in every case, so a menu without an item list gives
        // [] and not null. Arrays and collections below do the same.
        ArrayOf(out, true, m.items ? &m.items->items : nullptr, [&](const auto& i) {
            ObjectOf(out, true, [&] {
                out.Key("item");
                // An entry whose reference was not set still appears, with a null item beside its
                // qualifiers.
                i->itemRefSet ? Value(out, i->itemRef) : out.Null();
                Put(out, "qualifiers", i->qualifiers);
            });
        });
    });
}

template <class Out>
void Write(Out& out, const refhost::RefArray& a, const std::optional<bool>& valid) {
    ItemObject(out, a, valid, [&] {
        out.Key("elements");
        ArrayOf(out, true, a.elements ? &a.elements->items : nullptr, [&](const auto& e) {
            ObjectOf(out, true, [&] {
                Put(out, "index", e->index);
                Put(out, "description", e->description);
                Put(out, "help", e->help);
                Put(out, "item", e->itemRef);
            });
        });
    });
}

template <class Out>
void Write(Out& out, const refhost::RefCollection& c, const std::optional<bool>& valid) {
    ItemObject(out, c, valid, [&] {
        Put(out, "label", c.label);
        out.Key("members");
        ArrayOf(out, true, c.members ? &c.members->items : nullptr, [&](const auto& m) {
            ObjectOf(out, true, [&] {
                Put(out, "name", m->name);
                Put(out, "description", m->description);
                Put(out, "help", m->help);
                Put(out, "item", m->itemRef);
            });
        });
    });
}

template <class Out>
void Write(Out& out, const refhost::RefRefreshRelation& r, const std::optional<bool>& valid) {
    ItemObject(out, r, valid, [&] {
        Put(out, "dependents", r.dependents);
        Put(out, "triggers", r.triggers);
    });
}

template <class Out>
void Write(Out& out, const refhost::RefUnitRelation& r, const std::optional<bool>& valid) {
    ItemObject(out, r, valid, [&] {
        Put(out, "unit", r.unit);
        Put(out, "dependents", r.dependents);
    });
}

template <class Out>
void Write(Out& out, const refhost::RefMethod& m, const std::optional<bool>& valid) {
    // A method holds its own validity, so "valid" is written even when none was asked for.
    // `classFlags` has to be set.
    out.BeginObject();
    Put(out, "item", m.itemRef);
    Put(out, "label", m.label);
    Put(out, "help", m.help);
    Put(out, "classFlags", m.classFlags->flags);
    Valid(out, m.valid, valid);
    out.End();
}

}  // namespace

ordered_json Object(std::size_t keys) {
    ordered_json j = ordered_json::object();
    j.get_ref<ordered_json::object_t&>().reserve(keys);
    return j;
}


ordered_json DescribeItem(const session::ComputedItem& item, const std::optional<bool>& valid) {
    // The alternative held decides which Write overload runs, so a kind of item without one does
    // not compile. What it holds is dereferenced and must not be null.
    return std::visit(
        [&](const auto& object) {
            TreeOut out;
            Write(out, *object, valid);
            return out.Take();
        },
        item);
}

void WriteDescription(JsonWriter& out, const session::ComputedItem& item, const std::optional<bool>& valid) {
    // Adds one object to `out`. Where the caller has an object open, it has to write the key
    // before this call.
    std::visit([&](const auto& object) { Write(out, *object, valid); }, item);
}

namespace {
std::string Scalar(const ordered_json& v) {
    if (v.is_null()) return "(not set)";
    if (v.is_string()) return "\"" + v.get<std::string>() + "\"";
    // Shortens a variant to type:value, such as r8:1.5 or str:ft. The size test keeps out objects
    // with further members, which the short form would lose.
    if (v.is_object() && v.contains("type") && v.contains("value") && v.size() == 2) {
        return v["type"].get<std::string>() + ":" + (v["value"].is_string() ? v["value"].get<std::string>() : v["value"].dump());
    }
    if (v.is_object() && v.contains("name") && v.contains("kind") && v.size() == 2) {
        return v["name"].get<std::string>() + " (" + v["kind"].get<std::string>() + ")";
    }
    return v.dump();
}

// Decides whether Pretty keeps a value on one line. The two object shapes have to match those
// Scalar shortens. An array counts only if no element is an object or array, so [0,3] stays on the
// line and a list of references does not.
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

// Each level calls itself with two more spaces, so nested text comes back already padded. `indent`
// must not be negative, since it becomes an unsigned length. IsScalar is asked about children
// only, so a {type, value} object passed in directly is written as two lines.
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
