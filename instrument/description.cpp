#include "instrument/description.hpp"

#include <algorithm>
#include <iterator>

#include "instrument/started_host.hpp"
#include "instrument/wire_values.hpp"

namespace kvx::instrument {

using namespace type_code;
using namespace wire;

// The variables whose values the component reads while a layout is being
// computed (the private host answers from its own values; nothing is read
// from an instrument).
class Description::Reads : public ValueSource {
public:
    std::vector<Text>* into = nullptr;
    void Asked(const Text& variable) override {
        if (into && std::find(into->begin(), into->end(), variable) == into->end()) into->push_back(variable);
    }
    void Exchanged(const Exchange&) override {}
};

namespace {
// One value in the text that finds a layout by the values it was computed
// under: its length first, so that no two lists of values give one text.
void AppendValue(std::string& out, const std::string& value) {
    out += std::to_string(value.size());
    out += ':';
    out += value;
}
}  // namespace

Description::Description(Ref<host::IDDDataModel> dataModel)
    : dataModel_(std::move(dataModel)), reads_(std::make_shared<Reads>()) {}
Description::~Description() = default;

void Description::Start() {
    if (started_) return;
    CurrentFactoryGuard guard;
    // The Init operations, then the arrays and collections, as a host starts;
    // the variables are computed only when asked about (Variable): the
    // component computes a command from its own declarations, the arrays and
    // collections the host holds and the values of the variables it reads.
    auto started = std::make_unique<StartedHost>(dataModel_);
    started->InitAll();
    for (const auto& name : started->Names(host::kKindArray)) started->ComputeArray(name);
    for (const auto& name : started->Names(host::kKindCollection)) started->ComputeCollection(name);
    started->Host().SetValueSource(reads_);
    started_ = std::move(started);
    // Each command computed once with no variable holding a value; what the
    // component read for it is kept beside the layout, so a command that
    // reads no index variable is not computed again.
    std::vector<std::pair<std::int32_t, std::vector<Text>>> readAtStart;
    for (const auto& ref : started_->Host().commandList()->refs) {
        std::vector<Text> read;
        reads_->into = &read;
        CommandLayout layout;
        try {
            layout = Compute(ref->name);
        } catch (...) {
            reads_->into = nullptr;
            throw;
        }
        reads_->into = nullptr;
        readAtStart.emplace_back(layout.number, std::move(read));
        commandAt_.try_emplace(layout.number, commands_.size());
        commands_.push_back({.name = layout.name, .number = layout.number, .operation = layout.operation});
        layouts_[layout.number].computed.push_back({.read = {}, .layout = layout});
        for (const auto* list : {&layout.request, &layout.reply}) {
            for (const auto& item : *list) {
                if (item.index && std::find(indexVariables_.begin(), indexVariables_.end(), item.variable) ==
                                      indexVariables_.end()) {
                    indexVariables_.push_back(item.variable);
                }
            }
        }
        if (layout.operation != kOperationRead) continue;
        for (const auto& item : layout.request) {
            if (item.kind == FieldItem::Kind::Variable && !item.index) lineSelectors_.push_back(item.variable);
        }
    }
    for (const auto& name : indexVariables_) indexObjects_.push_back(started_->Host().Var(name));
    // The values the start's layouts were computed under: none, for each
    // index variable the component read.
    const std::string none = FormatVariant(Variant());
    for (const auto& [number, read] : readAtStart) {
        auto& kept = layouts_[number];
        Computed c = std::move(kept.computed.back());
        kept.computed.pop_back();
        std::string values;
        for (std::size_t i = 0; i < indexVariables_.size(); ++i) {
            if (std::find(read.begin(), read.end(), indexVariables_[i]) == read.end()) continue;
            c.read.push_back(i);
            AppendValue(values, none);
        }
        kept.Keep(std::move(c), std::move(values));
    }
}

void Description::Kept::Keep(Computed c, std::string values) {
    auto group = std::find_if(reads.begin(), reads.end(), [&](const ByValues& r) { return r.positions == c.read; });
    if (group == reads.end()) group = reads.insert(reads.end(), ByValues{.positions = c.read, .byValues = {}});
    group->byValues.try_emplace(std::move(values), computed.size());
    computed.push_back(std::move(c));
}

CommandLayout Description::Compute(const Text& name) {
    auto& host = started_->Host();
    host.MakeCurrent();
    auto object = host.Make<RefCommand>();
    Ref<host::DDLCommand> io = object;
    auto answer = dataModel_->ComputeCmdAttrs(host.kernel(), host.model(), name, io);
    // The reference host's command classes are final: the exact type decides.
    auto command = answer && typeid(*answer.get()) == typeid(RefCommand) ? std::static_pointer_cast<RefCommand>(answer) : object;
    // An element the current index selects may be missing; the private host
    // keeps no diagnostics.
    host.model()->messages->messages.clear();
    CommandLayout layout;
    layout.name = name;
    layout.number = command->number.value_or(-1);
    layout.operation = command->operation.value_or(kOperationRead);
    if (command->transactions && !command->transactions->items.empty()) {
        const auto& transaction = command->transactions->items.back();
        layout.request = LayoutOf(transaction->request);
        layout.reply = LayoutOf(transaction->reply);
    }
    return layout;
}

const std::vector<Description::Command>& Description::Commands() {
    Start();
    return commands_;
}

const Description::Command* Description::Find(std::int32_t number) {
    Start();
    auto it = commandAt_.find(number);
    return it == commandAt_.end() ? nullptr : &commands_[it->second];
}

const std::vector<Text>& Description::IndexVariables() {
    Start();
    return indexVariables_;
}

const std::vector<Description::ArrayReach>& Description::ElementVariables() {
    Start();
    if (elementVariables_) return *elementVariables_;
    CurrentFactoryGuard guard;
    auto& host = started_->Host();
    // The variables an item reaches, arrays and collections followed.
    std::function<void(const Ref<RefItemRef>&, std::vector<Text>&, std::vector<Text>&)> reach =
        [&](const Ref<RefItemRef>& ref, std::vector<Text>& out, std::vector<Text>& path) {
            if (!ref) return;
            if (ref->kind == host::kKindVariable) {
                out.push_back(ref->name);
                return;
            }
            if (ref->kind != host::kKindArray && ref->kind != host::kKindCollection) return;
            if (std::find(path.begin(), path.end(), ref->name) != path.end()) return;  // a loop
            path.push_back(ref->name);
            if (ref->kind == host::kKindArray) {
                auto array = host.Find<RefArray>(ref->name, ref->kind);
                if (!array || !array->elements) array = started_->ComputeArray(ref->name);
                if (array && array->elements) {
                    for (const auto& element : array->elements->items) reach(element->itemRef, out, path);
                }
            } else {
                auto collection = host.Find<RefCollection>(ref->name, ref->kind);
                if (!collection || !collection->members) collection = started_->ComputeCollection(ref->name);
                if (collection && collection->members) {
                    for (const auto& member : collection->members->items) reach(member->itemRef, out, path);
                }
            }
            path.pop_back();
        };
    auto sorted = [](std::vector<Text>& list) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    };
    std::vector<ArrayReach> out;
    for (const auto& name : started_->Names(host::kKindArray)) {
        ArrayReach r;
        r.array = name;
        auto array = host.Find<RefArray>(name, host::kKindArray);
        if (!array || !array->elements) array = started_->ComputeArray(name);
        if (array && array->elements) {
            for (const auto& element : array->elements->items) {
                std::vector<Text> path{name};
                auto& list = r.elements[element->index];
                reach(element->itemRef, list, path);
                sorted(list);
                r.all.insert(r.all.end(), list.begin(), list.end());
            }
        }
        sorted(r.all);
        out.push_back(std::move(r));
    }
    host.model()->messages->messages.clear();
    elementVariables_ = std::move(out);
    return *elementVariables_;
}

