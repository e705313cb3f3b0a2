#include "describe.hpp"

#include <sstream>
#include <type_traits>
#include <vector>

#include "json_text.hpp"

namespace kvx::tool {

using refhost::Utf8;

namespace {

// Where a description goes: one member or element at a time, into a tree
// (TreeOut) or straight into JSON text (TextOut). The descriptions below are
// written once, for both.

// Builds an ordered_json tree.
class TreeOut {
public:
    void Key(const char* key) { key_ = key; }
    void Null() { Place(nullptr); }
    template <class V>
    void Scalar(V&& value) {
        Place(ordered_json(std::forward<V>(value)));
    }
    void BeginObject() { open_.push_back(&Place(ordered_json::object())); }
    void BeginArray() { open_.push_back(&Place(ordered_json::array())); }
    void End() { open_.pop_back(); }
    ordered_json Take() { return std::move(root_); }

private:
    ordered_json& Place(ordered_json value) {
        if (open_.empty()) return root_ = std::move(value);
        auto& container = *open_.back();
        if (container.is_object()) {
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

// Writes the text JsonText gives for the tree TreeOut would build, its first
// line at the current column and its later lines `indent` blanks in.
class TextOut {
public:
    TextOut(std::string& out, unsigned indent) : out_(out), indent_(indent) {}
    void Key(const char* key) {
        Next();
        out_ += '"';
        out_ += key;  // the descriptions' keys are plain words
        out_ += "\": ";
        keyed_ = true;
    }
    void Null() {
        Next();
        out_ += "null";
    }
    template <class V>
    void Scalar(const V& value) {
        Next();
        if constexpr (std::is_same_v<V, bool>) {
            out_ += value ? "true" : "false";
        } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
            AppendJsonString(out_, value);
        } else if constexpr (std::is_integral_v<V>) {
            out_ += std::to_string(value);
        } else {
            AppendJson(out_, ordered_json(value), Depth());
        }
    }
    void BeginObject() { Open('{'); }
    void BeginArray() { Open('['); }
    void End() {
        const auto [close, count] = open_.back();
        open_.pop_back();
        if (count > 0) {
            out_ += '\n';
            out_.append(Depth(), ' ');
        }
        out_ += close;
    }

private:
    struct Level {
        char close;
        std::size_t count;
    };
    unsigned Depth() const { return indent_ + 2 * static_cast<unsigned>(open_.size()); }
    // Before a member's key or an element: the separator and the indent.
    void Next() {
        if (keyed_) {
            keyed_ = false;
            return;
        }
        if (open_.empty()) return;
        out_ += open_.back().count++ == 0 ? "\n" : ",\n";
        out_.append(Depth(), ' ');
    }
    void Open(char open) {
        Next();
        out_ += open;
        open_.push_back({open == '{' ? '}' : ']', 0});
    }
    std::string& out_;
    unsigned indent_;
    std::vector<Level> open_;
    bool keyed_ = false;
};

template <class Out>
void Text(Out& out, const std::optional<host::Text>& text) {
    if (text) {
        out.Scalar(Utf8(*text));
    } else {
        out.Null();
    }
}

template <class Out, class T>
void Opt(Out& out, const std::optional<T>& value) {
    if (value) {
        out.Scalar(*value);
    } else {
        out.Null();
    }
}

template <class Out>
void VariantOf(Out& out, const host::Variant& v) {
    using T = host::Variant::Type;
    out.BeginObject();
    auto typed = [&](const char* type) {
        out.Key("type");
        out.Scalar(type);
        out.Key("value");
    };
    switch (v.type()) {
        case T::Empty: typed("empty"); out.Null(); break;
        case T::UI1: typed("ui1"); out.Scalar(v.asUI1()); break;
        case T::I2: typed("i2"); out.Scalar(v.asI2()); break;
        case T::I4: typed("i4"); out.Scalar(v.asI4()); break;
        case T::R8: typed("r8"); out.Scalar(v.asR8()); break;
        case T::Bool: typed("bool"); out.Scalar(v.asBool()); break;
        case T::Str: typed("str"); out.Scalar(Utf8(v.asText())); break;
        case T::Object: typed("object"); out.Scalar(refhost::FormatArg(v.asObject())); break;
        case T::I4Array:
            typed("array");
            out.BeginArray();
            for (auto n : v.asI4Array()) out.Scalar(n);
            out.End();
            break;
    }
    out.End();
}

template <class Out>
void OptVariant(Out& out, const host::Variant* v) {
    if (v) {
        VariantOf(out, *v);
    } else {
        out.Null();
    }
}

template <class Out>
void RefOf(Out& out, const Ref<refhost::RefItemRef>& ref) {
    if (!ref) return out.Null();
    out.BeginObject();
    out.Key("name");
    out.Scalar(Utf8(ref->name));
    out.Key("kind");
    out.Scalar(KindName(ref->kind));
    out.End();
}

template <class Out>
void Flags(Out& out, const refhost::FlagMap& flags) {
    out.BeginArray();
    for (const auto& [index, on] : flags) {
        if (on) out.Scalar(index);
    }
    out.End();
}

template <class Map>
const host::Variant* First(const Map& values) {
    auto it = values.find(0);
    return it == values.end() ? nullptr : &it->second;
}

// The validity a caller asked for stands where the item's own object holds
// one, or is added after its members.
template <class Out>
void Valid(Out& out, bool own, const std::optional<bool>& asked) {
    out.Key("valid");
    out.Scalar(asked.value_or(own));
}

template <class Out>
void Write(Out& out, const refhost::RefVariable& v, const std::optional<bool>& valid) {
    out.BeginObject();
    out.Key("item");
    RefOf(out, v.itemRef);
    out.Key("label");
    Text(out, v.label);
    out.Key("help");
    Text(out, v.help);
    out.Key("classFlags");
    Flags(out, v.classFlags->flags);
    out.Key("handling");
    out.BeginArray();
    if (v.handlingRead) out.Scalar("READ");
    if (v.handlingWrite) out.Scalar("WRITE");
    out.End();
    const auto& t = *v.varType;
    out.Key("type");
    out.BeginObject();
    out.Key("code");
    Opt(out, t.typeCode);
    out.Key("size");
    Opt(out, t.size);
    out.End();
    out.Key("scalingFactor");
    OptVariant(out, t.scalingFactor ? &*t.scalingFactor : nullptr);
    out.Key("displayFormat");
    Text(out, t.displayFormat);
    out.Key("editFormat");
    Text(out, t.editFormat);
    out.Key("rangeUpperIndex");
    Opt(out, t.rangeUpperIndex);
    out.Key("min");
    OptVariant(out, First(t.minValues));
    out.Key("max");
    OptVariant(out, First(t.maxValues));
    out.Key("enumUpperValue");
    Opt(out, t.enumUpperValue);
    out.Key("entries");
    if (t.enumValues.empty() && !t.enumUpperValue) {
        out.Null();
    } else {
        out.BeginArray();
        for (const auto& [value, e] : t.enumValues) {
            out.BeginObject();
            out.Key("value");
            out.Scalar(value);
            out.Key("description");
            out.Scalar(Utf8(e->description));
            out.Key("help");
            Text(out, e->help);
            out.End();
        }
        out.End();
    }
    out.Key("bitEnumUpperValue");
    Opt(out, t.bitEnumUpperValue);
    out.Key("bitEntries");
    if (!t.bitEnumValues.empty() || t.bitEnumUpperValue) {
        out.BeginArray();
        for (const auto& [bit, e] : t.bitEnumValues) {
            out.BeginObject();
            out.Key("bit");
            out.Scalar(bit);
            out.Key("description");
            out.Scalar(Utf8(e->description));
            out.Key("help");
            Text(out, e->help);
            out.Key("statusClass");
            if (e->statusClass) {
                out.BeginObject();
                out.Key("flags");
                Flags(out, e->statusClass->flags);
                out.Key("outputClasses");
                if (e->statusClass->outputClasses) {
                    out.BeginArray();
                    for (const auto& o : e->statusClass->outputClasses->items) {
                        out.BeginObject();
                        out.Key("kind");
                        Opt(out, o->kind);
                        out.Key("manual");
                        if (o->flags.count(0)) {
                            out.Scalar(o->flags.at(0));
                        } else {
                            out.Null();
                        }
                        out.Key("bad");
                        if (o->flags.count(1)) {
                            out.Scalar(o->flags.at(1));
                        } else {
                            out.Null();
                        }
                        out.End();
                    }
                    out.End();
                } else {
                    out.Null();
                }
                out.End();
            } else {
                out.Null();
            }
            out.End();
        }
        out.End();
    } else {
        out.Null();
    }
    out.Key("indexedArray");
    if (t.indexedArray) {
        RefOf(out, t.indexedArray->itemRef);
    } else {
        out.Null();
    }
    out.Key("indexValues");
    if (t.indexValues) {
        out.BeginArray();
        for (const auto& value : t.indexValues->values) VariantOf(out, value);
        out.End();
    } else {
        out.Null();
    }
    out.Key("unit");
    Text(out, v.constantUnit);
    out.Key("actions");
    if (v.actions) {
        out.BeginObject();
        out.Key("methods");
        out.BeginArray();
        for (const auto& r : v.actions->refs) RefOf(out, r);
        out.End();
        out.Key("kind");
        out.Scalar(v.actionKind);
        out.Key("second");
        out.Scalar(v.actionSecond);
        out.End();
    } else {
        out.Null();
    }
    Valid(out, v.valid, valid);
    out.Key("value");
    VariantOf(out, v.value);
    out.End();
}

template <class Out>
void DataItems(Out& out, const Ref<refhost::RefDataItemList>& list) {
    if (!list) return out.Null();
    out.BeginArray();
    for (const auto& d : list->items) {
        out.BeginObject();
        out.Key("kind");
        Opt(out, d->kind);
        out.Key("reference");
        if (d->referenceSet) {
            RefOf(out, d->reference);
        } else {
            out.Null();
        }
        out.Key("constant");
        OptVariant(out, d->constant ? &*d->constant : nullptr);
        out.Key("mask");
        Opt(out, d->mask);
        out.Key("info");
        Opt(out, d->infoFlag);
        out.Key("index");
        Opt(out, d->indexFlag);
        out.End();
    }
    out.End();
}

template <class Out>
void Write(Out& out, const refhost::RefCommand& c, const std::optional<bool>& valid) {
    out.BeginObject();
    out.Key("item");
    RefOf(out, c.itemRef);
    out.Key("number");
    Opt(out, c.number);
    out.Key("operation");
    Opt(out, c.operation);
    out.Key("transactions");
    out.BeginArray();
    for (const auto& t : c.transactions->items) {
        out.BeginObject();
        out.Key("number");
        Opt(out, t->number);
        out.Key("request");
        DataItems(out, t->request);
        out.Key("reply");
        DataItems(out, t->reply);
        out.End();
    }
    out.End();
    out.Key("responseCodes");
    if (c.responseCodes) {
        out.BeginArray();
        for (const auto& r : c.responseCodes->items) {
            out.BeginObject();
            out.Key("code");
            Opt(out, r->code);
            out.Key("type");
            Opt(out, r->type);
            out.Key("description");
            Text(out, r->description);
            out.Key("help");
            Text(out, r->help);
            out.End();
        }
        out.End();
    } else {
        out.Null();
    }
    if (valid) Valid(out, true, valid);
    out.End();
}

template <class Out>
void Write(Out& out, const refhost::RefMenu& m, const std::optional<bool>& valid) {
    out.BeginObject();
    out.Key("item");
    RefOf(out, m.itemRef);
    out.Key("label");
    Text(out, m.label);
    out.Key("items");
    out.BeginArray();
    if (m.items) {
        for (const auto& i : m.items->items) {
            out.BeginObject();
            out.Key("item");
            if (i->itemRefSet) {
                RefOf(out, i->itemRef);
            } else {
                out.Null();
            }
            out.Key("qualifiers");
            Flags(out, i->qualifiers);
            out.End();
        }
    }
    out.End();
    if (valid) Valid(out, true, valid);
    out.End();
}

template <class Out>
void Write(Out& out, const refhost::RefArray& a, const std::optional<bool>& valid) {
    out.BeginObject();
    out.Key("item");
    RefOf(out, a.itemRef);
    out.Key("elements");
    out.BeginArray();
    if (a.elements) {
        for (const auto& e : a.elements->items) {
            out.BeginObject();
            out.Key("index");
            out.Scalar(e->index);
            out.Key("description");
            Text(out, e->description);
            out.Key("help");
            Text(out, e->help);
            out.Key("item");
            RefOf(out, e->itemRef);
            out.End();
        }
    }
    out.End();
    if (valid) Valid(out, true, valid);
    out.End();
}

template <class Out>
void Write(Out& out, const refhost::RefCollection& c, const std::optional<bool>& valid) {
    out.BeginObject();
    out.Key("item");
    RefOf(out, c.itemRef);
    out.Key("label");
    Text(out, c.label);
    out.Key("members");
    out.BeginArray();
    if (c.members) {
        for (const auto& m : c.members->items) {
            out.BeginObject();
            out.Key("name");
            Text(out, m->name);
            out.Key("description");
            Text(out, m->description);
            out.Key("help");
            Text(out, m->help);
            out.Key("item");
            RefOf(out, m->itemRef);
            out.End();
        }
    }
    out.End();
    if (valid) Valid(out, true, valid);
    out.End();
}

template <class Out>
void RefList(Out& out, const Ref<refhost::RefRefList>& list) {
    if (!list) return out.Null();
    out.BeginArray();
    for (const auto& r : list->refs) RefOf(out, r);
    out.End();
}

template <class Out>
void Write(Out& out, const refhost::RefRefreshRelation& r, const std::optional<bool>& valid) {
    out.BeginObject();
    out.Key("item");
    RefOf(out, r.itemRef);
    out.Key("dependents");
    RefList(out, r.dependents);
    out.Key("triggers");
    RefList(out, r.triggers);
    if (valid) Valid(out, true, valid);
    out.End();
}

template <class Out>
void Write(Out& out, const refhost::RefUnitRelation& r, const std::optional<bool>& valid) {
    out.BeginObject();
    out.Key("item");
    RefOf(out, r.itemRef);
    out.Key("unit");
    RefOf(out, r.unit);
    out.Key("dependents");
    RefList(out, r.dependents);
    if (valid) Valid(out, true, valid);
    out.End();
}

template <class Out>
void Write(Out& out, const refhost::RefMethod& m, const std::optional<bool>& valid) {
    out.BeginObject();
    out.Key("item");
    RefOf(out, m.itemRef);
    out.Key("label");
    Text(out, m.label);
    out.Key("help");
    Text(out, m.help);
    out.Key("classFlags");
    Flags(out, m.classFlags->flags);
    Valid(out, m.valid, valid);
    out.End();
}

template <class Item>
ordered_json Tree(const Item& item) {
    TreeOut out;
    Write(out, item, std::nullopt);
    return out.Take();
}

}  // namespace

ordered_json VariantJson(const host::Variant& v) {
    TreeOut out;
    VariantOf(out, v);
    return out.Take();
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

ordered_json Describe(const refhost::RefVariable& v) { return Tree(v); }
ordered_json Describe(const refhost::RefCommand& c) { return Tree(c); }
ordered_json Describe(const refhost::RefMenu& m) { return Tree(m); }
ordered_json Describe(const refhost::RefArray& a) { return Tree(a); }
ordered_json Describe(const refhost::RefCollection& c) { return Tree(c); }
ordered_json Describe(const refhost::RefRefreshRelation& r) { return Tree(r); }
ordered_json Describe(const refhost::RefUnitRelation& r) { return Tree(r); }
ordered_json Describe(const refhost::RefMethod& m) { return Tree(m); }

ordered_json DescribeItem(const session::ComputedItem& item, const std::optional<bool>& valid) {
    return std::visit(
        [&](const auto& object) {
            TreeOut out;
            Write(out, *object, valid);
            return out.Take();
        },
        item);
}

void AppendDescription(std::string& text, const session::ComputedItem& item, const std::optional<bool>& valid, unsigned indent) {
    std::visit(
        [&](const auto& object) {
            TextOut out(text, indent);
            Write(out, *object, valid);
        },
        item);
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
