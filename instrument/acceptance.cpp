/*
 * Judges a proposed value by computing the variable's attributes in a private reference host that
 * holds the instrument's values. Load and Set feed that host and record what it took in values_;
 * Check computes the variable afresh for each question, so its limits follow those values. Start
 * can therefore replace the host at any time and replay values_ into the new one. Load should come
 * before the first Check, and Set between checks when one value affects the next.
 */
#include "instrument/acceptance.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "instrument/codec.hpp"
#include "instrument/started_host.hpp"
#include "refhost/relations.hpp"

namespace kvx::instrument {

using namespace type_code;

namespace {

// Only the bound with key 0 is read. A missing, empty, non-numeric or NaN bound gives nothing, and
// the caller then keeps the limit it already has.
std::optional<double> Bound(const std::map<std::int32_t, Variant>& bounds) {
    auto it = bounds.find(0);
    double d = 0;
    if (it == bounds.end() || it->second.isEmpty() || !it->second.toNumber(d) || std::isnan(d)) return std::nullopt;
    return d;
}

std::string Shown(double d) {
    char b[48];
    // Whole numbers below 1e15 print without a fraction or exponent, so 65 reads "65"; others get
    // seven significant digits.
    if (d == std::floor(d) && std::fabs(d) < 1e15) {
        std::snprintf(b, sizeof b, "%.0f", d);
    } else {
        std::snprintf(b, sizeof b, "%.7g", d);
    }
    return b;
}

// What a field of the integer types can hold.
std::pair<double, double> SizeRange(std::int32_t typeCode, std::int32_t size) {
    // A size outside 1 to 4 bytes, including the 0 passed for an undeclared one, falls back to 2
    // bytes for kInteger and 1 byte otherwise.
    if (size <= 0 || size > 4) size = typeCode == kInteger ? 2 : 1;
    // With size 2 the span is 65536, giving -32768 to 32767 for kInteger and 0 to 65535 for the
    // rest.
    const double span = std::ldexp(1.0, 8 * size);
    if (typeCode == kInteger) return {-span / 2, span / 2 - 1};
    return {0, span - 1};
}

bool IsDate(const Text& text) {
    const std::string s = Utf8(text);
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The trailing %c makes sscanf return 4 when anything follows the day, so a result of 3 means
    // the text ended there. The length and the two hyphen positions rule out short forms such as
    // "2024-1-5".
    if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || s[4] != '-' || s[7] != '-')
        return false;
    // The year goes on the wire as one byte counted from 1900, so 2155 (1900 + 255) is the last
    // that fits.
    if (y < 1900 || y > 2155 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

std::optional<std::pair<double, double>> ProtocolBounds(const Text& variable) {
    if (variable == u"polling_address") return std::pair{0.0, kMaxPollingAddress};
    if (variable == u"response_preambles") return std::pair{kMinResponsePreambles, kMaxResponsePreambles};
    return std::nullopt;
}

Acceptance::Acceptance(Ref<host::IDDDataModel> dataModel) : dataModel_(std::move(dataModel)) {
    Start();
    // The names are taken once and kept across restarts, as they come from the same data model.
    names_ = started_->Names(host::kKindVariable);
}

Acceptance::~Acceptance() {
    CurrentFactoryGuard guard;
    if (started_) started_->Host().MakeCurrent();
    // Reset by hand, because members are destroyed only after this body, when the guard is already
    // gone and the host may no longer be the current one.
    started_.reset();
}

void Acceptance::Start() {
    CurrentFactoryGuard guard;
    if (started_) {
        // The old host is made current and ended before its successor is built, so two private
        // hosts never stand at once.
        started_->Host().MakeCurrent();
        started_.reset();
    }
    auto started = std::make_unique<StartedHost>(dataModel_);
    started->InitAll();
    started->Prepare();
    started_ = std::move(started);
    // Replays the values in the order of their names, not in the order they were given.
    for (const auto& [name, value] : values_) started_->Host().SetValue(name, value);
    questions_ = 0;
}

std::map<Text, Text> Acceptance::UnitVariables() {
    CurrentFactoryGuard guard;
    std::map<Text, Text> units;
    for (const auto& name : started_->Names(host::kKindUnitRelation)) {
        auto relation = started_->ComputeUnitRelation(name);
        if (!relation || !relation->unit || !relation->dependents) continue;
        for (const auto& dependent : relation->dependents->refs) {
            // emplace keeps the first entry, so a variable that depends on several unit relations
            // stays with the first one listed.
            if (dependent) units.emplace(dependent->name, relation->unit->name);
        }
    }
    return units;
}

void Acceptance::Load(const std::function<Variant(const Text&)>& valueOf) {
    for (const auto& name : names_) Set(name, valueOf(name));
}

void Acceptance::Set(const Text& variable, const Variant& value) {
    // A value the host does not take is not recorded, so a restart replays only what was accepted
    // before.
    if (started_->Host().SetValue(variable, value)) values_[variable] = value;
}

Acceptance::Verdict Acceptance::Check(const Text& variable, const Variant& value, bool write) {
    // The restart comes before anything is computed, because objects computed from the old host
    // must not be used after it. Question 1025 triggers it.
    if (++questions_ > kQuestionsPerHost) Start();
    CurrentFactoryGuard guard;
    const std::string name = Utf8(variable);
    auto refuse = [&](std::uint8_t code, const std::string& why) { return Verdict{code, name + ": " + why}; };
    if (!started_->Host().Var(variable)) return refuse(2, "no such variable is declared");
    auto v = started_->ComputeVariable(variable);
    if (!v || !v->varType || !v->varType->typeCode) return refuse(2, "the description gives it no type");
    // Access is judged before the value itself: a variable that may not be written gets code 16
    // even if the value is also out of range.
    if (write) {
        if (!v->handlingWrite) return refuse(16, "the description does not let it be written");
        if (!started_->VariableValidity(variable)) return refuse(16, "not valid in the current configuration");
    }
    const RefVarType& t = *v->varType;
    const std::int32_t code = *t.typeCode;

    if (code == kPackedAscii || code == kDate) {
        if (value.type() != Variant::Type::Str) return refuse(2, "a text is needed");
        const Text& text = value.asText();
        if (code == kDate) return IsDate(text) ? Verdict{} : refuse(2, "\"" + Utf8(text) + "\" is no date");
        // A missing, zero or negative size becomes 0, which means no length limit.
        const std::size_t limit = static_cast<std::size_t>(std::max<std::int32_t>(0, t.size.value_or(0)));
        if (limit > 0 && text.size() > limit) return refuse(2, "longer than " + std::to_string(limit) + " characters");
        for (char16_t c : text) {
            // These are the 64 characters the six-bit packing can represent. Lower-case letters
            // lie above 0x5F and are refused.
            if (c < 0x20 || c > 0x5F) return refuse(2, "\"" + Utf8(text) + "\" holds a character the instrument cannot store");
        }
        return {};
    }

    double d = 0;
    if (value.type() == Variant::Type::Str || !value.toNumber(d)) return refuse(2, "a number is needed");
    if (std::isnan(d)) return refuse(2, "not a number");
    auto tooLarge = [&](double hi) { return refuse(3, Shown(d) + " is above the maximum " + Shown(hi)); };
    auto tooSmall = [&](double lo) { return refuse(4, Shown(d) + " is below the minimum " + Shown(lo)); };
    auto within = [&](double lo, double hi) -> Verdict {
        // The protocol can only narrow the range. A one-byte unsigned polling_address allows 0 to
        // 255 by size, so 65 is answered with code 3 and "above the maximum 63"; if the
        // description's maximum is 15, that one is named instead.
        if (const auto protocol = ProtocolBounds(variable)) {
            lo = std::max(lo, protocol->first);
            hi = std::min(hi, protocol->second);
        }
        if (d > hi) return tooLarge(hi);
        if (d < lo) return tooSmall(lo);
        return {};
    };

    switch (code) {
        case kFloat: {
            // Starting from the float limits also refuses an infinity, as too large or too small.
            double lo = -std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::max();
            if (auto m = Bound(t.minValues)) lo = std::max(lo, *m);
            if (auto m = Bound(t.maxValues)) hi = std::min(hi, *m);
            return within(lo, hi);
        }
        case kInteger:
        case kUnsigned:
        case kIndex: {
            if (d != std::floor(d)) return refuse(2, Shown(d) + " is no whole number");
            // Declared index values decide alone when there are any, then the elements of the
            // indexed array; only an index with neither is held to its size and bounds.
            if (code == kIndex && t.indexValues && !t.indexValues->values.empty()) {
                for (const auto& iv : t.indexValues->values) {
                    double n = 0;
                    if (iv.toNumber(n) && n == d) return {};
                }
                return refuse(2, Shown(d) + " is none of its index values");
            }
            // An index of an array: the indices of the array's elements.
            if (code == kIndex && t.indexedArray && t.indexedArray->elements &&
                !t.indexedArray->elements->items.empty()) {
                for (const auto& element : t.indexedArray->elements->items) {
                    if (element && element->index == d) return {};
                }
                return refuse(2, Shown(d) + " selects no element of its array");
            }
            auto [lo, hi] = SizeRange(code == kIndex ? kUnsigned : code, t.size.value_or(0));
            if (auto m = Bound(t.minValues)) lo = std::max(lo, *m);
            if (auto m = Bound(t.maxValues)) hi = std::min(hi, *m);
            return within(lo, hi);
        }
        case kEnumerated:
            // The magnitude test must precede the cast, since converting a double outside the
            // 32-bit range is undefined.
            if (d == std::floor(d) && std::fabs(d) < 2147483648.0 && t.enumValues.count(static_cast<std::int32_t>(d)))
                return {};
            return refuse(2, Shown(d) + " is none of its entries");
        case kBitEnumerated: {
            std::uint32_t declared = 0;
            // The keys are bit masks. With 1 and 4 declared the union is 5, so 0, 1, 4 and 5 pass
            // while 2 is refused.
            for (const auto& [bit, entry] : t.bitEnumValues) declared |= static_cast<std::uint32_t>(bit);
            if (d == std::floor(d) && d >= 0 && d <= 255 && (static_cast<std::uint32_t>(d) & ~declared) == 0) return {};
            return refuse(2, Shown(d) + " sets a bit the description does not declare");
        }
        default:
            return {};
    }
}

}  // namespace kvx::instrument