bool Description::IsLineSelector(const Text& variable) {
    Start();
    return std::find(lineSelectors_.begin(), lineSelectors_.end(), variable) != lineSelectors_.end();
}

const CommandLayout* Description::Layout(std::int32_t number,
                                            const std::function<Variant(const Text&)>& valueOf) {
    const Command* command = Find(number);
    if (!command) return nullptr;
    // Each index variable's value asked once per call, and only where needed.
    std::vector<std::optional<std::string>> asked(indexVariables_.size());
    auto formatted = [&](std::size_t i) -> const std::string& {
        if (!asked[i]) asked[i] = FormatVariant(valueOf(indexVariables_[i]));
        return *asked[i];
    };
    auto& kept = layouts_[number];
    // The first layout computed under the values given now of the index
    // variables it read: at most one per set of variables read.
    std::optional<std::size_t> found;
    std::string values;
    for (const auto& group : kept.reads) {
        values.clear();
        for (std::size_t i : group.positions) AppendValue(values, formatted(i));
        if (auto it = group.byValues.find(values); it != group.byValues.end() && (!found || it->second < *found)) found = it->second;
    }
    if (found) return &kept.computed[*found].layout;
    CurrentFactoryGuard guard;
    std::vector<Variant> given;
    given.reserve(indexVariables_.size());
    for (const auto& name : indexVariables_) given.push_back(valueOf(name));
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (indexObjects_[i]) indexObjects_[i]->value = given[i];
    }
    std::vector<Text> read;
    reads_->into = &read;
    struct Stop {
        Reads& reads;
        ~Stop() { reads.into = nullptr; }
    } stop{*reads_};
    Computed c;
    c.layout = Compute(command->name);
    values.clear();
    for (std::size_t i = 0; i < indexVariables_.size(); ++i) {
        if (std::find(read.begin(), read.end(), indexVariables_[i]) == read.end()) continue;
        c.read.push_back(i);
        AppendValue(values, FormatVariant(given[i]));
    }
    kept.Keep(std::move(c), std::move(values));
    return &kept.computed.back().layout;
}

const VarInfo* Description::Variable(const Text& name) {
    Start();
    if (auto it = variables_.find(name); it != variables_.end()) return &it->second;
    auto variable = started_->Host().Var(name);
    if (!variable) return nullptr;
    {
        CurrentFactoryGuard guard;
        // With no variable holding a value, as at the start: only the
        // layouts set the index variables, and each sets them all again.
        for (const auto& index : indexObjects_) {
            if (index) index->value = Variant();
        }
        if (variableNames_.empty()) variableNames_ = started_->Names(host::kKindVariable);
        const auto position = static_cast<std::size_t>(
            std::find(variableNames_.begin(), variableNames_.end(), name) - variableNames_.begin());
        if (position == variableNames_.size()) return nullptr;
        auto complete = [](const Ref<RefVariable>& v) { return v && v->varType && v->classFlags; };
        if (computedVariables_ <= position) {
            // Alone first: what is kept of a variable (its format, class,
            // range, entries' and index values) is what the component
            // computes from the variable's own declaration. A variable that
            // takes its entries' texts from another fails alone; it is then
            // computed as a starting host computes it, after every variable
            // registered before it, in registration order.
            Ref<RefVariable> alone;
            try {
                alone = started_->ComputeVariable(name);
            } catch (const host::HostError&) {
                alone = nullptr;
            }
            if (complete(alone)) {
                variable = alone;
            } else {
                while (computedVariables_ <= position) {
                    auto computed = started_->ComputeVariable(variableNames_[computedVariables_]);
                    if (computedVariables_++ == position) variable = computed;
                }
            }
        }
        started_->Host().model()->messages->messages.clear();
        if (!complete(variable)) return nullptr;
    }
    return &variables_.emplace(name, InfoOf(*variable)).first->second;
}

VarInfo Description::InfoOf(const RefVariable& variable) {
    VarInfo info;
    const RefVarType& type = *variable.varType;
    info.format = FormatOf(type);
    info.dynamic = variable.classFlags->IsSet(host::class_flag::kClassDynamic);
    auto bound = [](const std::map<std::int32_t, Variant>& values) -> std::optional<double> {
        double number = 0;
        if (auto it = values.find(0); it != values.end() && it->second.toNumber(number)) return number;
        return std::nullopt;
    };
    info.min = bound(type.minValues);
    info.max = bound(type.maxValues);
    for (const auto& [value, entry] : type.enumValues) info.enumValues.push_back(value);
    if (type.indexValues) {
        for (const auto& value : type.indexValues->values) info.indexValues.push_back(static_cast<std::int32_t>(Number(value)));
    }
    return info;
}

void Description::LearnVariables(StartedHost& prepared) {
    for (const auto& name : prepared.Names(host::kKindVariable)) {
        auto variable = prepared.Host().Var(name);
        if (variable && variable->varType && variable->classFlags) variables_.emplace(name, InfoOf(*variable));
    }
}

void Description::LearnEveryVariable() {
    Start();
    for (const auto& name : started_->Names(host::kKindVariable)) Variable(name);
}

const std::vector<Description::Refresh>& Description::RefreshRelations() {
    Start();
    if (refresh_) return *refresh_;
    CurrentFactoryGuard guard;
    std::vector<Refresh> out;
    for (const auto& name : started_->Names(host::kKindRefreshRelation)) {
        auto r = started_->ComputeRefreshRelation(name);
        if (!r || !r->triggers || !r->dependents) continue;
        Refresh relation;
        for (const auto& t : r->triggers->refs) relation.triggers.push_back(t->name);
        for (const auto& d : r->dependents->refs) relation.dependents.push_back(d->name);
        out.push_back(std::move(relation));
    }
    started_->Host().model()->messages->messages.clear();
    refresh_ = std::move(out);
    return *refresh_;
}

}  // namespace kvx::instrument
